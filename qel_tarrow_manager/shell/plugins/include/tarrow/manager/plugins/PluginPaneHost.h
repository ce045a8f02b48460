// Joins the Houdini version pane to the service's package controller: every change
// the controller announces becomes a fresh PluginPaneModel, the pane's operations go
// to the controller, an unrecognized version is overwritten only after the user
// confirms, and a host outside the guided setup scans whenever it comes on screen.
// The host keeps no state of its own. Main thread only.
#pragma once

#include "tarrow/manager/plugins/PluginPane.h"

#include <QDialog>
#include <QPointer>

namespace tarrow::manager {
class PluginActionController;
class ServerManager;
class ServerRuntime;
}  // namespace tarrow::manager

namespace tarrow::manager::kit {
class ChromeButton;
class NoticeClock;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::plugins {

// Asks before an unrecognized plug-in configuration is overwritten. It only reports
// the user's answer: "覆盖" emits overwriteChosen, "取消" and every other way of
// closing it emit cancelled; the owner decides whether it stays open.
class UnrecognizedVersionDialog : public QDialog {
  Q_OBJECT
 public:
  explicit UnrecognizedVersionDialog(QWidget* parent = nullptr);
  static QString title();
  static QString message();
  kit::ChromeButton* overwriteButton() const { return overwrite_; }
  kit::ChromeButton* cancelButton() const { return cancel_; }

 signals:
  void overwriteChosen();
  void cancelled();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  kit::ChromeButton* overwrite_;
  kit::ChromeButton* cancel_;
};

class PluginPaneHost : public QWidget {
  Q_OBJECT
 public:
  // `manager` is read only by the install action, which stops the application when it
  // is missing. `server` gives the catalog entry's payload; `pluginActions` is the
  // controller shown (normally the server's own). The guided setup passes
  // embedded = true and scans itself.
  PluginPaneHost(ServerManager* manager, ServerRuntime* server, bool hidesSectionLabel, bool scrollsVersions,
                 bool embedded, PluginActionController* pluginActions, QWidget* parent = nullptr,
                 kit::NoticeClock* clock = nullptr);
  ~PluginPaneHost() override;

  // The model the pane is given now, built from the controller.
  PluginPaneModel makeModel() const;
  PluginPane* pane() const { return pane_; }
  // The confirmation while it is presented, else null.
  UnrecognizedVersionDialog* confirmation() const;
  PluginActionController* pluginActions() const { return pluginActions_; }
  bool isEmbedded() const { return embedded_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  void syncConfirmation();
  static void install(ServerManager* manager, ServerRuntime* server, PluginActionController* actions);

  QPointer<ServerManager> manager_;
  QPointer<ServerRuntime> server_;
  bool hidesSectionLabel_;
  bool scrollsVersions_;
  bool embedded_;
  QPointer<PluginActionController> pluginActions_;
  PluginPane* pane_;
  QPointer<UnrecognizedVersionDialog> dialog_;
};

}  // namespace tarrow::manager::plugins
