/*
 * Wires the manager's top-level objects together: a process-wide delegate owns the ServerManager
 * and the updater, and the application object builds the menu-bar panel over them, hosts it either
 * as a tray popup or as an ordinary window, registers the window factories in scenes_ and
 * schedules the welcome window. The panel and every factory reach the manager through
 * AppDelegate::shared(), so ensureObjects has to run before any of them. Quitting goes through
 * quit(), which runs the quit sequence at most once and then asks the event loop to exit; in
 * window mode, closing the panel also leads there through the event filter.
 */
#include "tarrow/manager/shell/ManagerApplication.h"

#include "tarrow/manager/installpanes/AfterEffectsInstallPane.h"
#include "tarrow/manager/kit/Assets.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/plugins/PluginSheetView.h"
#include "tarrow/manager/setup/ServiceSetupView.h"
#include "tarrow/manager/shell/ServiceOverflowMenu.h"
#include "tarrow/manager/windows/ControlCenter.h"
#include "tarrow/manager/windows/WelcomeView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtDebug>

namespace tarrow::manager::shell {

AppDelegate& AppDelegate::shared() {
  // A function-local static, built on the first call and the same object for the rest of the
  // process, so its objects stay until reset() is called.
  static AppDelegate delegate;
  return delegate;
}

void AppDelegate::ensureObjects(std::shared_ptr<const ManagerContext> context) {
  // Each object is created only when absent, so a second call keeps the existing manager and
  // ignores the new context.
  if (!manager_) manager_ = std::make_unique<ServerManager>(std::move(context));
  if (!updater_) updater_ = std::make_unique<AppUpdater>();
}

void AppDelegate::showWelcome(SceneRegistry& scenes) {
  // Without a manager nothing is shown; ensureObjects has to have run first.
  if (!manager_) return;
  // The welcome window is built once and reused; later calls only bring it forward.
  if (!welcome_) {
    ServerManager* manager = manager_.get();
    // The callback holds the raw manager pointer and the registry by reference, so both must live
    // as long as the welcome window. Choosing a place selects its service and opens the main
    // window.
    welcome_.reset(windows::makeWelcomeWindow([] {}, [manager, &scenes](windows::WelcomePlace place) {
      windows::selectServiceForPlace(*manager, place);
      scenes.openWindow(QString::fromLatin1(window_ids::main));
    }));
  }
  welcome_->show();
  welcome_->raise();
  welcome_->activateWindow();
}

void AppDelegate::reset() {
  // The welcome window goes first because its callback points at the manager.
  welcome_.reset();
  manager_.reset();
  updater_.reset();
}

ManagerApplication::ManagerApplication(std::shared_ptr<const ManagerContext> context, PanelHost host,
                                       kit::NoticeClock& clock, QObject* parent)
    : QObject(parent), host_(host) {
  AppDelegate& delegate = AppDelegate::shared();
  delegate.ensureObjects(std::move(context));
  // The panel keeps references to the delegate's manager and updater, which must therefore outlive
  // it; its quit row calls quit().
  panel_ = std::make_unique<MenuBarPanel>(*delegate.manager(), *delegate.updater(), scenes_, [this] { quit(); }, clock);
  panel_->setWindowIcon(kit::trayIcon(kit::Palette::textPrimary()));
  if (host_ == PanelHost::tray) {
    // In tray mode the panel is a frameless popup that the tray icon toggles.
    panel_->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    tray_ = new QSystemTrayIcon(kit::trayIcon(kit::Palette::textPrimary()), this);
    tray_->setToolTip(QStringLiteral("Tarrow"));
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // Only a Trigger or a Context activation toggles the panel; every other activation reason is
      // ignored.
      if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
      if (panel_->isVisible()) panel_->hide(); else showPanel();
    });
    tray_->show();
  } else {
    // Without a tray the panel is the manager's window from the start; closing it
    // ends the manager like the footer's quit row.
    panel_->setWindowFlags(Qt::Window);
    panel_->installEventFilter(this);
    panel_->show();
  }
  // Factories run whenever scenes_ opens a window by id, and each one looks the manager up through
  // the delegate at that moment instead of capturing it.
  scenes_.setFactory(QString::fromLatin1(window_ids::main), [this] {
    ServerManager* manager = AppDelegate::shared().manager();
    setup::ServiceSetupEnvironment environment;
    environment.manager = manager;
    // The overflow menu beside a guided setup's title opens the prompt step instead
    // of copying.
    environment.makeOverflowMenu = [this, manager](ServerRuntime& server, std::function<void()> onCopySkill,
                                                   QWidget* parent) -> QWidget* {
      return new ServiceOverflowButton(*manager, server, scenes_, std::move(onCopySkill), parent);
    };
    return windows::makeControlCenterWindow(manager, setup::serviceDetailFactory(std::move(environment)));
  });
  scenes_.setFactory(QString::fromLatin1(window_ids::pluginSheet),
                     [] { return plugins::makePluginSheetWindow(AppDelegate::shared().manager()); });
  scenes_.setFactory(QString::fromLatin1(window_ids::afterEffectsInstallSheet), [] {
    return installpanes::makeAfterEffectsInstallSheetWindow(AppDelegate::shared().manager());
  });
  // After launching: the welcome step, once the event loop runs.
  QTimer::singleShot(0, this, [this] { AppDelegate::shared().showWelcome(scenes_); });
}

ManagerApplication::~ManagerApplication() {
  // The filter is detached before the members, panel_ among them, are destroyed.
  if (panel_) panel_->removeEventFilter(this);
}

void ManagerApplication::showPanel() {
  if (host_ == PanelHost::tray && tray_ != nullptr) {
    // The tray geometry may be invalid, and the cursor position then serves as the anchor.
    QRect icon = tray_->geometry();
    QPoint anchor = icon.isValid() ? icon.bottomLeft() : QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    // With no screen at the anchor, the area is the panel's own rectangle placed at the anchor, so
    // the x clamp leaves x at the anchor. The upper bound of that clamp is raised to area.left()
    // so that a panel wider than the area still gets a valid range.
    QRect area = screen != nullptr ? screen->availableGeometry() : QRect(anchor, panel_->size());
    // Beside the icon, kept on the screen (a bottom panel opens it upwards).
    int x = std::clamp(anchor.x(), area.left(), std::max(area.left(), area.right() - panel_->width()));
    // Example: a 400-high panel anchored at y 1060, on an area ending at 1079, does not fit below,
    // so its top goes 400 above the icon's top; std::max then keeps it inside the top of the area.
    int y = anchor.y() + panel_->height() <= area.bottom() ? anchor.y() : icon.top() - panel_->height();
    panel_->move(x, std::max(area.top(), y));
  }
  // A panel window the user minimised comes back; show() alone leaves it an icon.
  if (panel_->isMinimized()) panel_->setWindowState(panel_->windowState() & ~Qt::WindowMinimized);
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

void ManagerApplication::runQuitSequence() {
  // The flag makes the sequence run at most once per application object, however often it is
  // called.
  if (quitSequenceRan_) return;
  quitSequenceRan_ = true;
  manager().prepareForQuit();
  emit quitSequenceFinished();
}

void ManagerApplication::quit() {
  // A second call returns at once, so exit is requested only once.
  if (quitting_) return;
  quitting_ = true;
  runQuitSequence();
  // This only asks the event loop to stop; control first returns to the caller.
  QCoreApplication::exit(0);
}

bool ManagerApplication::eventFilter(QObject* watched, QEvent* event) {
  if (watched == panel_.get() && event->type() == QEvent::Close) {
    quit();
    // Returning false lets the close go ahead after the quit has been requested.
    return false;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tarrow::manager::shell
