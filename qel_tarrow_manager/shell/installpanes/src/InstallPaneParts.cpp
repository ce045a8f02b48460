/*
 * Shared building blocks for the install panes. buildPaneSkeleton lays out the optional section
 * label, a card with counts, an empty list slot, the hint and two buttons, and hands back the
 * widgets a pane must update. VersionListFrame holds whatever content it is given, directly or in
 * a scroll area, clipped to a rounded shape with a border kept above the rows. NoticeHint lays a
 * notice layer over a fixed hint text. stackWithHairlines stacks version rows with separators.
 */
#include "tarrow/manager/installpanes/InstallPaneParts.h"

#include "tarrow/manager/ServerRuntime.h"
#include "tarrow/manager/kit/Cards.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarrow::manager::installpanes {

using kit::Palette;

// Numbers go in as scanned, installed, then unrecognized, between fixed words.
QString scanCountsText(qint64 scanned, qint64 installed, qint64 unrecognized) {
  return QStringLiteral("检测到 ") + QString::number(scanned) + QStringLiteral(" 个版本 · 已安装 ") +
         QString::number(installed) + QStringLiteral(" 个 · 未识别 ") + QString::number(unrecognized) +
         QStringLiteral(" 个");
}

// Embedded cards have no margins and paint nothing, so they blend into their host.
PaneCard::PaneCard(bool embedded, QWidget* parent) : QWidget(parent), embedded_(embedded) {
  column_ = new QVBoxLayout(this);
  // Two more points below for the card shadow, which is drawn inside the widget.
  column_->setContentsMargins(embedded ? QMargins() : QMargins(17, 17, 17, 19));
  column_->setSpacing(0);
}

void PaneCard::paintEvent(QPaintEvent*) {
  if (!embedded_) kit::paintCard(this);
}

NoticeHint::NoticeHint(QString hint, kit::NoticeClock& clock, QWidget* parent) : QWidget(parent) {
  setMinimumHeight(minimumHintHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(7);
  icon_ = new kit::ChromeIcon(kit::ChromeGlyph::info, 12, this);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  hint_ = new kit::TextLabel(std::move(hint), kit::kitFont(10), &Palette::textSecondary, this);
  hint_->setWrapping(true);
  hint_->setAccessibleName(hint_->text());
  row->addWidget(hint_, 1, Qt::AlignVCenter);
  layer_ = new kit::CardNoticeLayer(clock, this);
}

void NoticeHint::setNotice(const std::optional<QString>& text, bool isWarning, std::function<void()> onDismiss) {
  if (text) {
    layer_->setNotice(kit::CardNoticeContent{*text, isWarning ? kit::InlineNoticeTone::warn : kit::InlineNoticeTone::ok,
                                             std::nullopt, {}, std::move(onDismiss)});
  } else {
    layer_->setNotice(std::nullopt);
  }
  // While a notice shows it covers the hint: the text and icon let clicks pass to the layer, and
  // the hint's accessible name is cleared so covered text is not announced; both come back when
  // the notice goes.
  bool covered = text.has_value();
  hint_->setAttribute(Qt::WA_TransparentForMouseEvents, covered);
  icon_->setAttribute(Qt::WA_TransparentForMouseEvents, covered);
  hint_->setAccessibleName(covered ? QString() : hint_->text());
  // Geometry is set and the layer raised on every call, so it covers the whole hint and stays
  // above the hint's own children.
  layer_->setGeometry(rect());
  layer_->raise();
}

void NoticeHint::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layer_->setGeometry(rect());
}

// Sets the icon colour from the palette on every paint.
void NoticeHint::paintEvent(QPaintEvent*) { icon_->setColor(Palette::textSecondary()); }

namespace {
// The list's border, drawn over the rows so that they cannot paint across it.
class ListBorder : public QWidget {
 public:
  explicit ListBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-point inset puts the 1-point line on pixel centres, and radius 7.5 keeps it inside
    // the frame's 8-point mask.
    kit::strokeHairline(painter, kit::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5),
                        Palette::hairline());
  }
};

class Hairline : public QWidget {
 public:
  explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::hairline()); }
};
}  // namespace

VersionListFrame::VersionListFrame(bool scrolls, QWidget* parent) : QWidget(parent), scrolls_(scrolls) {
  // Scrolling frames grow vertically; others keep their preferred height.
  setSizePolicy(QSizePolicy::Expanding, scrolls ? QSizePolicy::Expanding : QSizePolicy::Preferred);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  if (scrolls_) {
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    layout_->addWidget(scroll_);
  }
  // Created last and found again by object name in setContent and clip; it is in no layout, so
  // clip sizes it.
  auto* border = new ListBorder(this);
  border->setObjectName(QStringLiteral("listBorder"));
}

void VersionListFrame::setContent(QWidget* content) {
  if (scrolls_) {
    // The scroll area deletes the content it held.
    scroll_->setWidget(content);
  } else {
    // On the first call there is nothing to remove.
    if (content_ != nullptr) {
      layout_->removeWidget(content_);
      delete content_;
    }
    layout_->addWidget(content);
  }
  content_ = content;
  content->setAutoFillBackground(false);
  // Raised again because newly added content stacks above it.
  if (auto* border = findChild<QWidget*>(QStringLiteral("listBorder"), Qt::FindDirectChildrenOnly)) border->raise();
}

void VersionListFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::cardBackground());
}

void VersionListFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  clip();
}

void VersionListFrame::clip() {
  // The mask cuts rows off at the rounded corners and is recomputed on each resize.
  setMask(QRegion(kit::continuousRoundedRect(QRectF(rect()), 8).toFillPolygon().toPolygon()));
  if (auto* border = findChild<QWidget*>(QStringLiteral("listBorder"), Qt::FindDirectChildrenOnly)) {
    border->setGeometry(rect());
    border->raise();
  }
}

PaneSkeleton buildPaneSkeleton(QWidget* pane, const PaneTexts& texts, bool showsSectionLabel, bool embedded,
                               bool stretches, QWidget* leading, kit::NoticeClock& clock) {
  PaneSkeleton parts;
  auto* outer = new QVBoxLayout(pane);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(10);
  // Shown only when asked for and not embedded.
  if (showsSectionLabel && !embedded) outer->addWidget(new kit::SectionLabel(texts.sectionLabel, pane));
  auto* card = new PaneCard(embedded, pane);
  outer->addWidget(card, stretches ? 1 : 0);
  // A non-stretching card keeps its natural height at the top, and the stretch takes the rest.
  if (!stretches) outer->addStretch(1);
  QVBoxLayout* column = card->column();

  auto* heading = new QHBoxLayout;
  heading->setSpacing(12);
  parts.counts = new kit::TextLabel(QString(), kit::kitFont(9), &Palette::textSecondary, card);
  // Standalone: title block on the left, counts pushed right; embedded: counts alone, left-aligned
  // and filling the row.
  if (!embedded) {
    heading->addWidget(new kit::BlockHeading(kit::ChromeGlyph::package, texts.title, texts.subtitle, false, card), 0,
                       Qt::AlignVCenter);
    heading->addSpacing(8);
    heading->addStretch(1);
    parts.counts->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    heading->addWidget(parts.counts, 0, Qt::AlignVCenter);
  } else {
    parts.counts->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    heading->addWidget(parts.counts, 1, Qt::AlignVCenter);
  }
  column->addLayout(heading);
  column->addSpacing(14);

  // Left empty for the caller to fill.
  parts.listSlot = new QVBoxLayout;
  parts.listSlot->setContentsMargins(0, 0, 0, 0);
  column->addLayout(parts.listSlot, stretches ? 1 : 0);
  column->addSpacing(13);

  parts.hint = new NoticeHint(texts.hint, clock, card);
  column->addWidget(parts.hint);
  column->addSpacing(13);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(7);
  // A leading widget is reparented into the card and takes the spare width; without one a stretch
  // pushes the buttons right.
  if (leading != nullptr) {
    leading->setParent(card);
    actions->addWidget(leading, 1, Qt::AlignVCenter);
  } else {
    actions->addStretch(1);
  }
  parts.uninstall = new kit::ChromeButton(kit::ChromeButtonKind::danger, false, false, card);
  parts.uninstall->setLabel(std::nullopt, texts.uninstallTitle);
  parts.install = new kit::ChromeButton(kit::ChromeButtonKind::primary, false, false, card);
  parts.install->setLabel(kit::ChromeGlyph::download, texts.installTitle, 13);
  actions->addWidget(parts.uninstall, 0, Qt::AlignVCenter);
  actions->addWidget(parts.install, 0, Qt::AlignVCenter);
  column->addLayout(actions);
  return parts;
}

std::optional<std::string> catalogPayload(const ServerRuntime* server) {
  // Empty when there is no server or its definition has no plugin.
  if (server == nullptr || !server->definition().plugin) return std::nullopt;
  return server->definition().plugin->payload;
}

QWidget* stackWithHairlines(const std::vector<QWidget*>& rows) {
  // The stack has no parent; the caller places it, as VersionListFrame::setContent does.
  auto* stack = new QWidget;
  auto* column = new QVBoxLayout(stack);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (size_t i = 0; i < rows.size(); ++i) {
    // A hairline goes only between rows; the trailing stretch keeps rows packed at the top, and an
    // empty list yields only the stretch.
    if (i > 0) column->addWidget(new Hairline(stack));
    rows[i]->setParent(stack);
    column->addWidget(rows[i]);
  }
  column->addStretch(1);
  return stack;
}

}  // namespace tarrow::manager::installpanes
