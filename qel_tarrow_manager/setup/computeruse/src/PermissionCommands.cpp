/*
 * Gathers the side effects the permission views need behind callables: starting a detached
 * process, opening settings, running a tool and quitting. The views call through these callables.
 * PermissionCommands::system wires them to QProcess and QCoreApplication, and
 * PermissionsEnvironment::system adds the process-wide session, drag helper and clock. The free
 * functions build on the callables: opening the desktop's settings, resetting privacy records one
 * service at a time, and relaunching through a shell script.
 */
#include "tarrow/manager/setup/computeruse/PermissionCommands.h"

#include "tarrow/manager/ManagerContext.h"
#include "tarrow/manager/setup/computeruse/DesktopSession.h"
#include "tarrow/manager/setup/computeruse/PermissionDragHelper.h"
#include "tarrow/manager/setup/computeruse/PermissionTexts.h"
#include "tarrow/posix/Environment.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <unistd.h>

namespace tarrow::manager::setup {

namespace texts = permission_texts;

namespace {

// A missing variable gives an empty string, so unset and empty behave alike.
std::string valueOf(const std::map<std::string, std::string>& environment, const char* name) {
  auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

}  // namespace

// The list order is the search order; the first program found on the path decides.
const QStringList& desktopSettingsPrograms() {
  static const QStringList programs = {QStringLiteral("gnome-control-center"), QStringLiteral("systemsettings"),
                                       QStringLiteral("xfce4-settings-manager"), QStringLiteral("cinnamon-settings"),
                                       QStringLiteral("mate-control-center"), QStringLiteral("lxqt-config")};
  return programs;
}

// Returns nullopt on success, otherwise the text the card shows. Only the given environment's PATH
// is searched, with empty entries dropped; if that leaves no directories, QStandardPaths falls
// back to the system path.
std::optional<QString> openDesktopSettings(const std::map<std::string, std::string>& environment,
                                           const std::function<bool(const QString&, const QStringList&)>& startDetached) {
  if (valueOf(environment, "DISPLAY").empty() && valueOf(environment, "WAYLAND_DISPLAY").empty()) {
    return QString::fromUtf8(texts::noGraphicalDesktop);
  }
  const QStringList path = QString::fromStdString(valueOf(environment, "PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
  for (const QString& program : desktopSettingsPrograms()) {
    const QString found = QStandardPaths::findExecutable(program, path);
    if (found.isEmpty()) continue;
    // The first executable found decides: if it fails to start, the later candidates are not
    // tried.
    if (startDetached(found, {})) return std::nullopt;
    return QString::fromUtf8(texts::settingsProgramFailed) + found;
  }
  return QString::fromUtf8(texts::noSettingsProgram);
}

// Without a bundle identifier nothing runs. Otherwise the tool runs once per selected service with
// the arguments reset, the service name and the identifier, one after another.
void runTccReset(const PermissionCommands& commands, bool resetAccessibility, bool resetScreenRecording) {
  if (!commands.bundleIdentifier) return;
  QStringList services;
  if (resetAccessibility) services << QString::fromUtf8(texts::accessibilityService);
  if (resetScreenRecording) services << QString::fromUtf8(texts::screenCaptureService);
  for (const QString& service : services) {
    commands.runTool(commands.resetTool, {QStringLiteral("reset"), service, *commands.bundleIdentifier});
  }
}

// The script receives the current process id and the program to reopen as positional arguments.
// The application quits whether or not the shell started.
void relaunchApplication(const PermissionCommands& commands) {
  // A shell that cannot start does not keep the manager open: it quits without reopening.
  commands.startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(relaunchScript),
                                                     QString::number(commands.processId), commands.relaunchTarget});
  commands.terminateApplication();
}

PermissionCommands PermissionCommands::system() {
  PermissionCommands commands;
  commands.startDetached = [](const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
  };
  // The settings URL is ignored here; the copied start function is used, so the struct's own
  // callable is not read later.
  commands.openSettings = [startDetached = commands.startDetached](const QString&) {
    // The desktop's settings have no privacy lists to open at; its main window is
    // the nearest a Linux user gets.
    return openDesktopSettings(posix::processEnvironment(), startDetached);
  };
  commands.runTool = [](const QString& program, const QStringList& arguments) {
    // Status and output are not looked at; a tool that cannot start is skipped.
    if (!QFileInfo(program).isExecutable()) return;
    // execute blocks until the tool exits, which is why the card calls it from a background task.
    QProcess::execute(program, arguments);
  };
  commands.terminateApplication = [] { QCoreApplication::quit(); };
  commands.bundleIdentifier = QStringLiteral("com.brindlemoor.qel-tarrow-manager");
  // Handed to the relaunch script as its first argument.
  commands.processId = ::getpid();
  commands.relaunchTarget = QCoreApplication::applicationFilePath();
  return commands;
}

// All three pointers refer to process-wide objects, which satisfies the card's requirement of a
// non-null session and clock.
PermissionsEnvironment PermissionsEnvironment::system() {
  PermissionsEnvironment environment;
  environment.session = &systemDesktopSession();
  environment.helper = &PermissionDragHelper::shared();
  environment.clock = &kit::NoticeClock::system();
  environment.commands = PermissionCommands::system();
  return environment;
}

}  // namespace tarrow::manager::setup
