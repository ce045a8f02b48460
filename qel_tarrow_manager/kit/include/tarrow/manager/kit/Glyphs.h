// The manager's small interface icons, by name, drawn from our own vector outlines:
// twenty-two symbol glyphs plus the two host outlines (Houdini's spiral, Blender's arc
// and strokes). Icons carry no colour of their own: the caller passes the colour of
// the surroundings. Pure functions and a tiny widget; main thread for the widget.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QPainter;

namespace tarrow::manager::kit {

enum class ChromeGlyph {
  server, houdini, blender, play, stop, refresh, panel, power, chevron, more, package, download, trash,
  skill, copy, link, info, laptop, mouse, close, cursor, shield, terminal, folder
};

const std::vector<ChromeGlyph>& allChromeGlyphs();
QString rawValue(ChromeGlyph glyph);
// The glyph whose name equals `raw` exactly ("houdini", never "Houdini").
std::optional<ChromeGlyph> chromeGlyphFromRaw(const QString& raw);
// The symbol each non-host glyph stands for ("server.rack", ...); none for the hosts.
std::optional<QString> sfSymbolName(ChromeGlyph glyph);

// Host outlines for a rectangle, on a 24-unit grid (unit = the shorter side / 24).
QPainterPath houdiniShape(const QRectF& rect);
QPainterPath blenderShape(const QRectF& rect);

// How a glyph of `size` is drawn: the host outlines with max(size × 1.7 / 24, 1.2);
// a symbol at the symbol size size × 0.86 (medium weight) with a stroke of
// max(symbolSize × 0.09, 1).
qreal iconLineWidth(ChromeGlyph glyph, qreal size);
qreal symbolSize(qreal size);

// The outline of a glyph in a square of `size` at `origin`: strokes (drawn with the
// line width) and fills (filled). Exposed so that tests can measure them.
struct GlyphOutline {
  QPainterPath stroked;
  QPainterPath filled;
};
GlyphOutline glyphOutline(ChromeGlyph glyph, qreal size, QPointF origin = {});

// Draws the glyph in the `size` × `size` square at `origin` in `color`.
void drawChromeIcon(QPainter& painter, ChromeGlyph glyph, qreal size, QPointF origin, const QColor& color);

// A glyph as a widget of exactly size × size, in the colour its owner sets.
class ChromeIcon : public QWidget {
  Q_OBJECT
 public:
  ChromeIcon(ChromeGlyph glyph, qreal size, QWidget* parent = nullptr);
  void setColor(const QColor& color);
  // Rotation about the centre in degrees (the card's chevron turns when expanded).
  void setRotation(qreal degrees);
  ChromeGlyph glyph() const { return glyph_; }
  qreal iconSize() const { return size_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ChromeGlyph glyph_;
  qreal size_;
  QColor color_;
  qreal rotation_ = 0;
};

// An icon followed by a title, 6 apart, centred vertically: the label of chrome buttons.
struct ChromeIconLabel {
  ChromeGlyph glyph;
  QString title;
  qreal iconSize = 13;
  static constexpr qreal spacing = 6;
  QSizeF size(const QFont& font) const;
  // Draws the label centred in `rect`.
  void draw(QPainter& painter, const QRectF& rect, const QFont& font, const QColor& color) const;
};

}  // namespace tarrow::manager::kit
