/*
 * Builds the asynchronous works behind the installer controllers. Each work reads the home folder
 * when it is called, and for Houdini also the process environment. It then runs the scan, install
 * or uninstall on the QtConcurrent thread pool and returns that future. Every worker body catches
 * all exceptions and turns them into an empty listing or a failed outcome, so no future carries an
 * exception. InstallerControllers::create hands each new controller its works, and the given
 * parent owns the controllers.
 */
#include "tarrow/manager/installers/InstallerWorks.h"

#include "tarrow/manager/installers/InstallerTexts.h"
#include "tarrow/manager/installers/StandardizedPath.h"
#include "tarrow/posix/Environment.h"
#include "tarrow/posix/HomeFolder.h"

#include <QtConcurrent/QtConcurrentRun>

namespace tarrow::manager {

InstallerEnvironment InstallerEnvironment::system() {
  InstallerEnvironment environment;
  environment.homeFolder = [] { return fs::path(posix::homeFolder()); };
  environment.environment = [] { return posix::processEnvironment(); };
  environment.fileAccess = AfterEffectsFileAccess::Environment::system();
  return environment;
}

// Starts from system(), so the file access stays the system one; only the home folder and the
// variables are pinned, captured by value in the lambdas.
InstallerEnvironment InstallerEnvironment::fixed(fs::path home, std::map<std::string, std::string> variables) {
  InstallerEnvironment environment = system();
  environment.homeFolder = [home] { return home; };
  environment.environment = [variables] { return variables; };
  return environment;
}

// A missing or empty QEL_TARROWS_ROOT yields none; otherwise the executor path is built by
// joinPath from "houdini/executor" and that root.
std::optional<fs::path> developmentExecutorURL(const std::map<std::string, std::string>& environment) {
  auto it = environment.find("QEL_TARROWS_ROOT");
  if (it == environment.end() || it->second.empty()) return std::nullopt;
  return HoudiniPackageCore::joinPath("houdini/executor", fs::path(it->second));
}

fs::path installerStateFolder(const fs::path& home) { return home / "Library" / "Application Support" / "qel-tarrow"; }

fs::path houdiniPreferencesRoot(const fs::path& home) { return home / "Library" / "Preferences" / "houdini"; }

AfterEffectsInstallWorks makeAfterEffectsInstallWorks(std::shared_ptr<const InstallerEnvironment> environment) {
  AfterEffectsInstallWorks works;
  // The home folder and roots are resolved on the calling thread and copied into the task, so the
  // pool thread only scans.
  works.listWork = [environment] {
    fs::path home = environment->homeFolder();
    auto roots = afterEffectsRoots(environment->applicationsFolder, home);
    return QtConcurrent::run([roots, record = afterEffectsInstallRecordURL(home)] {
      try {
        return scanAfterEffectsVersions(roots, record);
      } catch (...) {
        return std::vector<AfterEffectsVersionListing>{};
      }
    });
  };
  works.installWork = [environment](fs::path root, std::string payload, std::vector<std::string> versions) {
    fs::path home = environment->homeFolder();
    // The environment pointer is captured into the task because the roots and file access are read
    // on the pool thread; this keeps the environment alive until the install ends.
    return QtConcurrent::run([environment, root, payload, versions, home] {
      try {
        return installAfterEffectsPanel(root, payload, versions,
                                        afterEffectsRoots(environment->applicationsFolder, home),
                                        afterEffectsInstallRecordURL(home), environment->fileAccess);
      } catch (...) {
        // describeCurrentException is called inside the catch block, where the current exception
        // is still available, and its text follows the fixed failure text.
        return AfterEffectsInstallOutcome::failed(std::string(installer_texts::afterEffectsInstallFailed) + describeCurrentException());
      }
    });
  };
  works.uninstallWork = [environment](std::vector<std::string> versions) {
    fs::path home = environment->homeFolder();
    return QtConcurrent::run([environment, versions, home] {
      try {
        return uninstallAfterEffectsPanel(versions, afterEffectsRoots(environment->applicationsFolder, home),
                                          afterEffectsInstallRecordURL(home), environment->fileAccess);
      } catch (...) {
        return AfterEffectsInstallOutcome::failed(std::string(installer_texts::afterEffectsUninstallFailed) + describeCurrentException());
      }
    });
  };
  return works;
}

BlenderInstallWorks makeBlenderInstallWorks(std::shared_ptr<const InstallerEnvironment> environment) {
  BlenderInstallWorks works;
  works.listWork = [environment] {
    fs::path home = environment->homeFolder();
    // Blender works need only the home folder, so this task does not capture the environment.
    return QtConcurrent::run([home] {
      try {
        return scanBlenderVersions(home, blenderInstallRecordURL(home));
      } catch (...) {
        return std::vector<BlenderVersionListing>{};
      }
    });
  };
  works.installWork = [environment](fs::path root, std::string payload, std::vector<std::string> versions) {
    fs::path home = environment->homeFolder();
    return QtConcurrent::run([root, payload, versions, home] {
      try {
        return installBlenderAddon(root, payload, versions, home, blenderInstallRecordURL(home));
      } catch (...) {
        return BlenderInstallOutcome::failed(std::string(installer_texts::blenderInstallFailed) + describeCurrentException());
      }
    });
  };
  works.uninstallWork = [environment](std::vector<std::string> versions) {
    fs::path home = environment->homeFolder();
    return QtConcurrent::run([versions, home] {
      try {
        return uninstallBlenderAddon(versions, home, blenderInstallRecordURL(home));
      } catch (...) {
        return BlenderInstallOutcome::failed(std::string(installer_texts::blenderUninstallFailed) + describeCurrentException());
      }
    });
  };
  return works;
}

PluginActionWorks makePluginActionWorks(std::shared_ptr<const InstallerEnvironment> environment) {
  struct Inputs {
    fs::path state;
    fs::path preferences;
    std::optional<fs::path> executor;
  };
  // gather runs each time a work is invoked, so every scan, install and uninstall sees the home
  // folder and variables as they are at that call.
  auto gather = [environment] {
    fs::path home = environment->homeFolder();
    return Inputs{installerStateFolder(home), houdiniPreferencesRoot(home),
                  developmentExecutorURL(environment->environment())};
  };
  PluginActionWorks works;
  works.listWork = [gather] {
    return QtConcurrent::run([in = gather()] {
      try {
        return HoudiniPackageCore::scan(in.state, in.preferences, in.executor);
      } catch (...) {
        return HoudiniScanResult{};
      }
    });
  };
  works.installWork = [gather](fs::path root, std::string payload, std::vector<std::string> versions) {
    return QtConcurrent::run([in = gather(), root, payload, versions] {
      using Failure = HoudiniPackageOutcome::Failure;
      try {
        // A result from checkPayloadSource reports the source as not found with that text, and
        // install is never reached.
        if (auto tried = HoudiniPackageCore::checkPayloadSource(root, payload)) {
          return HoudiniPackageOutcome::installFailed(Failure::sourceNotFound, *tried);
        }
        fs::path source = HoudiniPackageCore::joinPath(payload, root);
        return HoudiniPackageCore::install(in.state, in.preferences, root, payload, source, versions, in.executor);
      } catch (...) {
        return HoudiniPackageOutcome::installFailed(Failure::io, describeCurrentException());
      }
    });
  };
  works.uninstallWork = [gather](std::vector<std::string> versions) {
    return QtConcurrent::run([in = gather(), versions] {
      try {
        return HoudiniPackageCore::uninstall(in.state, in.preferences, versions, in.executor);
      } catch (...) {
        return HoudiniPackageOutcome::uninstallFailed(HoudiniPackageOutcome::Failure::io, describeCurrentException());
      }
    });
  };
  return works;
}

// reset is captured by value; create builds one work with false and one with true for the mouse
// keys controller.
HoudiniMousePanWork makeMousePanWork(std::shared_ptr<const InstallerEnvironment> environment, bool reset) {
  return [environment, reset](std::vector<std::string> versions) {
    fs::path root = houdiniPreferencesRoot(environment->homeFolder());
    return QtConcurrent::run([root, versions, reset] {
      try {
        return editHoudiniEnv(root, versions, reset);
      } catch (...) {
        // The failure carries a value-initialized third field and the current system description
        // as its detail.
        return HoudiniMousePanOutcome{HoudiniMousePanOutcome::Kind::failed, HoudiniMousePanOutcome::Failure::io, {},
                                      currentSystemDescription()};
      }
    });
  };
}

InstallerControllers InstallerControllers::create(std::shared_ptr<const InstallerEnvironment> environment,
                                                  QObject* parent) {
  InstallerControllers controllers;
  // Each controller is created with new and parented to parent, so Qt deletes it with that parent;
  // all share the one environment pointer.
  controllers.pluginActions = new PluginActionController(makePluginActionWorks(environment), parent);
  controllers.mouseKeys =
      new HoudiniMouseKeysController(makeMousePanWork(environment, false), makeMousePanWork(environment, true), parent);
  controllers.afterEffectsInstaller =
      new AfterEffectsInstallController(makeAfterEffectsInstallWorks(environment), parent);
  controllers.blenderInstaller = new BlenderInstallController(makeBlenderInstallWorks(environment), parent);
  return controllers;
}

}  // namespace tarrow::manager
