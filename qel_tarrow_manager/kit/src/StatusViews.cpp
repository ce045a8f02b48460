/*
 * Sizes and paints small status widgets: rounded pills with an optional leading dot, a row of
 * titled pills laid out stacked or side by side with dividers, and a round status dot with a
 * coloured glow. pillColors picks the colours and whether a dot is shown. pillSize and drawPill
 * both read it with the same constants, so the measured width and the painted dot agree.
 * StatusPill and StatusPillsRow measure through these same functions in sizeHint and paintEvent.
 * They call updateGeometry when their content changes, so layouts ask for the new size.
 */
#include "tarrow/manager/kit/StatusViews.h"

#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Palette.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace tarrow::manager::kit {

namespace {
// Inner padding of a pill on each side, horizontally and vertically, in points.
constexpr qreal kPillPadX = 7;
constexpr qreal kPillPadY = 3;
// Dot diameter and the gap after it: a dotted pill is 4 + 5 = 9 wider than the same text without a
// dot.
constexpr qreal kPillDot = 4;
constexpr qreal kPillDotGap = 5;
// Between a title and its pill the row keeps at least kRowSpacing + kMinimumGap + kRowSpacing =
// 24.
constexpr qreal kRowSpacing = 8;
constexpr qreal kMinimumGap = 8;
// Vertical gap between stacked rows, and the space on each side of an inline divider.
constexpr qreal kStackedSpacing = 9;
constexpr qreal kInlineSpacing = 18;

QFont pillFont() { return kitFont(10, QFont::Medium); }
QFont titleFont() { return kitFont(11); }
// Rounds both sides up, so an integer hint never cuts off a fractional measured size.
QSize ceilSize(QSizeF size) {
  return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}
}  // namespace

// Run and ok share the accent colours. Only run adds the dot, which is painted in the text colour.
PillColors pillColors(StatusPillKind kind) {
  switch (kind) {
    case StatusPillKind::off: return {Palette::pillOffText(), Palette::pillOffFill(), false};
    case StatusPillKind::run: return {Palette::accentText(), Palette::accentFill(), true};
    case StatusPillKind::ok: return {Palette::accentText(), Palette::accentFill(), false};
    case StatusPillKind::skip: return {Palette::pillSkipText(), Palette::pillSkipFill(), false};
  }
  // Reached only for a value outside the listed kinds, which then gets the off look.
  return {Palette::pillOffText(), Palette::pillOffFill(), false};
}

// Width is the text advance plus padding on both sides, plus 9 for a dot. Height is one font line
// plus vertical padding. Both are rounded up: a 30-point advance gives a run pill ceil(30 + 14 +
// 9) = 53 wide.
QSizeF pillSize(const QString& text, StatusPillKind kind) {
  QFontMetricsF metrics(pillFont());
  qreal width = metrics.horizontalAdvance(text) + 2 * kPillPadX;
  if (pillColors(kind).dot) width += kPillDot + kPillDotGap;
  return {std::ceil(width), std::ceil(metrics.height() + 2 * kPillPadY)};
}

// save and restore around the drawing keep the caller's font, pen and render hints intact after
// the pill is drawn.
void drawPill(QPainter& painter, const QRectF& rect, const QString& text, StatusPillKind kind) {
  PillColors colors = pillColors(kind);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The whole rect is filled as a continuous rounded shape of radius 5.
  painter.fillPath(continuousRoundedRect(rect, 5), colors.fill);
  qreal x = rect.x() + kPillPadX;
  // The dot is centred vertically, and the text origin then moves right past the dot and its gap.
  if (colors.dot) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.text);
    painter.drawEllipse(QRectF(x, rect.center().y() - kPillDot / 2, kPillDot, kPillDot));
    x += kPillDot + kPillDotGap;
  }
  painter.setFont(pillFont());
  painter.setPen(colors.text);
  // The text box runs from the current x to the right edge and is centred vertically within the
  // pill's height.
  painter.drawText(QRectF(x, rect.y(), rect.right() - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
  painter.restore();
}

StatusPill::StatusPill(QString text, StatusPillKind kind, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), kind_(kind) {
  // Fixed both ways, so the widget is exactly its size hint.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusPill::setPill(const QString& text, StatusPillKind kind) {
  // An unchanged text and kind cause no relayout. Otherwise updateGeometry is needed because the
  // width depends on both.
  if (text_ == text && kind_ == kind) return;
  text_ = text;
  kind_ = kind;
  updateGeometry();
  update();
}

QSize StatusPill::sizeHint() const { return ceilSize(pillSize(text_, kind_)); }

// Paints at the pill's own size from the top left; the pill is not stretched to the widget rect.
void StatusPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawPill(painter, QRectF(QPointF(0, 0), pillSize(text_, kind_)), text_, kind_);
}

StatusPillsRow::StatusPillsRow(std::vector<StatusPillItem> items, StatusPillsLayout layout, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), layout_(layout) {
  // Takes whatever width is offered, but its height stays fixed.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StatusPillsRow::setItems(std::vector<StatusPillItem> items) {
  if (items_ == items) return;
  items_ = std::move(items);
  updateGeometry();
  update();
}

// Computes title, pill and divider rects for a given width. sizeHint asks at 0 to get the natural
// width, and paintEvent asks at the real width. The returned size is never narrower than the
// natural width.
StatusPillsRow::Geometry StatusPillsRow::geometry(qreal width) const {
  Geometry g;
  // With no items the Geometry stays empty, so paintEvent draws nothing.
  if (items_.empty()) return g;
  QFontMetricsF titleMetrics(titleFont());
  std::vector<QSizeF> pills;
  std::vector<qreal> titleWidths;
  qreal rowHeight = 0;
  qreal naturalWidth = 0;
  for (const auto& item : items_) {
    pills.push_back(pillSize(item.value, item.kind));
    titleWidths.push_back(std::ceil(titleMetrics.horizontalAdvance(item.title)));
    // rowHeight is the tallest pill or title line over all items. Only the inline layout uses it.
    rowHeight = std::max({rowHeight, pills.back().height(), titleMetrics.height()});
  }
  if (layout_ == StatusPillsLayout::stacked) {
    qreal y = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      // Each stacked row is as tall as its own pill or title line. The pill is centred vertically
      // in the row and flush with the right edge.
      qreal h = std::max(pills[i].height(), titleMetrics.height());
      g.titles.push_back(QRectF(0, y, titleWidths[i], h));
      g.pills.push_back(QRectF(QPointF(width - pills[i].width(), y + (h - pills[i].height()) / 2), pills[i]));
      // The natural width is the widest row, with the 24-point least gap between title and pill.
      naturalWidth = std::max(naturalWidth, titleWidths[i] + kRowSpacing + kMinimumGap + kRowSpacing + pills[i].width());
      y += h + kStackedSpacing;
    }
    // The last row adds no trailing gap, hence the subtraction.
    g.size = {std::max(width, naturalWidth), y - kStackedSpacing};
    return g;
  }
  // Inline: the rows share the width; a 1-point divider before every row but the first.
  qreal count = static_cast<qreal>(items_.size());
  // Each divider takes 1 + 2 × 18 = 37, and the rest is shared equally. At 600 wide with three
  // items, rowWidth = (600 − 74) / 3 ≈ 175.33, and the second row's title starts at 175.33 + 37 =
  // 212.33.
  qreal dividers = count - 1;
  qreal rowWidth = (width - dividers * (1 + 2 * kInlineSpacing)) / count;
  qreal x = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) {
      x += kInlineSpacing;
      g.dividers.push_back(QRectF(x, 0, 1, rowHeight));
      x += 1 + kInlineSpacing;
    }
    g.titles.push_back(QRectF(x, 0, titleWidths[i], rowHeight));
    // The pill sits at the row's trailing edge unless that would come within 24 of the title. At
    // width 0 rowWidth is negative, so the title-based position wins.
    qreal pillX = std::max(x + titleWidths[i] + kRowSpacing + kMinimumGap + kRowSpacing, x + rowWidth - pills[i].width());
    g.pills.push_back(QRectF(QPointF(pillX, (rowHeight - pills[i].height()) / 2), pills[i]));
    // Each row's natural width is its title, the 24-point gap and its pill. The dividers are added
    // after the loop.
    naturalWidth += titleWidths[i] + 2 * kRowSpacing + kMinimumGap + pills[i].width();
    x += rowWidth;
  }
  naturalWidth += dividers * (1 + 2 * kInlineSpacing);
  g.size = {std::max(width, naturalWidth), rowHeight};
  return g;
}

QSize StatusPillsRow::sizeHint() const {
  // Measured at width 0, so the hint is the natural width: rows packed with the least gaps.
  Geometry g = geometry(0);
  return ceilSize(g.size);
}

void StatusPillsRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Geometry g = geometry(width());
  // The font is set once because drawPill restores the painter after each pill, leaving the title
  // font in effect.
  painter.setFont(titleFont());
  for (size_t i = 0; i < items_.size(); ++i) {
    painter.setPen(Palette::textSecondary());
    painter.drawText(g.titles[i], Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, items_[i].title);
    drawPill(painter, g.pills[i], items_[i].value, items_[i].kind);
  }
  // Dividers are drawn after all the rows.
  for (const QRectF& divider : g.dividers) painter.fillRect(divider, Palette::hairline());
}

StatusDot::StatusDot(StatusDotKind kind, qreal diameter, QWidget* parent)
    : QWidget(parent), kind_(kind), diameter_(diameter) {
  // Room for the glow around the dot.
  int side = static_cast<int>(std::ceil(diameter + 2 * glowRadius(diameter)));
  // Diameter 6 has glow 3 and side ceil(6 + 6) = 12. Diameter 5 has glow 2 and side 9.
  setFixedSize(side, side);
}

// Only a repaint follows, because the widget's size does not depend on the kind.
void StatusDot::setKind(StatusDotKind kind) {
  if (kind_ == kind) return;
  kind_ = kind;
  update();
}

// Exactly 6 gets a glow of 3; every other diameter gets 2.
qreal StatusDot::glowRadius(qreal diameter) { return diameter == 6 ? 3 : 2; }

QColor StatusDot::fill(StatusDotKind kind) {
  switch (kind) {
    case StatusDotKind::off: return Palette::dotOff();
    case StatusDotKind::on: return Palette::statusGreen();
    case StatusDotKind::warn: return Palette::statusAmber();
  }
  return Palette::dotOff();
}

QColor StatusDot::glow(StatusDotKind kind) {
  switch (kind) {
    // The off kind has a transparent glow, so it shows only the fill.
    case StatusDotKind::off: return Qt::transparent;
    case StatusDotKind::on: return Palette::statusGreenHalo();
    case StatusDotKind::warn: return Palette::statusAmberHalo();
  }
  return Qt::transparent;
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The dot is centred in the widget, leaving the glow margin free on every side.
  QRectF dot(QPointF(width() / 2.0 - diameter_ / 2, height() / 2.0 - diameter_ / 2), QSizeF(diameter_, diameter_));
  QPainterPath circle;
  circle.addEllipse(dot);
  // With a zero offset the glow spreads evenly around the circle. The fill is painted over it
  // afterwards.
  drawSoftShadow(painter, circle, glow(kind_), glowRadius(diameter_), QPointF(0, 0));
  painter.fillPath(circle, fill(kind_));
}

}  // namespace tarrow::manager::kit
