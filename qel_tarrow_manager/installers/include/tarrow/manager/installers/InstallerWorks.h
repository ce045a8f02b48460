// The works that every service runtime hands to its installer controllers, and the
// one call that makes those four controllers. A work gathers its inputs (home folder,
// environment) on the calling thread when it is called and does all file work in a
// task on the global thread pool, whose value the returned future carries.
//
// InstallerEnvironment is shared read-only between the works (any thread).
#pragma once

#include "tarrow/manager/installers/AfterEffectsInstallController.h"
#include "tarrow/manager/installers/BlenderInstallController.h"
#include "tarrow/manager/installers/HoudiniMouseKeysController.h"
#include "tarrow/manager/installers/PluginActionController.h"

#include <QObject>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tarrow::manager {

namespace fs = std::filesystem;

struct InstallerEnvironment {
  std::function<fs::path()> homeFolder;
  std::function<std::map<std::string, std::string>()> environment;
  fs::path applicationsFolder = "/Applications";
  AfterEffectsFileAccess::Environment fileAccess;

  // The running manager's: $HOME, the process environment, the user's temporary
  // folder, access(W_OK) and the standard tools.
  static InstallerEnvironment system();
  // A fixed home folder and environment (the manager's context, or a test's).
  static InstallerEnvironment fixed(fs::path home, std::map<std::string, std::string> environment);
};

// QEL_TARROWS_ROOT (when set and not empty) joined with "houdini/executor"; the value
// is not checked for existence.
std::optional<fs::path> developmentExecutorURL(const std::map<std::string, std::string>& environment);
// home + Library/Application Support/qel-tarrow and home + Library/Preferences/houdini.
fs::path installerStateFolder(const fs::path& home);
fs::path houdiniPreferencesRoot(const fs::path& home);

AfterEffectsInstallWorks makeAfterEffectsInstallWorks(std::shared_ptr<const InstallerEnvironment> environment);
BlenderInstallWorks makeBlenderInstallWorks(std::shared_ptr<const InstallerEnvironment> environment);
PluginActionWorks makePluginActionWorks(std::shared_ptr<const InstallerEnvironment> environment);
HoudiniMousePanWork makeMousePanWork(std::shared_ptr<const InstallerEnvironment> environment, bool reset);

// The four installer controllers of one service runtime, children of `parent`, made
// whatever the service; nothing is scanned until a view asks.
struct InstallerControllers {
  PluginActionController* pluginActions = nullptr;
  HoudiniMouseKeysController* mouseKeys = nullptr;
  AfterEffectsInstallController* afterEffectsInstaller = nullptr;
  BlenderInstallController* blenderInstaller = nullptr;

  static InstallerControllers create(std::shared_ptr<const InstallerEnvironment> environment, QObject* parent);
};

}  // namespace tarrow::manager
