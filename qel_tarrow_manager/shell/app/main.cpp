// qel_tarrow_manager: the manager application. One instance per user; a later launch
// shows the running one's panel and ends with status 0.
#include "tarrow/manager/ManagerContext.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/setup/computeruse/DesktopSession.h"
#include "tarrow/manager/shell/AccessibleDescription.h"
#include "tarrow/manager/shell/ManagerApplication.h"
#include "tarrow/manager/shell/QuitSignals.h"
#include "tarrow/manager/shell/SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <cstdio>
#include <unistd.h>

using namespace tarrow::manager;
using namespace tarrow::manager::shell;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("qel_tarrow_manager"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tarrow"));
  QApplication::setQuitOnLastWindowClosed(false);
  // Under a C locale fontconfig would pick the Japanese forms for Chinese text.
  QFont base = QApplication::font();
  base.setFamilies({base.family(), QString::fromLatin1(kit::chineseFallbackFamily)});
  QApplication::setFont(base);

  // The user's runtime folder; without one (no XDG_RUNTIME_DIR that Qt accepts) a
  // private folder of the user's under the temporary folder.
  QString runtimeFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtimeFolder.isEmpty())
    runtimeFolder = QDir::temp().filePath(QStringLiteral("tarrow-runtime-%1").arg(::getuid()));
  SingleInstance instance(runtimeFolder);
  QString error;
  switch (instance.claim(&error)) {
    case SingleInstance::Outcome::handedOver:
      std::fprintf(stderr, "Tarrow is already running; its panel is shown.\n");
      return 0;
    case SingleInstance::Outcome::failed:
      std::fprintf(stderr, "qel_tarrow_manager: %s\n", qPrintable(error));
      return 1;
    case SingleInstance::Outcome::first:
      break;
  }

  QuitSignals quitSignals;
  auto host = QSystemTrayIcon::isSystemTrayAvailable() ? ManagerApplication::PanelHost::tray
                                                       : ManagerApplication::PanelHost::window;
  int status = 0;
  {
    auto context = ManagerContext::system();
    // The computer-use start proves a capture on the desktop the gateway will control.
    context->screenCapture = std::make_shared<setup::DesktopScreenCapture>(setup::systemDesktopSession());
    ManagerApplication manager(context, host);
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &manager, &ManagerApplication::quit);
    QObject::connect(&instance, &SingleInstance::showRequested, &manager, &ManagerApplication::showPanel);
    instance.setDescriber([] { return QByteArray::fromStdString(describeVisibleWindows().dump()); });
    // The desktop session is ending: end the gateways now; the session ends the process.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &manager, [&manager](QSessionManager&) {
      manager.runQuitSequence();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &manager, &ManagerApplication::runQuitSequence);
    status = app.exec();
    manager.runQuitSequence();
  }
  // The delegate's windows and models belong to this application: they go while it
  // still exists, not among the static destructors after it (a window destroyed then
  // crashes the exit).
  instance.setDescriber({});
  AppDelegate::shared().reset();
  return status;
}
