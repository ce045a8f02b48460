/*
 * Builds throwaway install worlds on disk. makeContext lays out a bundle under a scratch folder,
 * with a catalog of the two services and the payload files that catalog names, and returns a
 * context whose home and tool paths all point inside that folder. The add helpers then place host
 * installations and version folders under a chosen applications folder or home, optionally holding
 * files the installers did not write. Call makeContext first, since the installs copy from its
 * services root.
 */
#include "PaneFixtures.h"

#include <fstream>

namespace tarrow::manager::installpanes::fixtures {

namespace {

// Parent folders are created first. Binary mode with truncation writes the text byte for byte and
// replaces any earlier content.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The two services use ports 18767 and 18769, the ones the guides are built with. Their payload
// paths are relative to the services root and match the folders makeContext writes below.
const char* kCatalog = R"({"servers": [
 {"id": "aftereffects", "displayName": "After Effects", "api": "exec-tarrow-v1", "runtime": "managed-process",
  "baseURL": "http://127.0.0.1:18767/", "start": {"argv": ["Framewarden"]},
  "plugin": {"kind": "aftereffects-scriptui-v1", "payload": "aftereffects"}},
 {"id": "blender", "displayName": "Blender", "api": "exec-tarrow-v1", "runtime": "managed-process",
  "baseURL": "http://127.0.0.1:18769/", "start": {"argv": ["Meshwarden"]},
  "plugin": {"kind": "blender-addon-v1", "payload": "blender/qel_tarrow_blender"}}
]})";

}  // namespace

// makeContext and the tests both use this, so the installers copy from the same place the payloads
// were written.
fs::path servicesRoot(const fs::path& scratch) { return scratch / "Tarrow.app" / "Contents" / "Resources" / "tarrows"; }

std::shared_ptr<ManagerContext> makeContext(const fs::path& scratch) {
  fs::create_directories(scratch / "Tarrow.app" / "Contents" / "MacOS");
  fs::path root = servicesRoot(scratch);
  write(root / "catalog.json", kCatalog);
  write(root / "aftereffects" / "qel-agent.jsx", panelPayload);
  write(root / "aftereffects" / "qel-agent.jsxinc", "// qel-agent include\n");
  write(root / "blender" / "qel_tarrow_blender" / "__init__.py", addonInit);
  write(root / "blender" / "qel_tarrow_blender" / "protocol.py", "# protocol\n");
  // Defaults live under the scratch home, so every context has its own. Both tool paths name files
  // under the home that are never created.
  auto context = std::make_shared<ManagerContext>();
  context->homeFolder = scratch / "home";
  fs::create_directories(context->homeFolder);
  context->bundle = AppBundle{scratch / "Tarrow.app"};
  context->defaults = std::make_shared<UserDefaults>(UserDefaults::standardLocation(context->homeFolder));
  context->pasteboard = std::make_shared<MemoryPasteboard>();
  context->screenCapture = std::make_shared<NoDesktopScreenCapture>();
  context->tools.xcodeSelect = context->homeFolder / "no-xcode-select";
  context->tools.homebrewPrefix = context->homeFolder / "no-homebrew";
  return context;
}

// Creates the installation folder named with the version, with an application folder inside and an
// empty panels folder. It returns the panels folder, where installs and addForeignPanel write.
fs::path addAfterEffects(const fs::path& applications, const std::string& version) {
  fs::path installation = applications / ("Adobe After Effects " + version);
  fs::create_directories(installation / ("Adobe After Effects " + version + ".app"));
  fs::path panels = installation / "Scripts" / "ScriptUI Panels";
  fs::create_directories(panels);
  return panels;
}

void addForeignPanel(const fs::path& panels) { write(panels / "qel-agent.jsx", "// somebody else's panel\n"); }

// Only the version folder is created. For example "4.10" gives home/Library/Application
// Support/Blender/4.10, and the add-on path beneath it is left for an install or addForeignAddon
// to create.
fs::path addBlender(const fs::path& home, const std::string& version) {
  fs::path folder = home / "Library" / "Application Support" / "Blender" / version;
  fs::create_directories(folder);
  return folder / "scripts" / "addons" / "qel_tarrow_blender";
}

void addForeignAddon(const fs::path& addon) { write(addon / "__init__.py", "# hand-made add-on\n"); }

}  // namespace tarrow::manager::installpanes::fixtures
