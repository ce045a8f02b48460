/*
 * Draws a fixed 14 x 14 checkbox from shownOn_, the state its owner sets through setShownOn,
 * rather than from the button's own checked state.
 */
#include "tarrow/manager/kit/CheckBox.h"

#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Palette.h"

#include <QPainter>

namespace tarrow::manager::kit {

CheckBox::CheckBox(QWidget* parent) : QAbstractButton(parent) { setFixedSize(14, 14); }

void CheckBox::setShownOn(bool on) {
  // An unchanged state skips the repaint.
  if (shownOn_ == on) return;
  shownOn_ = on;
  update();
}

void CheckBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A disabled box is drawn at half opacity.
  if (!isEnabled()) painter.setOpacity(0.5);
  // The half-pixel inset keeps the 13-point box's hairline on the pixel grid inside the 14 x 14
  // widget.
  QRectF box(0.5, 0.5, 13, 13);
  QPainterPath shape = continuousRoundedRect(box, 3.5);
  if (shownOn_) {
    painter.fillPath(shape, Palette::accentText());
    QPainterPath tick;
    tick.moveTo(3.5, 7.2);
    tick.lineTo(6, 9.6);
    tick.lineTo(10.6, 4.4);
    painter.strokePath(tick, QPen(Palette::cardBackground(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  } else {
    painter.fillPath(shape, Palette::cardBackground());
    strokeHairline(painter, shape, Palette::buttonStroke());
  }
}

}  // namespace tarrow::manager::kit
