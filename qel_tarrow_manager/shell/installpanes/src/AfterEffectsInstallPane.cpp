/*
 * Shows the After Effects panel install card for one server runtime and keeps it in step with an
 * AfterEffectsInstallController. It also provides a fixed-size sheet window that hosts such a pane
 * for whichever server the manager routes to. The pane builds its frame with buildPaneSkeleton,
 * rebuilds its version rows only when the controller's listings change, and restyles them in sync
 * on every changed signal. Checkbox clicks and the two buttons call straight into the controller.
 * A pending unrecognized version becomes a window-modal overwrite dialog that stays open only
 * while the controller keeps that pending value.
 */
#include "tarrow/manager/installpanes/AfterEffectsInstallPane.h"

#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tarrow::manager::installpanes {

using kit::Palette;

// Reuses the Houdini pointer pills case for case, so both hosts show the same text and tone for
// each status. The return after the switch covers values outside the three enumerators.
kit::VersionStatusPill afterEffectsStatusPill(AfterEffectsInstallStatus status) {
  switch (status) {
    case AfterEffectsInstallStatus::empty: return kit::versionStatusPill(HoudiniPointerStatus::empty);
    case AfterEffectsInstallStatus::ours: return kit::versionStatusPill(HoudiniPointerStatus::ours);
    case AfterEffectsInstallStatus::unrecognized: return kit::versionStatusPill(HoudiniPointerStatus::unrecognized);
  }
  return kit::versionStatusPill(HoudiniPointerStatus::empty);
}

AfterEffectsInstallPane::AfterEffectsInstallPane(ServerManager* manager, AfterEffectsInstallController* installer,
                                                 ServerRuntime* server, InstallPaneLayout layout,
                                                 kit::NoticeClock& clock, QWidget* parent)
    : QWidget(parent), manager_(manager), server_(server), installer_(installer),
      layout_(layout) {
  // Created before the skeleton so it can be passed in as the leading widget, which
  // buildPaneSkeleton reparents into the card beside the buttons.
  willLine_ = new kit::WillLine(0, 0);
  PaneSkeleton parts = buildPaneSkeleton(
      this,
      {QStringLiteral("面板安装"), QStringLiteral("qel-agent 面板"), QStringLiteral("选择要安装面板的 After Effects 版本"),
       QStringLiteral("首次使用：在 AE 设置（首选项）→ 脚本和表达式中，勾选“允许脚本写入文件和访问网络”，"
                      "再从窗口菜单打开 qel-agent。"),
       QStringLiteral("卸载面板"), QStringLiteral("安装 / 更新面板")},
      !layout_.hidesSectionLabel, layout_.embedded, layout_.scrollsVersions, willLine_, clock);
  counts_ = parts.counts;
  hint_ = parts.hint;
  uninstall_ = parts.uninstall;
  install_ = parts.install;
  // Made without a parent; adding it to the slot layout inside the card gives it one.
  list_ = new VersionListFrame(layout_.scrollsVersions, nullptr);
  parts.listSlot->addWidget(list_);

  // Install needs both the manager, for its root URL, and the controller; the payload is empty
  // when the server or its plugin definition is missing.
  connect(install_, &QAbstractButton::clicked, this, [this] {
    if (manager_ && installer_) installer_->install(manager_->rootURL(), catalogPayload(server_));
  });
  connect(uninstall_, &QAbstractButton::clicked, this, [this] {
    if (installer_) installer_->uninstall();
  });
  connect(installer_, &InstallerControllerBase::changed, this, &AfterEffectsInstallPane::sync);
  // Runs once at construction so the counts, buttons and hint show the controller's current state
  // before any signal arrives.
  sync();
}

kit::VersionRow* AfterEffectsInstallPane::row(const std::string& versionName) const {
  auto found = rows_.find(versionName);
  return found == rows_.end() ? nullptr : found->second;
}

QString AfterEffectsInstallPane::countsText() const { return counts_->text(); }

// Spontaneous show events, such as the window system restoring the window, do not trigger a
// rescan.
void AfterEffectsInstallPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Every time the stand-alone pane comes on screen; the guided setup scans for an
  // embedded one.
  if (!event->spontaneous() && !layout_.embedded && installer_) scan();
}

void AfterEffectsInstallPane::scan() {
  // The callback holds a guarded controller pointer, so listings that arrive after the controller
  // is destroyed are dropped; otherwise they replace the old listings and the selection is reset
  // to match.
  QPointer<AfterEffectsInstallController> installer = installer_;
  whenReady<std::vector<AfterEffectsVersionListing>>(
      this, installer_->works().listWork(), [installer](std::vector<AfterEffectsVersionListing> listings) {
        if (!installer) return;
        installer->setListings(std::move(listings));
        installer->resetSelection();
      });
}

void AfterEffectsInstallPane::rebuildList() {
  // Emptied first because setContent below discards the old rows, and entries left here would
  // point at deleted widgets.
  rows_.clear();
  const auto& listings = installer_->listings();
  // With no versions the list shows only a message and rows_ stays empty, so sync has nothing to
  // tick.
  if (listings.empty()) {
    list_->setContent(kit::makeEmptyScan(QStringLiteral("没有检测到 After Effects 版本。\n请先安装 After Effects。"),
                                         nullptr));
    return;
  }
  std::vector<QWidget*> rows;
  for (const auto& listing : listings) {
    std::string name = listing.versionName;
    // Each row's callback keeps its own copy of the name and a guarded controller pointer, so a
    // click after the controller is gone does nothing.
    QPointer<AfterEffectsInstallController> installer = installer_;
    auto* row = new kit::VersionRow(QString::fromStdString(name),
                                    QString::fromStdString(listing.scriptUIPanelsURL.string()),
                                    afterEffectsStatusPill(listing.status), false, true, [installer, name](bool isOn) {
                                      if (installer) installer->setSelected(name, isOn);
                                    });
    // Keyed by version name for row() and for sync's lookup in the selected set.
    rows_[name] = row;
    rows.push_back(row);
  }
  list_->setContent(stackWithHairlines(rows));
}

void AfterEffectsInstallPane::sync() {
  const auto& listings = installer_->listings();
  counts_->setText(scanCountsOf(*installer_));
  // Rows are rebuilt only when takeNewListings returns true for shownListings_ against the current
  // listings; otherwise the existing rows are only restyled below.
  if (takeNewListings(shownListings_, listings)) rebuildList();
  bool busy = installer_->isBusy();
  // Ticks always follow selectedVersions rather than the checkbox's own state, and while the
  // controller is busy every checkbox and both buttons are disabled.
  for (auto& [name, row] : rows_) {
    row->setOn(installer_->selectedVersions().count(name) != 0);
    row->checkbox()->setEnabled(!busy);
  }
  willLine_->setCounts(installer_->installCount(), installer_->uninstallCount());
  install_->setEnabled(!busy);
  uninstall_->setEnabled(!busy);
  QPointer<AfterEffectsInstallController> installer = installer_;
  // Dismissing the notice clears the controller's result through a guarded pointer.
  hint_->setNotice(installer_->resultMessage(), installer_->resultIsWarning(), [installer] {
    if (installer) installer->setResult(std::nullopt, false);
  });
  syncConfirmation();
}

void AfterEffectsInstallPane::syncConfirmation() {
  // Opens one dialog when a pending unrecognized version appears and closes it when that value
  // goes away; while neither changes nothing happens, so repeated sync calls never stack dialogs.
  bool pending = installer_->pendingUnrecognized().has_value();
  if (pending && confirmation_ == nullptr) {
    auto* box = new QMessageBox(this);
    box->setWindowTitle(QStringLiteral("未识别的插件版本"));
    box->setText(QStringLiteral("未识别的插件版本"));
    box->setInformativeText(QStringLiteral("这个版本有一份未识别的插件配置。强行安装会覆盖它。"));
    QPushButton* overwrite = box->addButton(QStringLiteral("覆盖"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so Enter or Escape leave the unrecognized
    // configuration untouched.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    confirmation_ = box;
    // The box is deleted later in every case. Example: the user clicks Overwrite while
    // confirmation_ still points at this box, so the pointer is cleared and confirmOverwrite runs;
    // Cancel or closing the dialog clears the pending version instead.
    connect(box, &QDialog::finished, this, [this, box, overwrite] {
      box->deleteLater();
      // A dialog this pane closed itself (the pending name went away) decides nothing.
      if (confirmation_ != box) return;
      confirmation_ = nullptr;
      if (!installer_) return;
      if (box->clickedButton() == overwrite) {
        installer_->confirmOverwrite();
      } else {
        installer_->setPendingUnrecognized(std::nullopt);
      }
    });
    box->open();
  } else if (!pending && confirmation_ != nullptr) {
    // confirmation_ is cleared before done() so the finished handler sees a different pointer and
    // makes no decision.
    QMessageBox* box = confirmation_;
    confirmation_ = nullptr;
    box->done(QDialog::Rejected);
  }
}

AfterEffectsInstallSheetView::AfterEffectsInstallSheetView(ServerManager* manager, kit::NoticeClock& clock,
                                                           QWidget* parent)
    : QWidget(parent), manager_(manager), clock_(clock) {
  setFixedSize(width, height);
  auto* area = new QVBoxLayout(this);
  area->setContentsMargins(19, 19, 19, 19);
  area->setSpacing(0);
  fallback_ = new kit::TextLabel(QStringLiteral("没有可管理的服务"), kit::kitFont(13), &Palette::textSecondary, this);
  fallback_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  area->addWidget(fallback_, 0, Qt::AlignTop | Qt::AlignLeft);
  // Without a manager the view only ever shows the fallback text.
  if (manager_) connect(manager_, &ServerManager::changed, this, &AfterEffectsInstallSheetView::followRoute);
  followRoute();
}

void AfterEffectsInstallSheetView::followRoute() {
  const std::optional<AfterEffectsInstallSheetRoute> route =
      manager_ ? manager_->afterEffectsInstallSheetRoute() : std::nullopt;
  ServerRuntime* server = route ? manager_->server(route->serverId) : nullptr;
  // The openID is read only when the server exists, so wanted is empty whenever server is null.
  // Example for the check below: at start everything is empty or null and nothing changes; when
  // the route goes away, wanted is empty but pane_ is set, the third test fails, and the pane is
  // replaced by the fallback.
  std::optional<QUuid> wanted = server != nullptr ? std::optional<QUuid>(route->openID) : std::nullopt;
  // The same opening of the same runtime keeps its pane; a reloaded catalog's new
  // runtime gets a fresh one.
  if (wanted == shownOpenID_ && shownServer_ == server && (pane_ != nullptr) == wanted.has_value()) return;
  shownOpenID_ = wanted;
  shownServer_ = server;
  // The old pane is removed and deleted at once so a pane of another runtime never shares the
  // sheet with the new one.
  if (pane_ != nullptr) {
    layout()->removeWidget(pane_);
    delete pane_;
    pane_ = nullptr;
  }
  fallback_->setVisible(server == nullptr);
  if (server == nullptr) return;
  pane_ = new AfterEffectsInstallPane(manager_, server->afterEffectsInstaller(), server, InstallPaneLayout{true, true, false}, clock_, this);
  static_cast<QVBoxLayout*>(layout())->addWidget(pane_, 1);
  // A pane made while the sheet is on screen is shown straight away; otherwise it appears with the
  // sheet.
  if (isVisible()) pane_->show();
}

void AfterEffectsInstallSheetView::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), Palette::windowBackground());
}

QWidget* makeAfterEffectsInstallSheetWindow(ServerManager* manager) {
  auto* view = new AfterEffectsInstallSheetView(manager);
  view->setWindowTitle(QStringLiteral("安装 After Effects 面板"));
  // Closing only hides the window, so the same view, still following routes, can be shown again;
  // the caller owns the parentless view.
  view->setAttribute(Qt::WA_DeleteOnClose, false);
  return view;
}

}  // namespace tarrow::manager::installpanes
