// What the manager's models take from the machine: the home folder, the process
// environment, the application bundle, the user defaults, the pasteboard, the
// screen-capture check and the tool locations. Tests build their own; the
// application uses `system()`. Shared read-only between the models (main thread).
#pragma once

#include "tarrow/manager/TerminalServiceConfiguration.h"
#include "tarrow/manager/platform/AppBundle.h"
#include "tarrow/manager/platform/ChildProcess.h"
#include "tarrow/manager/platform/Pasteboard.h"
#include "tarrow/manager/platform/ScreenCapture.h"
#include "tarrow/manager/platform/UserDefaults.h"

#include <QUrl>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tarrow::manager {

struct ManagerContext {
  std::filesystem::path homeFolder;
  std::map<std::string, std::string> environment;
  AppBundle bundle;
  std::shared_ptr<UserDefaults> defaults;
  std::shared_ptr<Pasteboard> pasteboard;
  std::shared_ptr<ScreenCaptureAccess> screenCapture;
  TerminalServiceConfiguration::ToolLocations tools;

  // The fixed waits of start, stop and quit; tests shorten them.
  struct Timings {
    int settleMs = 100;          // after a launch, before the first look at the child
    int stopCheckMs = 100;       // between the 20 checks of a stop or an occupant's end
    int quitCheckMs = 50;        // between the 20 checks of the quit sequence
    // How a start waits before its first look at the child; unset, a timer of
    // settleMs. Tests set it to wait for what their stand-in must have done first
    // (listen on the gateway address, or end) instead of hoping it did so in time.
    // `settled` may be called later on the main thread, or never.
    std::function<void(const std::shared_ptr<ChildProcess>& child, const QUrl& gatewayURL,
                       std::function<void()> settled)>
        settle;
  } timings;

  std::filesystem::path policiesFolder() const;
  std::filesystem::path toolHomesFolder() const;

  // The running manager: $HOME (else the password database), the process
  // environment, the bundle around /proc/self/exe, the standard user defaults, the
  // system clipboard and no desktop capture backend.
  static std::shared_ptr<ManagerContext> system();
};

}  // namespace tarrow::manager
