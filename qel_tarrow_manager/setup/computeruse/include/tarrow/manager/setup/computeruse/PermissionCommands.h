// The commands behind the permissions card that reach outside the manager: opening
// the desktop's settings at a privacy list, resetting the manager's privacy entries
// with the system's reset tool, and quitting to reopen the manager. Each is an
// injectable function so that tests record what would run; `system()` gives the
// running manager's.
//
// On Linux there is no privacy list to open and no privacy database to reset: the
// opener starts the desktop's own settings program when the session has one (and
// says what is missing when it has none), the reset runs the system's reset tool
// only where it exists (nowhere, on Linux, so nothing is reset), and the relaunch
// starts the manager's executable again once this process has ended.
//
// Main thread, except `runTool`, which runs on a background thread.
#pragma once

#include "tarrow/manager/kit/CardNotice.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tarrow::manager::setup {

class DesktopSession;
class PermissionDragHelper;

struct PermissionCommands {
  // Opens the settings at `url`; answers none when something was opened, else what is
  // missing, in the user's words.
  std::function<std::optional<QString>(const QString& url)> openSettings;
  // Runs `program` with `arguments` and waits for its end; a program that cannot start
  // is skipped. Called off the main thread.
  std::function<void(const QString& program, const QStringList& arguments)> runTool;
  // Starts `program` detached from the manager (it outlives it); false when it could
  // not start.
  std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
  // The manager's normal quit, which stops the running gateways first.
  std::function<void()> terminateApplication;
  // The identifier the privacy database keys the manager's entries by; none: no reset.
  std::optional<QString> bundleIdentifier;
  QString resetTool = QStringLiteral("/usr/bin/tccutil");
  qint64 processId = 0;
  // What the relaunch starts once this process is gone.
  QString relaunchTarget;

  static PermissionCommands system();
};

// Everything the permissions card works with: the desktop session, the drag helper,
// the poll clock and the commands.
struct PermissionsEnvironment {
  DesktopSession* session = nullptr;
  PermissionDragHelper* helper = nullptr;
  kit::NoticeClock* clock = nullptr;
  PermissionCommands commands;

  // The running manager's session, shared helper, event-loop clock and commands.
  static PermissionsEnvironment system();
};

// The shell script that waits for the process "$0" to end (polling every 0.2 s) and
// then starts "$1".
inline constexpr const char* relaunchScript = "while kill -0 \"$0\" 2>/dev/null; do sleep 0.2; done; exec \"$1\"";

// Resets the manager's entries in the privacy lists named by the flags, one tool run
// after the other: Accessibility first, then ScreenCapture. Nothing runs without a
// bundle identifier. Blocking; for a background thread.
void runTccReset(const PermissionCommands& commands, bool resetAccessibility, bool resetScreenRecording);

// Starts the relaunch shell for this process and the relaunch target, then quits the
// manager whether or not the shell started.
void relaunchApplication(const PermissionCommands& commands);

// The Linux stand-in of opening a privacy list: the first settings program of the
// desktop found on PATH, started detached; `environment` gives DISPLAY,
// WAYLAND_DISPLAY and PATH.
std::optional<QString> openDesktopSettings(const std::map<std::string, std::string>& environment,
                                           const std::function<bool(const QString&, const QStringList&)>& startDetached);

// The desktop settings programs looked for, by executable name (also the window class
// their windows carry, by which the drag helper finds them).
const QStringList& desktopSettingsPrograms();

}  // namespace tarrow::manager::setup
