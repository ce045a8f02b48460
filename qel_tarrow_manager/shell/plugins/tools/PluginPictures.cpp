// Renders the plug-in window, the embedded pane, the overwrite confirmation, the guides
// and the mouse card in their usual states, in the light and the dark appearance, to
// PNG files for review: `plugin_screenshots <output folder>`. Offscreen; the versions
// listed come from home folders made in a temporary folder, and the own version is
// installed there by the real package code.
#include "tarrow/manager/ManagerContext.h"
#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/installers/HoudiniMouseKeysController.h"
#include "tarrow/manager/installers/InstallerWorks.h"
#include "tarrow/manager/installers/PluginActionController.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/plugins/HoudiniGuideArt.h"
#include "tarrow/manager/plugins/PluginGuides.h"
#include "tarrow/manager/plugins/PluginPaneHost.h"
#include "tarrow/manager/plugins/PluginSheetView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fstream>

using namespace tarrow::manager;
using namespace tarrow::manager::kit;
using namespace tarrow::manager::plugins;
namespace fs = std::filesystem;

namespace {

// Catalog with a single server entry, id "houdini", whose plug-in is a Houdini package with its
// payload under houdini/executor; contextIn writes it as catalog.json so each ServerManager below
// has the "houdini" server that main looks up.
const char* kCatalog = R"({"servers": [
 {"id": "houdini", "displayName": "Houdini", "api": "exec-tarrow-v1", "runtime": "managed-process",
  "baseURL": "http://127.0.0.1:18765/", "start": {"argv": ["Nodewarden"]},
  "plugin": {"kind": "houdini-package-v1", "payload": "houdini/executor"}}
]})";

// Parent folders are created first because the stream does not create them; the stream is a
// temporary, so the file is flushed and closed at the end of the statement.
void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A bundle with the catalog and the package payload, and a home folder holding the
// given Houdini version folders.
std::shared_ptr<ManagerContext> contextIn(const fs::path& scratch, const std::vector<std::string>& versions) {
  // Lays out an app bundle inside the scratch folder: Contents/MacOS, plus
  // Contents/Resources/tarrows holding the catalog and the one-line agent script named by the
  // payload.
  fs::path bundle = scratch / "Tarrow.app";
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::path root = bundle / "Contents" / "Resources" / "tarrows";
  writeText(root / "catalog.json", kCatalog);
  writeText(root / "houdini" / "executor" / "python" / "qel_tarrow_plugin_houdini.py", "# agent\n");
  auto context = std::make_shared<ManagerContext>();
  context->homeFolder = scratch / "home";
  // Each version becomes an empty folder under the Houdini preferences root of the scratch home;
  // an empty list leaves no version folders at all.
  for (const auto& version : versions) fs::create_directories(houdiniPreferencesRoot(context->homeFolder) / version);
  context->bundle = AppBundle{bundle};
  context->defaults = std::make_shared<UserDefaults>(UserDefaults::standardLocation(context->homeFolder));
  context->pasteboard = std::make_shared<MemoryPasteboard>();
  context->screenCapture = std::make_shared<NoDesktopScreenCapture>();
  // Both tool paths point inside the scratch home at names that are never created here.
  context->tools.xcodeSelect = context->homeFolder / "no-xcode-select";
  context->tools.homebrewPrefix = context->homeFolder / "no-homebrew";
  return context;
}

// Three versions: 19.5 carries our package, 20.5 nothing, 21.0 another package's
// pointer.
std::shared_ptr<ManagerContext> mixedHome(const fs::path& scratch) {
  auto context = contextIn(scratch, {"19.5", "20.5", "21.0"});
  const fs::path preferences = houdiniPreferencesRoot(context->homeFolder);
  // A package file for 21.0 pointing at a different path, so this version carries a package that
  // is not ours.
  writeText(preferences / "21.0" / "packages" / "qel-tarrow-plugin-houdini.json", R"({"path": "/opt/other-package"})");
  const fs::path root = context->bundle.bundleFolder / "Contents" / "Resources" / "tarrows";
  // Installs through the real package code into 19.5 only, keeping installer state under the
  // scratch home, so 20.5 stays bare.
  HoudiniPackageCore::install(installerStateFolder(context->homeFolder), preferences, root, "houdini/executor",
                              root / "houdini" / "executor", {"19.5"}, std::nullopt);
  return context;
}

// QTest::qWaitFor keeps processing events while it polls, for at most 30 seconds; on timeout it
// names what it waited for and returns false, and every caller then exits.
bool waitFor(const std::function<bool()>& condition, const char* what) {
  if (QTest::qWaitFor(condition, 30000)) return true;
  std::fprintf(stderr, "gave up waiting for %s\n", what);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Must be set before QApplication is built, because the platform plug-in is chosen then;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  QDir output(QString::fromLocal8Bit(argv[1]));
  if (!output.mkpath(QStringLiteral("."))) return 1;
  // Set before any widget is made, so every window below is built with the reduced-motion setting.
  setReduceMotionOverride(true);
  QTemporaryDir scratchDir;
  const fs::path scratch = scratchDir.path().toStdString();
  // The guide images go into scratch/resources, the folder PluginGuides reads further down.
  if (auto failure = writeHoudiniGuideImages(scratch / "resources")) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }
  // Three managers, each with its own scratch home: mixed has three versions, empty and none have
  // none; only none never receives a sheet route.
  ServerManager mixed(mixedHome(scratch / "mixed"));
  ServerManager empty(contextIn(scratch / "empty", {}));
  ServerManager none(contextIn(scratch / "none", {}));
  ServerRuntime* houdini = mixed.server("houdini");
  PluginActionController* actions = houdini->pluginActions();

  int written = 0;
  // Shows the widget and processes events so layout settles, then renders at device pixel ratio 2:
  // a 600 by 400 widget gives a 1200 by 800 image, first filled with the window background. A
  // failed write exits at once.
  auto save = [&](QWidget& widget, const QString& name) {
    widget.show();
    QCoreApplication::processEvents();
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Palette::windowBackground());
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    widget.hide();
    const QString suffix = Palette::appearance() == Appearance::light ? QStringLiteral("-light.png")
                                                                       : QStringLiteral("-dark.png");
    const QString file = output.filePath(name + suffix);
    if (!image.save(file, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      std::exit(1);
    }
    ++written;
  };
  // Done when the listing count matches and no scan is running: 3 for the mixed home, 0 for the
  // empty one.
  auto scanned = [&](PluginActionController* controller, size_t count) {
    if (!waitFor([&] { return controller->listings().size() == count && !controller->isBusy(); }, "the scan")) {
      std::exit(1);
    }
  };

  // Every picture is made once per appearance; the file suffix follows the override set here.
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    Palette::setAppearanceOverride(appearance);
    // A fresh UUID gives each pass its own route.
    mixed.setPluginSheetRoute(PluginSheetRoute{"houdini", PluginSheetKind::install, QUuid::createUuid()});
    {
      std::unique_ptr<QWidget> window(makePluginSheetWindow(&mixed));
      window->show();
      scanned(actions, 3);
      save(*window, QStringLiteral("plugin-window"));
      // A selected unrecognized version, and a refused install over the hint.
      actions->setSelected("21.0", true);
      actions->confirmOverwrite();
      actions->install(std::nullopt, std::nullopt);
      if (!waitFor([&] { return !actions->isBusy(); }, "the refused install")) return 1;
      // Shown again before saving so the result of the refused install is laid out.
      window->show();
      save(*window, QStringLiteral("plugin-window-warning"));
      // Clears the warning so the dark pass starts from the plain window.
      actions->dismissResult();
    }
    {
      empty.setPluginSheetRoute(PluginSheetRoute{"houdini", PluginSheetKind::uninstall, QUuid::createUuid()});
      std::unique_ptr<QWidget> window(makePluginSheetWindow(&empty));
      window->show();
      scanned(empty.server("houdini")->pluginActions(), 0);
      save(*window, QStringLiteral("plugin-window-no-versions"));
    }
    {
      // No route was ever set on this manager, so the window shows its no-route state.
      std::unique_ptr<QWidget> window(makePluginSheetWindow(&none));
      save(*window, QStringLiteral("plugin-window-no-route"));
    }
    {
      UnrecognizedVersionDialog dialog;
      // The dialog has no parent layout, so it is sized to its hint before rendering.
      dialog.adjustSize();
      save(dialog, QStringLiteral("plugin-overwrite-confirmation"));
    }
    {
      // The guided setup's arrangement: the pane without chrome, the guides and the card.
      QWidget page;
      // Lets the window-background fill done by save show through the page.
      page.setAutoFillBackground(false);
      auto* column = new QVBoxLayout(&page);
      column->setContentsMargins(20, 20, 20, 20);
      column->setSpacing(18);
      auto* host = new PluginPaneHost(&mixed, houdini, true, false, true, actions, &page);
      column->addWidget(host);
      column->addWidget(new PluginGuides(scratch / "resources", &page));
      auto* card = new MouseCard(actions, houdini->mouseKeys(), &page);
      column->addWidget(card);
      column->addStretch(1);
      page.resize(600, page.sizeHint().height());
      // Rescans after the install attempt above, waiting again for all three listings.
      actions->refresh();
      scanned(actions, 3);
      // heightForWidth is -1 when the layout has no width-dependent height; then the size hint is
      // used.
      page.resize(600, page.heightForWidth(600) > 0 ? page.heightForWidth(600) : page.sizeHint().height());
      save(page, QStringLiteral("plugin-guided-setup"));
      // The mouse setting for the selected versions, with its outcome in the card.
      houdini->mouseKeys()->run({"19.5", "20.5"}, houdini->mouseKeys()->swapWork());
      if (!waitFor([&] { return !houdini->mouseKeys()->isBusy(); }, "the mouse setting")) return 1;
      card->resize(560, card->sizeHint().height());
      save(*card, QStringLiteral("plugin-mouse-card-result"));
      // The reset runs with no versions; its outcome is the warning picture.
      houdini->mouseKeys()->run({}, houdini->mouseKeys()->resetWork());
      if (!waitFor([&] { return !houdini->mouseKeys()->isBusy(); }, "the mouse reset")) return 1;
      save(*card, QStringLiteral("plugin-mouse-card-warning"));
      // Clears the card's result so the next appearance starts without it.
      houdini->mouseKeys()->setResult(std::nullopt, false);
    }
  }
  // Eight pictures per appearance, so a full run reports 16; any failure has already exited.
  std::printf("%d pictures in %s\n", written, qPrintable(output.absolutePath()));
  return 0;
}
