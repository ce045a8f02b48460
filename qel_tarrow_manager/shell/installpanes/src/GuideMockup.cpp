/*
 * Holds a prepared list of drawing items and paints them into a widget, scaled from the fixed
 * canvas of mockupWidth by mockupHeight. The mockup helpers append text, fill and rule items whose
 * boxes come from the same font measures used when painting. Each item is painted on its own, with
 * its clip removed before the next.
 */
#include "tarrow/manager/installpanes/GuideMockup.h"

#include "tarrow/manager/kit/Drawing.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace tarrow::manager::installpanes {

QColor mockupGrey(qreal level) { return QColor::fromRgbF(level, level, level, 1.0); }

// Text items only, in drawing order.
QStringList MockupScene::texts() const {
  QStringList result;
  for (const auto& item : items) {
    if (item.kind == MockupItem::Kind::text) result << item.text;
  }
  return result;
}

GuideMockup::GuideMockup(MockupScene scene, QWidget* parent) : QWidget(parent), scene_(std::move(scene)) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void GuideMockup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The whole area in the canvas colour: the scaled canvas may end a fraction of a
  // point above the card's frame.
  painter.fillRect(rect(), mockupGrey(0.145));
  // After scaling, everything is in canvas units, and the clip keeps items inside the canvas.
  painter.scale(scale(), scale());
  painter.setClipRect(QRectF(0, 0, mockupWidth, mockupHeight));
  for (const auto& item : scene_.items) {
    // Save and restore keep each item's clip path from reaching the next item.
    painter.save();
    if (item.clip) painter.setClipPath(*item.clip, Qt::IntersectClip);
    switch (item.kind) {
      case MockupItem::Kind::fill: painter.fillPath(item.path, item.color); break;
      case MockupItem::Kind::stroke:
        painter.strokePath(item.path, QPen(item.color, item.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        break;
      case MockupItem::Kind::text:
        painter.setFont(item.font);
        painter.setPen(item.color);
        // TextDontClip lets a string that measures wider than its box still draw whole.
        painter.drawText(item.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                         item.text);
        break;
    }
    painter.restore();
  }
}

namespace mockup {

// Example: pixelSize 10 gives 12.2, rounded up to 13; a font without a pixel size gets 12.
qreal lineHeight(const QFont& font) { return std::ceil(font.pixelSize() > 0 ? font.pixelSize() * 1.22 : 12); }

qreal textWidth(const QFont& font, const QString& text) { return QFontMetricsF(font).horizontalAdvance(text); }

QFont font(qreal size, QFont::Weight weight) {
  return kit::kitFont(size, weight);
}

void text(MockupScene& scene, QPointF topLeft, const QString& text, const QFont& font, const QColor& color) {
  MockupItem item;
  item.kind = MockupItem::Kind::text;
  item.rect = QRectF(topLeft, QSizeF(textWidth(font, text), lineHeight(font)));
  item.text = text;
  item.font = font;
  item.color = color;
  scene.items.push_back(std::move(item));
}

void fill(MockupScene& scene, const QPainterPath& path, const QColor& color) {
  MockupItem item;
  item.kind = MockupItem::Kind::fill;
  item.path = path;
  item.color = color;
  scene.items.push_back(std::move(item));
}

void rule(MockupScene& scene, qreal x, qreal y, qreal width) {
  QPainterPath path;
  // A one-unit-tall filled rectangle rather than a stroke, so it stays one unit thick at any
  // scale.
  path.addRect(QRectF(x, y, width, 1));
  fill(scene, path, mockupGrey(0.25));
}

}  // namespace mockup

}  // namespace tarrow::manager::installpanes
