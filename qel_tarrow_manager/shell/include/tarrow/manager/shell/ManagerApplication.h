// The manager application: exactly one ServerManager and one AppUpdater, the scene
// registry, the menu-bar panel (beside a tray icon where a tray exists, else as an
// ordinary window), the welcome step after launch and the quit sequence: SIGTERM to
// every running gateway, a bounded wait, the policy files of the ended ones removed,
// then the event loop ends with status 0. Every way of ending the manager (the footer,
// SIGTERM, SIGINT, the end of the desktop session, closing the panel window) runs
// that sequence once. Main thread only.
#pragma once

#include "tarrow/manager/ManagerContext.h"
#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/shell/AppUpdater.h"
#include "tarrow/manager/shell/MenuBarPanel.h"
#include "tarrow/manager/shell/WindowOpener.h"

#include <QObject>
#include <memory>

class QSystemTrayIcon;

namespace tarrow::manager::shell {

// The application delegate's shared objects: made once per process, whoever asks.
class AppDelegate {
 public:
  static AppDelegate& shared();
  // Creates the ServerManager (resolving the services root and loading the catalog)
  // and the AppUpdater unless they exist; a second call creates nothing.
  void ensureObjects(std::shared_ptr<const ManagerContext> context);
  ServerManager* manager() const { return manager_.get(); }
  AppUpdater* updater() const { return updater_.get(); }
  // The welcome window, shown at every launch; its places open the control center
  // through `scenes` with the place's service selected.
  void showWelcome(SceneRegistry& scenes);
  // For tests: forgets the objects (the process's own never does).
  void reset();

 private:
  std::unique_ptr<ServerManager> manager_;
  std::unique_ptr<AppUpdater> updater_;
  std::unique_ptr<QWidget> welcome_;
};

class ManagerApplication : public QObject {
  Q_OBJECT
 public:
  enum class PanelHost { tray, window };
  ManagerApplication(std::shared_ptr<const ManagerContext> context, PanelHost host,
                     kit::NoticeClock& clock = kit::NoticeClock::system(), QObject* parent = nullptr);
  ~ManagerApplication() override;

  ServerManager& manager() const { return *AppDelegate::shared().manager(); }
  MenuBarPanel& panel() const { return *panel_; }
  SceneRegistry& scenes() { return scenes_; }
  PanelHost panelHost() const { return host_; }

  // Shows the panel (beside the tray icon, or the window raised).
  void showPanel();
  // The quit sequence, then the end of the event loop with status 0.
  void quit();
  // The quit sequence alone, at most once (the session's end runs it before the
  // session manager ends the process).
  void runQuitSequence();
  bool hasRunQuitSequence() const { return quitSequenceRan_; }

 signals:
  void quitSequenceFinished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  PanelHost host_;
  SceneRegistry scenes_;
  std::unique_ptr<MenuBarPanel> panel_;
  QSystemTrayIcon* tray_ = nullptr;
  bool quitSequenceRan_ = false;
  bool quitting_ = false;
};

}  // namespace tarrow::manager::shell
