/*
 * Draws the plug-in pane from a PluginPaneModel value: a heading with scan counts, the version
 * rows, a hint with a result notice laid over it, and the install and uninstall buttons. build()
 * makes the widgets for one set of layout flags. rebuildRows() refills the list from the listings.
 * sync() pushes ticks, counts, the busy state and the result onto the existing widgets. setModel()
 * picks the cheapest of these that the new model needs. Rows and buttons never change the pane
 * themselves: they call the model's callbacks, and the new state comes back through setModel().
 */
#include "tarrow/manager/plugins/PluginPane.h"

#include "tarrow/manager/installers/PluginActionController.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/Cards.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/kit/VersionViews.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tarrow::manager::plugins {

using namespace kit;

namespace {

// Shared by the hint label and the hint's accessible name; sync() clears and restores that name.
const QString kHintText = QStringLiteral("安装完成后，重启 Houdini，在插件中点击 Start，最后启动服务端。");

// The card around the pane's blocks; without chrome when embedded in the guided setup.
class PaneCard : public QWidget {
 public:
  PaneCard(bool chrome, QWidget* parent) : QWidget(parent), chrome_(chrome) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    // An embedded pane paints nothing here, so its blocks sit straight on the parent's background.
    if (chrome_) paintCard(this);
  }

 private:
  bool chrome_;
};

// The 1-point line between two rows.
class RowSeparator : public QWidget {
 public:
  explicit RowSeparator(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::hairline());
  }
};

// The hairline along the list's rounded outline, drawn above the rows.
class ListOutline : public QWidget {
 public:
  // Lets clicks pass through the outline to the rows beneath it.
  explicit ListOutline(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel stroke on pixel centres, so it is not blurred across
    // two pixels.
    strokeHairline(painter, continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8),
                   Palette::hairline());
  }
};

// The hint (info glyph and wrapping text, at least 48 high) with the result notice
// laid over the same area.
class HintArea : public QWidget {
 public:
  // The notice layer is made after the hint and raised, so a result covers the hint's area.
  HintArea(NoticeClock& clock, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    hint_ = new QWidget(this);
    icon_ = new ChromeIcon(ChromeGlyph::info, 12, hint_);
    icon_->setColor(Palette::textSecondary());
    text_ = new TextLabel(kHintText, kitFont(10), &Palette::textSecondary, hint_);
    text_->setWrapping(true);
    hint_->setAccessibleName(kHintText);
    notice_ = new CardNoticeLayer(clock, this);
    notice_->raise();
  }
  QWidget* hint() const { return hint_; }
  CardNoticeLayer* notice() const { return notice_; }

  bool hasHeightForWidth() const override { return true; }
  // The icon takes 12 and the gap 7. For example, at width 300 the text wraps at 281, and the
  // result is that text height but never below 48.
  int heightForWidth(int width) const override {
    return std::max(kMinimumHeight, text_->heightForWidth(std::max(1, width - 12 - kSpacing)));
  }
  QSize sizeHint() const override {
    QSize text = text_->sizeHint();
    // The preferred width keeps the text on one line; the height is computed for that width.
    return {12 + kSpacing + text.width(), heightForWidth(12 + kSpacing + text.width())};
  }
  QSize minimumSizeHint() const override { return {0, kMinimumHeight}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    hint_->setGeometry(rect());
    const int textWidth = std::max(1, width() - 12 - kSpacing);
    // The text is capped at the widget's height and centred vertically; the icon is centred the
    // same way.
    const int textHeight = std::min(height(), text_->heightForWidth(textWidth));
    icon_->setGeometry(0, (height() - 12) / 2, 12, 12);
    text_->setGeometry(12 + kSpacing, (height() - textHeight) / 2, textWidth, textHeight);
    notice_->setGeometry(rect());
  }
  // The appearance may have changed since the last paint.
  void paintEvent(QPaintEvent*) override { icon_->setColor(Palette::textSecondary()); }

 private:
  static constexpr int kMinimumHeight = 48;
  static constexpr int kSpacing = 7;
  QWidget* hint_;
  ChromeIcon* icon_;
  TextLabel* text_;
  CardNoticeLayer* notice_;
};

}  // namespace

// The rows or the empty-scan message, clipped to radius 8 with a hairline outline;
// scrolling when the pane fills a window.
class VersionListFrame : public QWidget {
 public:
  // A scrolling frame expands in both directions. Otherwise its height is fixed to what its
  // content asks for.
  VersionListFrame(bool scrolls, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (scrolls) {
      scroll_ = new QScrollArea(this);
      scroll_->setWidgetResizable(true);
      scroll_->setFrameShape(QFrame::NoFrame);
      scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      // Transparent viewport and area, so the frame's own card fill shows behind the rows.
      scroll_->viewport()->setAutoFillBackground(false);
      scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
      layout->addWidget(scroll_);
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    } else {
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Made last and raised again after every content change, so it is always drawn above the rows.
    outline_ = new ListOutline(this);
  }
  QScrollArea* scroll() const { return scroll_; }

  // Puts `content` in place of what was shown; the old content goes once control
  // returns to the event loop (a row may be the sender of the change).
  void setContent(QWidget* content) {
    if (scroll_ != nullptr) {
      if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
      scroll_->setWidget(content);
      // The scroll area makes its widget opaque; the frame paints the card colour.
      content->setAutoFillBackground(false);
    } else {
      if (content_ != nullptr) {
        // Removed from the layout and hidden at once, so it neither shows nor takes space before
        // its deferred deletion.
        layout()->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
      }
      layout()->addWidget(content);
    }
    content_ = content;
    // Content added after the outline would stack above it, so the outline is raised again.
    outline_->raise();
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The mask is whole pixels; a little wider than the outline so that it never
    // cuts into the outline's anti-aliased corners.
    setMask(QRegion(continuousRoundedRect(QRectF(rect()).adjusted(-0.5, -0.5, 0.5, 0.5), 8.5)
                        .toFillPolygon()
                        .toPolygon()));
    // The outline covers the whole frame; the mask above reaches half a pixel further out with
    // radius 8.5 against the outline's 8.
    outline_->setGeometry(rect());
    outline_->raise();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::cardBackground());
  }

 private:
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  ListOutline* outline_;
};

PluginPane::PluginPane(PluginPaneModel model, NoticeClock& clock, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), clock_(clock) {
  build();
}

PluginPane::~PluginPane() = default;

void PluginPane::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(10);
  const bool embedded = model_.embedded;
  const bool scrolls = model_.scrollsVersions;
  // The section label appears only when neither flag hides it; embedded wins over a false
  // hidesSectionLabel.
  if (!model_.hidesSectionLabel && !embedded) {
    sectionLabel_ = new SectionLabel(QStringLiteral("插件"), this);
    outer->addWidget(sectionLabel_);
  }
  card_ = new PaneCard(!embedded, this);
  // Stretch factor 1 when scrolling lets the card take the spare height. Otherwise the stretch
  // below takes it.
  outer->addWidget(card_, scrolls ? 1 : 0);
  // A pane at its natural height leaves what it is offered beyond that empty below.
  if (!scrolls) outer->addStretch(1);

  auto* column = new QVBoxLayout(card_);
  // 17 around the blocks; the card's lower edge also carries the 2-point shadow.
  if (embedded) column->setContentsMargins(0, 0, 0, 0);
  else column->setContentsMargins(17, 17, 17, 17 + 2);
  column->setSpacing(0);

  auto* headingRow = new QHBoxLayout;
  headingRow->setSpacing(12);
  if (!embedded) {
    heading_ = new BlockHeading(ChromeGlyph::package, QStringLiteral("qel-agent 插件"),
                                QStringLiteral("为已有的 Houdini 版本写入插件配置"), false, card_);
    headingRow->addWidget(heading_, 0, Qt::AlignVCenter);
    headingRow->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  }
  // The counts label shows the same summary that sync() rewrites from scanSummary().
  counts_ = static_cast<TextLabel*>(makeScanCounts(model_.scannedCount, model_.installedCount,
                                                   model_.unrecognizedCount, card_));
  // Without a heading in an embedded pane, the counts label widens to fill the row.
  counts_->setSizePolicy(embedded ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
  headingRow->addWidget(counts_, 0, Qt::AlignVCenter);
  column->addLayout(headingRow);
  column->addSpacing(14);

  list_ = new VersionListFrame(scrolls, card_);
  scroll_ = list_->scroll();
  column->addWidget(list_, scrolls ? 1 : 0);
  column->addSpacing(13);

  // The pane keeps only the hint and the notice layer; the area itself is owned by the card.
  auto* hintArea = new HintArea(clock_, card_);
  hint_ = hintArea->hint();
  notice_ = hintArea->notice();
  column->addWidget(hintArea);
  column->addSpacing(13);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(7);
  // The will-line takes the free width to the left of the two buttons.
  willLine_ = new WillLine(model_.installCount, model_.uninstallCount, card_);
  actions->addWidget(willLine_, 1, Qt::AlignVCenter);
  uninstall_ = new ChromeButton(ChromeButtonKind::danger, false, false, card_);
  uninstall_->setLabel(std::nullopt, QStringLiteral("卸载插件"));
  actions->addWidget(uninstall_, 0, Qt::AlignVCenter);
  install_ = new ChromeButton(ChromeButtonKind::primary, false, false, card_);
  install_->setLabel(ChromeGlyph::download, QStringLiteral("安装插件"), 13);
  actions->addWidget(install_, 0, Qt::AlignVCenter);
  column->addLayout(actions);

  // The current model's operations, looked up at the click: the model may have been
  // replaced since the buttons were made.
  connect(install_, &QAbstractButton::clicked, this, [this] {
    if (model_.onInstall) model_.onInstall();
  });
  connect(uninstall_, &QAbstractButton::clicked, this, [this] {
    if (model_.onUninstall) model_.onUninstall();
  });

  // The rows come first because sync() walks rows_ to set ticks and enabled states.
  rebuildRows();
  sync();
}

void PluginPane::rebuildRows() {
  // Only the pointer lists are cleared here; the old widgets go when setContent replaces them.
  rows_.clear();
  rowNames_.clear();
  emptyScan_ = nullptr;
  // An empty scan shows a placeholder and leaves rows_ empty, so sync() and row() find no rows.
  if (model_.listings.empty()) {
    emptyScan_ = makeEmptyScan();
    list_->setContent(emptyScan_);
    return;
  }
  rowsHolder_ = new QWidget;
  auto* stack = new QVBoxLayout(rowsHolder_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  for (const auto& listing : model_.listings) {
    // A separator goes before every row but the first: 4 listings give 3 separators.
    if (!rows_.empty()) stack->addWidget(new RowSeparator(rowsHolder_));
    // A copy of the name, so the toggle lambda does not point into model_.listings, which
    // setModel() replaces.
    const std::string name = listing.versionName;
    auto* row = new VersionRow(QString::fromStdString(name), QString::fromStdString(listing.pointerURL.string()),
                               listing.status, model_.selectedVersions.count(name) != 0, !model_.isBusy,
                               [this, name](bool isOn) {
                                 if (model_.onToggle) model_.onToggle(name, isOn);
                               },
                               rowsHolder_);
    stack->addWidget(row);
    rows_.push_back(row);
    rowNames_.push_back(name);
  }
  // Only in a scroll area: the stretch keeps the rows at the top of a taller viewport.
  if (scroll_ != nullptr) stack->addStretch(1);
  list_->setContent(rowsHolder_);
}

void PluginPane::setModel(PluginPaneModel model) {
  // Only these three flags change which widgets build() makes.
  const bool sameLayout = model.hidesSectionLabel == model_.hidesSectionLabel &&
                          model.scrollsVersions == model_.scrollsVersions && model.embedded == model_.embedded;
  // Listings are compared by value; equal listings keep the existing rows.
  const bool sameListings = model.listings == model_.listings;
  model_ = std::move(model);
  if (!sameLayout) {
    // A different arrangement: start again from nothing.
    for (QObject* child : children()) {
      // Layouts and other non-widget children are skipped. Widgets are hidden now and deleted
      // later, as in setContent.
      if (!child->isWidgetType()) continue;
      static_cast<QWidget*>(child)->hide();
      child->deleteLater();
    }
    // A widget takes only one layout, so the old one is deleted before build() installs a new one.
    delete layout();
    // These widgets exist only under some flags, so they are cleared for build() to set again when
    // needed.
    sectionLabel_ = heading_ = nullptr;
    scroll_ = nullptr;
    build();
    return;
  }
  // With unchanged listings the same rows stay, and sync() only updates their ticks and states.
  if (!sameListings) rebuildRows();
  sync();
}

void PluginPane::sync() {
  counts_->setText(PluginActionController::scanSummary(model_.scannedCount, model_.installedCount,
                                                       model_.unrecognizedCount));
  for (size_t index = 0; index < rows_.size(); ++index) {
    // rows_ and rowNames_ are filled together, so an index names the same version in both.
    rows_[index]->setOn(model_.selectedVersions.count(rowNames_[index]) != 0);
    rows_[index]->checkbox()->setEnabled(!model_.isBusy);
  }
  // The notice shows whenever a result is present, even an empty one. Its close control calls the
  // model's dismiss callback.
  if (model_.resultMessage) {
    notice_->setNotice(CardNoticeContent{*model_.resultMessage,
                                         model_.resultIsWarning ? InlineNoticeTone::warn : InlineNoticeTone::ok,
                                         std::nullopt,
                                         {},
                                         [this] {
                                           if (model_.onDismissResult) model_.onDismissResult();
                                         }});
  } else {
    notice_->setNotice(std::nullopt);
  }
  // Under a result the hint is neither announced nor clickable.
  const bool covered = model_.resultMessage.has_value() && !model_.resultMessage->isEmpty();
  hint_->setAttribute(Qt::WA_TransparentForMouseEvents, covered);
  hint_->setAccessibleName(covered ? QString() : kHintText);
  willLine_->setCounts(model_.installCount, model_.uninstallCount);
  install_->setEnabled(!model_.isBusy);
  uninstall_->setEnabled(!model_.isBusy);
}

QString PluginPane::scanCountsText() const { return counts_->text(); }

// A linear search by version name; it returns nullptr for an unknown name and for an empty scan.
VersionRow* PluginPane::row(const std::string& versionName) const {
  for (size_t index = 0; index < rows_.size(); ++index) {
    if (rowNames_[index] == versionName) return rows_[index];
  }
  return nullptr;
}

}  // namespace tarrow::manager::plugins
