/*
 * Paints a text label with a stored font and a colour function that is called at each paint, so
 * the colour is whatever that function returns at that moment. The label draws either one line,
 * elided when an elide mode is set, or word-wrapped text. Wrapping turns on height-for-width.
 * heightForWidth, sizeHint and resizeEvent then work together so that a layout gets the height for
 * the label's current width.
 */
#include "tarrow/manager/kit/TextLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <cmath>

namespace tarrow::manager::kit {

TextLabel::TextLabel(QString text, QFont font, ColorFunction color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(color) {
  // The height is fixed by default, and the width follows the text.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The accessible name follows the text here and in setText.
  setAccessibleName(text_);
}

void TextLabel::setText(const QString& text) {
  if (text_ == text) return;
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

void TextLabel::setColorFunction(ColorFunction color) {
  color_ = color;
  update();
}

void TextLabel::setWrapping(bool wraps) {
  wraps_ = wraps;
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(wraps);
  // Wrapping text expands horizontally, since its height comes from whatever width it gets.
  if (wraps) policy.setHorizontalPolicy(QSizePolicy::Expanding);
  setSizePolicy(policy);
  updateGeometry();
}

void TextLabel::setElideMode(Qt::TextElideMode mode) {
  elide_ = mode;
  update();
}

void TextLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QSize TextLabel::sizeHint() const {
  QFontMetricsF metrics(font_);
  if (wraps_) {
    // Before the label has a width, the hint is measured at 240.
    int width = this->width() > 0 ? this->width() : 240;
    return {width, heightForWidth(width)};
  }
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))), static_cast<int>(std::ceil(metrics.height()))};
}

QSize TextLabel::minimumSizeHint() const {
  QFontMetricsF metrics(font_);
  int height = static_cast<int>(std::ceil(metrics.height()));
  // A wrapping or eliding label may shrink to width 0 but keeps one line's height.
  if (wraps_ || elide_ != Qt::ElideNone) return {0, height};
  return sizeHint();
}

int TextLabel::heightForWidth(int width) const {
  QFontMetricsF metrics(font_);
  QMargins margins = contentsMargins();
  // The inner width is at least 1, so a tiny width still measures. The 100000-tall box leaves the
  // height unbounded.
  int inner = std::max(1, width - margins.left() - margins.right());
  QRectF bounds = metrics.boundingRect(QRectF(0, 0, inner, 100000), Qt::TextWordWrap | int(alignment_), text_);
  // The result is never less than one line, so empty text still gets a line's height. The vertical
  // margins are added on top.
  return std::max(static_cast<int>(std::ceil(bounds.height())), static_cast<int>(std::ceil(metrics.height()))) +
         margins.top() + margins.bottom();
}

void TextLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A layout bounds a fixed-height widget by its size hint, which for a wrapping text
  // is the height at the width it had when last asked: at a new width the hint must be
  // asked again, or a text that now needs one more line is cut to the old height.
  if (wraps_ && event->size().width() != event->oldSize().width()) updateGeometry();
}

void TextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font_);
  painter.setPen(color_());
  if (wraps_) {
    painter.drawText(contentsRect(), Qt::TextWordWrap | int(alignment_), text_);
    return;
  }
  QFontMetricsF metrics(font_);
  // Eliding fits the text to the contents width, for example replacing the middle of a long path
  // with an ellipsis.
  QString shown = elide_ == Qt::ElideNone ? text_ : metrics.elidedText(text_, elide_, contentsRect().width());
  painter.drawText(contentsRect(), int(alignment_) | Qt::TextSingleLine, shown);
}

}  // namespace tarrow::manager::kit
