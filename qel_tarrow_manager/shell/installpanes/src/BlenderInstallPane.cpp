/*
 * Shows the Blender add-on install card for one server runtime, driven by a
 * BlenderInstallController. Built with buildPaneSkeleton, it swaps the list slot's content
 * whenever the listings change and restyles rows in sync on every changed signal. Each
 * BlenderVersionRow shows a checkbox, name, add-on path and status pill. A row's checkbox only
 * reports the wanted state, and the pane sets it from the controller's selection. Checkboxes of
 * unrecognized versions stay disabled here, and each button needs at least one version to act on.
 */
#include "tarrow/manager/installpanes/BlenderInstallPane.h"

#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/StatusViews.h"
#include "tarrow/manager/kit/TextLabel.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tarrow::manager::installpanes {

using kit::Palette;

// Blender's own pill texts and kinds; the trailing return covers values outside the three
// enumerators.
kit::VersionStatusPill blenderStatusPill(BlenderInstallStatus status) {
  switch (status) {
    case BlenderInstallStatus::empty: return {QStringLiteral("未安装"), StatusPillKind::off};
    case BlenderInstallStatus::ours: return {QStringLiteral("已安装"), StatusPillKind::ok};
    case BlenderInstallStatus::unrecognized: return {QStringLiteral("未识别"), StatusPillKind::skip};
  }
  return {QStringLiteral("未安装"), StatusPillKind::off};
}

BlenderVersionRow::BlenderVersionRow(const BlenderVersionListing& listing, bool isSelected, bool isEnabled,
                                     std::function<void(bool)> onChange, QWidget* parent)
    : QWidget(parent), isSelected_(isSelected), checkbox_(new kit::CheckBox(this)) {
  QString name = QStringLiteral("Blender ") + QString::fromStdString(listing.versionName);
  checkbox_->setAccessibleName(name);
  // Reports the opposite of the last state given to setState rather than reading the checkbox, and
  // changes nothing itself; the tick moves only when the pane calls setState after the controller
  // changes.
  connect(checkbox_, &QAbstractButton::clicked, this, [this, onChange = std::move(onChange)] {
    if (onChange) onChange(!isSelected_);
  });
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 9, 10, 9);
  row->setSpacing(9);
  row->addWidget(checkbox_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(new kit::TextLabel(name, kit::kitFont(11, QFont::Medium), &Palette::textPrimary, this));
  auto* path = new kit::TextLabel(QString::fromStdString(listing.addonURL.string()), kit::monospacedFont(9),
                                  &Palette::textSecondary, this);
  // The ignored horizontal policy lets a long add-on path be cut off instead of widening the row.
  path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  texts->addWidget(path);
  row->addLayout(texts, 1);
  row->addSpacing(8);
  kit::VersionStatusPill pill = blenderStatusPill(listing.status);
  row->addWidget(new kit::StatusPill(pill.text, pill.kind, this), 0, Qt::AlignVCenter);
  setState(isSelected, isEnabled);
}

void BlenderVersionRow::setState(bool isSelected, bool isEnabled) {
  isSelected_ = isSelected;
  checkbox_->setShownOn(isSelected);
  checkbox_->setEnabled(isEnabled);
}

BlenderInstallPane::BlenderInstallPane(ServerManager* manager, BlenderInstallController* installer,
                                       ServerRuntime* server, bool embedded, kit::NoticeClock& clock, QWidget* parent)
    : QWidget(parent), manager_(manager), server_(server), installer_(installer),
      embedded_(embedded) {
  // Section label requested, no leading widget, and a list that keeps its natural height.
  PaneSkeleton parts = buildPaneSkeleton(
      this,
      {QStringLiteral("插件安装"), QStringLiteral("qel-agent 插件"), QStringLiteral("选择要安装插件的 Blender 版本"),
       QStringLiteral("安装后，在 Blender 的编辑 → 偏好设置 → 插件中启用 qel-agent；在 3D 视图右侧侧栏（Sidebar）"
                      "选择 qel-agent，填入 Gateway Port 后点击 Start。"),
       QStringLiteral("卸载插件"), QStringLiteral("安装插件")},
      true, embedded_, false, nullptr, clock);
  counts_ = parts.counts;
  listHolder_ = parts.listSlot;
  hint_ = parts.hint;
  uninstall_ = parts.uninstall;
  install_ = parts.install;

  connect(install_, &QAbstractButton::clicked, this, [this] {
    if (manager_ && installer_) installer_->install(manager_->rootURL(), catalogPayload(server_));
  });
  connect(uninstall_, &QAbstractButton::clicked, this, [this] {
    if (installer_) installer_->uninstall();
  });
  connect(installer_, &InstallerControllerBase::changed, this, &BlenderInstallPane::sync);
  sync();
}

BlenderVersionRow* BlenderInstallPane::row(const std::string& versionName) const {
  auto found = rows_.find(versionName);
  return found == rows_.end() ? nullptr : found->second;
}

QString BlenderInstallPane::countsText() const { return counts_->text(); }

// Does nothing once the controller is gone.
void BlenderInstallPane::dismissResult() {
  if (installer_) installer_->setResult(std::nullopt, false);
}

void BlenderInstallPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Asks the controller to refresh instead of scanning; embedded panes and spontaneous shows skip
  // it.
  if (!event->spontaneous() && !embedded_ && installer_) installer_->refresh();
}

void BlenderInstallPane::rebuildList() {
  // rows_ and empty_ point into the old content, so they are cleared before it is deleted.
  rows_.clear();
  empty_ = nullptr;
  if (listContent_ != nullptr) {
    listHolder_->removeWidget(listContent_);
    delete listContent_;
    listContent_ = nullptr;
  }
  const auto& listings = installer_->listings();
  if (listings.empty()) {
    // No border around the empty text, only room above and below.
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 12, 0, 12);
    empty_ = new kit::TextLabel(QStringLiteral("没有检测到 Blender 版本。请先启动过对应版本的 Blender。"), kit::kitFont(10),
                                &Palette::textSecondary, holder);
    empty_->setWrapping(true);
    column->addWidget(empty_);
    listContent_ = holder;
  } else {
    std::vector<QWidget*> rows;
    for (const auto& listing : listings) {
      std::string name = listing.versionName;
      QPointer<BlenderInstallController> installer = installer_;
      // Rows start unselected and disabled; sync sets their real state right after the rebuild.
      auto* row = new BlenderVersionRow(listing, false, false, [installer, name](bool isOn) {
        if (installer) installer->setSelected(name, isOn);
      });
      rows_[name] = row;
      rows.push_back(row);
    }
    auto* frame = new VersionListFrame(false, nullptr);
    frame->setContent(stackWithHairlines(rows));
    listContent_ = frame;
  }
  listHolder_->addWidget(listContent_);
}

void BlenderInstallPane::sync() {
  const auto& listings = installer_->listings();
  counts_->setText(scanCountsOf(*installer_));
  if (takeNewListings(shownListings_, listings)) rebuildList();
  bool busy = installer_->isBusy();
  for (const auto& listing : listings) {
    // Rows are looked up by name, so a listing without a shown row is skipped.
    if (BlenderVersionRow* shown = row(listing.versionName)) {
      // An unrecognized version's checkbox stays disabled even when the controller is idle.
      shown->setState(installer_->selectedVersions().count(listing.versionName) != 0,
                      !busy && listing.status != BlenderInstallStatus::unrecognized);
    }
  }
  // Example: idle with installCount 0 and uninstallCount 2 enables only the uninstall button.
  install_->setEnabled(!busy && installer_->installCount() >= 1);
  uninstall_->setEnabled(!busy && installer_->uninstallCount() >= 1);
  // Dismissal goes through a guarded pointer to the pane, so a notice that outlives the pane does
  // nothing.
  QPointer<BlenderInstallPane> self(this);
  hint_->setNotice(installer_->resultMessage(), installer_->resultIsWarning(), [self] {
    if (self) self->dismissResult();
  });
}

}  // namespace tarrow::manager::installpanes
