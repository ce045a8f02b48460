// The drawn mock-ups of the hosts' screens in the post-install guides: a dark canvas of
// 360 × 128 points, laid out once into a list of shapes and texts, drawn scaled to the
// width the guide card gives it (same factor both ways, from the top-leading corner).
// The colours are fixed: the mock-ups look like the hosts' dark interfaces in either
// appearance. Hidden from accessibility; the card's texts carry the step. Main thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

namespace tarrow::manager::installpanes {

// An sRGB grey of the given white level, opaque.
QColor mockupGrey(qreal level);
// The mock-ups' main and secondary text colours.
inline QColor mockupInk() { return mockupGrey(0.88); }
inline QColor mockupMuted() { return mockupGrey(0.58); }

struct MockupItem {
  enum class Kind { fill, stroke, text };
  Kind kind = Kind::fill;
  QPainterPath path;      // fill and stroke
  qreal lineWidth = 1;    // stroke
  QRectF rect;            // text: its box
  QString text;
  QFont font;
  QColor color;
  std::optional<QPainterPath> clip;
};

struct MockupScene {
  std::vector<MockupItem> items;
  // The texts in drawing order (what a reader of the picture would see).
  QStringList texts() const;
};

// The canvas size every mock-up is laid out in.
inline constexpr qreal mockupWidth = 360;
inline constexpr qreal mockupHeight = 128;

// A widget that draws a scene on the dark canvas, scaled to its width.
class GuideMockup : public QWidget {
  Q_OBJECT
 public:
  explicit GuideMockup(MockupScene scene, QWidget* parent = nullptr);
  const MockupScene& scene() const { return scene_; }
  // The factor the canvas is drawn at for the current width.
  qreal scale() const { return width() / mockupWidth; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MockupScene scene_;
};

// Building blocks of the scenes, in canvas points.
namespace mockup {
// The line height the mock-ups lay text out with (a little above the font size, as
// the hosts' compact panels do).
qreal lineHeight(const QFont& font);
qreal textWidth(const QFont& font, const QString& text);
QFont font(qreal size, QFont::Weight weight = QFont::Normal);
void text(MockupScene& scene, QPointF topLeft, const QString& text, const QFont& font, const QColor& color);
void fill(MockupScene& scene, const QPainterPath& path, const QColor& color);
void rule(MockupScene& scene, qreal x, qreal y, qreal width);
}  // namespace mockup

}  // namespace tarrow::manager::installpanes
