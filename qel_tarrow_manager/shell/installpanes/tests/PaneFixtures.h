// Fixture home folders and a services root for the install panes' tests and pictures:
// a bundle whose catalog has the After Effects and Blender services with their
// payloads, and After Effects installations and Blender version folders in a home.
#pragma once

#include "tarrow/manager/ManagerContext.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tarrow::manager::installpanes::fixtures {

namespace fs = std::filesystem;

// Tarrow.app under `scratch` (services root with catalog.json, "aftereffects" and
// "blender/qel_tarrow_blender" payloads) and a context whose home is scratch/home.
std::shared_ptr<ManagerContext> makeContext(const fs::path& scratch);
fs::path servicesRoot(const fs::path& scratch);

inline constexpr const char* panelPayload = "// qel-agent panel\n";
inline constexpr const char* addonInit = "bl_info = {\"name\": \"qel-agent\"}\n";

// An installation "Adobe After Effects <version>" under `applications` with its
// application folder and an empty "Scripts/ScriptUI Panels"; answers that folder.
fs::path addAfterEffects(const fs::path& applications, const std::string& version);
// Somebody else's panel file in that folder.
void addForeignPanel(const fs::path& panels);
// A Blender version folder in `home`; answers its add-on path (not created).
fs::path addBlender(const fs::path& home, const std::string& version);
// An add-on folder at `addon` that is not ours (no record vouches for it).
void addForeignAddon(const fs::path& addon);

}  // namespace tarrow::manager::installpanes::fixtures
