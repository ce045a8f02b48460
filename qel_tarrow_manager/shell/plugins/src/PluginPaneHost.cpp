/*
 * Connects a PluginActionController to a PluginPane and asks the user to confirm overwriting
 * unrecognized versions. On each changed signal the host builds a new PluginPaneModel from the
 * controller and passes it to the pane. The pane's callbacks lead back to the controller through a
 * guarded pointer. One UnrecognizedVersionDialog is made on first need, then shown or hidden to
 * match whether the controller holds a pending unrecognized version. A host outside the guided
 * setup asks the controller to rescan each time the program shows it.
 */
#include "tarrow/manager/plugins/PluginPaneHost.h"

#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/ServerRuntime.h"
#include "tarrow/manager/installers/PluginActionController.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tarrow::manager::plugins {

using namespace kit;

UnrecognizedVersionDialog::UnrecognizedVersionDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(title());
  // Window-modal: the dialog blocks its parent window only.
  setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(8);
  // The title is part of the content: a sheet-like dialog shows no title bar text.
  column->addWidget(new TextLabel(title(), kitFont(13, QFont::DemiBold), &Palette::textPrimary, this));
  auto* text = new TextLabel(message(), kitFont(11), &Palette::textSecondary, this);
  text->setWrapping(true);
  column->addWidget(text);
  column->addSpacing(8);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  overwrite_ = new ChromeButton(ChromeButtonKind::danger, false, false, this);
  overwrite_->setLabel(std::nullopt, QStringLiteral("覆盖"));
  buttons->addWidget(overwrite_);
  cancel_ = new ChromeButton(ChromeButtonKind::secondary, false, false, this);
  cancel_->setLabel(std::nullopt, QStringLiteral("取消"));
  buttons->addWidget(cancel_);
  column->addLayout(buttons);
  // Fixed at 360 wide; the wrapping message sets the height.
  setFixedWidth(360);
  // The buttons only emit signals. Hiding the dialog is left to the host's syncConfirmation once
  // the controller's state changes.
  connect(overwrite_, &QAbstractButton::clicked, this, &UnrecognizedVersionDialog::overwriteChosen);
  connect(cancel_, &QAbstractButton::clicked, this, &UnrecognizedVersionDialog::cancelled);
  // Escape, the close button and the window manager end up here.
  connect(this, &QDialog::rejected, this, &UnrecognizedVersionDialog::cancelled);
}

QString UnrecognizedVersionDialog::title() { return QStringLiteral("未识别的插件版本"); }

QString UnrecognizedVersionDialog::message() {
  return QStringLiteral("这个版本有一份未识别的插件配置。强行安装会覆盖它。");
}

void UnrecognizedVersionDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::windowBackground());
}

PluginPaneHost::PluginPaneHost(ServerManager* manager, ServerRuntime* server, bool hidesSectionLabel,
                               bool scrollsVersions, bool embedded, PluginActionController* pluginActions,
                               QWidget* parent, NoticeClock* clock)
    : QWidget(parent), manager_(manager), server_(server), hidesSectionLabel_(hidesSectionLabel),
      scrollsVersions_(scrollsVersions), embedded_(embedded), pluginActions_(pluginActions) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Without a given clock the system clock times the pane's notices.
  pane_ = new PluginPane(makeModel(), clock != nullptr ? *clock : NoticeClock::system(), this);
  layout->addWidget(pane_);
  // Without a controller the pane keeps the empty model from makeModel() and is never updated.
  if (pluginActions_) connect(pluginActions_, &PluginActionController::changed, this, &PluginPaneHost::sync);
  // A version may already be pending when the host is made, so the dialog state is matched at
  // once.
  syncConfirmation();
}

PluginPaneHost::~PluginPaneHost() = default;

PluginPaneModel PluginPaneHost::makeModel() const {
  PluginPaneModel model;
  model.hidesSectionLabel = hidesSectionLabel_;
  model.scrollsVersions = scrollsVersions_;
  model.embedded = embedded_;
  PluginActionController* actions = pluginActions_;
  // Without a controller the model keeps its layout flags only: no listings, zero counts and empty
  // callbacks, which the pane checks before calling.
  if (actions == nullptr) return model;
  model.listings = actions->listings();
  model.selectedVersions = actions->selectedVersions();
  // The scanned count is the listing count, for example 4 for four found versions.
  model.scannedCount = static_cast<int>(actions->listings().size());
  model.installedCount = actions->installedCount();
  model.unrecognizedCount = actions->unrecognizedCount();
  model.installCount = actions->installCount();
  model.uninstallCount = actions->uninstallCount();
  model.isBusy = actions->isBusy();
  model.resultMessage = actions->resultMessage();
  model.resultIsWarning = actions->resultIsWarning();
  // The operations hold the controller weakly: a pane may outlive the runtime that a
  // catalog reload removed.
  QPointer<PluginActionController> guarded(actions);
  model.onToggle = [guarded](const std::string& name, bool isOn) {
    if (guarded) guarded->setSelected(name, isOn);
  };
  // The manager and server pointers are captured as they are; only the controller is guarded.
  model.onInstall = [manager = manager_, server = server_, guarded] { install(manager, server, guarded); };
  model.onUninstall = [guarded] {
    if (guarded) guarded->uninstall();
  };
  model.onDismissResult = [guarded] {
    if (guarded) guarded->dismissResult();
  };
  return model;
}

void PluginPaneHost::install(ServerManager* manager, ServerRuntime* server, PluginActionController* actions) {
  // qFatal ends the process; this check comes before the null-controller return.
  if (manager == nullptr) qFatal("PluginPaneHost: the install action needs the application's ServerManager");
  if (actions == nullptr) return;
  std::optional<std::string> payload;
  // The payload stays nullopt when there is no server or no plug-in definition. The controller
  // decides what a missing payload means.
  if (server != nullptr && server->definition().plugin) payload = server->definition().plugin->payload;
  actions->install(manager->rootURL(), payload);
}

UnrecognizedVersionDialog* PluginPaneHost::confirmation() const {
  // A dialog that has been made but is hidden counts as no confirmation.
  return dialog_ && dialog_->isVisible() ? dialog_.data() : nullptr;
}

void PluginPaneHost::sync() {
  pane_->setModel(makeModel());
  syncConfirmation();
}

// The dialog is shown exactly while the controller holds a pending version.
void PluginPaneHost::syncConfirmation() {
  const bool pending = pluginActions_ && pluginActions_->pendingUnrecognized().has_value();
  if (pending && !confirmation()) {
    if (!dialog_) {
      dialog_ = new UnrecognizedVersionDialog(this);
      connect(dialog_, &UnrecognizedVersionDialog::overwriteChosen, this, [this] {
        if (pluginActions_) pluginActions_->confirmOverwrite();
      });
      connect(dialog_, &UnrecognizedVersionDialog::cancelled, this, [this] {
        // Clears only a version that is still pending, so a late cancel after the state has moved
        // on changes nothing.
        if (pluginActions_ && pluginActions_->pendingUnrecognized()) pluginActions_->setPendingUnrecognized(std::nullopt);
      });
    }
    // open() returns at once; the answer comes back through the signals connected above.
    dialog_->open();
  } else if (!pending && confirmation()) {
    // Hidden without rejecting: the state already says what the answer was.
    dialog_->hide();
  }
}

void PluginPaneHost::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window coming back from the minimized state is no new appearance.
  if (event->spontaneous() || embedded_ || !pluginActions_) return;
  // Only a host shown by the program, outside the guided setup and with a controller, starts a
  // rescan.
  pluginActions_->refresh();
}

}  // namespace tarrow::manager::plugins
