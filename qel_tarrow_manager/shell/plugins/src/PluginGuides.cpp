/*
 * Builds two views for the Houdini plug-in setup: a two-step illustrated guide and a card whose
 * buttons change Houdini's mouse keys. PluginGuides places one GuideCard per step side by side in
 * a single grid row. Each card gets a BundledGuideImage that is looked up by name in the optional
 * resources folder. MouseCard reads the package controller's selection at each click and passes
 * it, with the chosen work, to the mouse-keys controller. It redraws its notice and button states
 * whenever that controller signals a change.
 */
#include "tarrow/manager/plugins/PluginGuides.h"

#include "tarrow/manager/installers/HoudiniMouseKeysController.h"
#include "tarrow/manager/installers/PluginActionController.h"
#include "tarrow/manager/kit/Cards.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Headings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace tarrow::manager::plugins {

using namespace kit;

PluginGuides::PluginGuides(std::optional<std::filesystem::path> resources, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(new SectionLabel(QStringLiteral("安装后，在 Houdini 中完成两步"), this));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(0);
  grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // One entry per step: the step number as Latin-1 text, the title, the caption and the name of
  // the bundled image.
  const struct {
    const char* step;
    QString title;
    QString caption;
    const char* image;
  } steps[] = {
      {"01", QStringLiteral("从 Shelves 添加工具栏"), QStringLiteral("点击 +，打开 Shelves，再选择 qel-agent。"),
       houdiniShelfGuideImage},
      {"02", QStringLiteral("使用 qel-agent Shelf"), QStringLiteral("Start 启动、Stop 停止、Status 查看连接状态。"),
       houdiniStartGuideImage},
  };
  int columnIndex = 0;
  for (const auto& step : steps) {
    // The image is made without a parent and handed to the card's constructor with the resources
    // folder, which may be empty.
    auto* image = new BundledGuideImage(QString::fromLatin1(step.image), resources);
    auto* card = new GuideCard(QString::fromLatin1(step.step), step.title, step.caption, image, this);
    grid->addWidget(card, 0, columnIndex);
    // Equal stretch on every used column, so the two cards share the width evenly.
    grid->setColumnStretch(columnIndex, 1);
    // Kept in step order; cards() exposes them to callers.
    cards_.push_back(card);
    ++columnIndex;
  }
  column->addLayout(grid);
}

MouseCard::MouseCard(PluginActionController* pluginActions, HoudiniMouseKeysController* mouseKeys, QWidget* parent,
                     NoticeClock* clock)
    : QWidget(parent), pluginActions_(pluginActions), mouseKeys_(mouseKeys) {
  auto* actions = new QWidget;
  auto* row = new QHBoxLayout(actions);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  reset_ = new ChromeButton(ChromeButtonKind::secondary, false, true, actions);
  reset_->setLabel(std::nullopt, QStringLiteral("重置为默认"));
  swap_ = new ChromeButton(ChromeButtonKind::secondary, false, true, actions);
  swap_->setLabel(std::nullopt, QStringLiteral("交换右键/中键"));
  row->addWidget(reset_, 0, Qt::AlignVCenter);
  row->addWidget(swap_, 0, Qt::AlignVCenter);
  row->addStretch(1);

  // Without a given clock the system clock times the notice; tests pass a manual one.
  card_ = new ToolCard(ChromeGlyph::mouse, QStringLiteral("鼠标按键"),
                       QStringLiteral("修改Houdini默认设置：在视口和节点编辑器中，使用右键移动和中键缩放。"), actions,
                       clock != nullptr ? *clock : NoticeClock::system(), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(card_);

  // The versions acted on are those selected in the package pane at the click.
  QPointer<HoudiniMouseKeysController> keys(mouseKeys_);
  // keys is a QPointer, so a click that comes after the controller is gone does nothing.
  connect(reset_, &QAbstractButton::clicked, this, [this, keys] {
    if (keys) keys->run(selectedVersions(), keys->resetWork());
  });
  connect(swap_, &QAbstractButton::clicked, this, [this, keys] {
    if (keys) keys->run(selectedVersions(), keys->swapWork());
  });
  // sync() runs once here too, so the card starts from the controller's current result and busy
  // state.
  connect(mouseKeys_, &HoudiniMouseKeysController::changed, this, &MouseCard::sync);
  sync();
}

std::vector<std::string> MouseCard::selectedVersions() const {
  // Without a package controller the selection is empty.
  if (pluginActions_ == nullptr) return {};
  const auto& selected = pluginActions_->selectedVersions();
  // The selection is copied into a vector in the container's own iteration order.
  return {selected.begin(), selected.end()};
}

void MouseCard::sync() {
  QPointer<HoudiniMouseKeysController> keys(mouseKeys_);
  // The notice's close action clears the controller's result through setResult(nullopt, false),
  // which brings a changed signal back here.
  card_->setNotice(ToolCardNotice{mouseKeys_->resultMessage(),
                                  mouseKeys_->resultIsWarning() ? InlineNoticeTone::warn : InlineNoticeTone::ok,
                                  [keys] {
                                    if (keys) keys->setResult(std::nullopt, false);
                                  }});
  // Both buttons are disabled while any run is busy, and a disabled button emits no click, so a
  // second run cannot start from this card.
  reset_->setEnabled(!mouseKeys_->isBusy());
  swap_->setEnabled(!mouseKeys_->isBusy());
}

}  // namespace tarrow::manager::plugins
