/*
 * Turns each ChromeGlyph into vector outlines and paints them. kNames ties every glyph to its raw
 * string and optional symbol name, and backs lookups in both directions. glyphOutline builds a
 * stroked and a filled path, either on a 24-unit Grid inset inside the requested square or, for
 * the two host glyphs, from hand-placed curves over the full square. drawChromeIcon strokes the
 * first path and fills the second with a width from iconLineWidth. ChromeIcon wraps this in a
 * fixed-size widget with colour and rotation, and ChromeIconLabel lays an icon beside a title
 * inside a given rectangle.
 */
#include "tarrow/manager/kit/Glyphs.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTransform>
#include <algorithm>

namespace tarrow::manager::kit {

namespace {
struct GlyphName {
  ChromeGlyph glyph;
  const char* raw;
  const char* symbol;  // nullptr for the host outlines
};
// nameOf indexes this table by the enum's integer value, so entries must stay in the enum's
// declaration order with exactly one entry per glyph.
constexpr GlyphName kNames[] = {
    {ChromeGlyph::server, "server", "server.rack"},
    {ChromeGlyph::houdini, "houdini", nullptr},
    {ChromeGlyph::blender, "blender", nullptr},
    {ChromeGlyph::play, "play", "play.fill"},
    {ChromeGlyph::stop, "stop", "stop.fill"},
    {ChromeGlyph::refresh, "refresh", "arrow.clockwise"},
    {ChromeGlyph::panel, "panel", "rectangle.split.1x2"},
    {ChromeGlyph::power, "power", "power"},
    {ChromeGlyph::chevron, "chevron", "chevron.right"},
    {ChromeGlyph::more, "more", "ellipsis"},
    {ChromeGlyph::package, "package", "shippingbox"},
    {ChromeGlyph::download, "download", "arrow.down.to.line"},
    {ChromeGlyph::trash, "trash", "trash"},
    {ChromeGlyph::skill, "skill", "chevron.left.forwardslash.chevron.right"},
    {ChromeGlyph::copy, "copy", "doc.on.doc"},
    {ChromeGlyph::link, "link", "link"},
    {ChromeGlyph::info, "info", "info.circle"},
    {ChromeGlyph::laptop, "laptop", "laptopcomputer"},
    {ChromeGlyph::mouse, "mouse", "computermouse"},
    {ChromeGlyph::close, "close", "xmark"},
    {ChromeGlyph::cursor, "cursor", "cursorarrow.rays"},
    {ChromeGlyph::shield, "shield", "lock.shield"},
    {ChromeGlyph::terminal, "terminal", "terminal"},
    {ChromeGlyph::folder, "folder", "folder"},
};

const GlyphName& nameOf(ChromeGlyph glyph) { return kNames[static_cast<int>(glyph)]; }

// These two have no symbol name and their own outline functions instead of the grid.
bool isHost(ChromeGlyph glyph) { return glyph == ChromeGlyph::houdini || glyph == ChromeGlyph::blender; }

// Builds paths on a 24-unit grid, mapped into a square of side `side` at `origin`.
class Grid {
 public:
  // One unit is a 24th of the side, so side 24 gives unit 1.
  Grid(qreal side, QPointF origin) : unit_(side / 24), origin_(origin) {}
  QPointF p(qreal x, qreal y) const { return origin_ + QPointF(x * unit_, y * unit_); }
  qreal u(qreal v) const { return v * unit_; }
  QRectF r(qreal x, qreal y, qreal w, qreal h) const { return {p(x, y), QSizeF(u(w), u(h))}; }
  // Starts a new sub-path at the first point and joins the rest with straight segments; points are
  // given in grid units.
  void line(QPainterPath& path, std::initializer_list<QPointF> points) const {
    bool first = true;
    for (QPointF point : points) {
      QPointF mapped = p(point.x(), point.y());
      if (first) path.moveTo(mapped); else path.lineTo(mapped);
      first = false;
    }
  }
  void polygon(QPainterPath& path, std::initializer_list<QPointF> points) const {
    line(path, points);
    path.closeSubpath();
  }
  void roundRect(QPainterPath& path, qreal x, qreal y, qreal w, qreal h, qreal radius) const {
    path.addRoundedRect(r(x, y, w, h), u(radius), u(radius));
  }
  void circle(QPainterPath& path, qreal cx, qreal cy, qreal radius) const {
    path.addEllipse(p(cx, cy), u(radius), u(radius));
  }
  // An arc around (cx, cy) from `start` degrees sweeping `sweep` (counter-clockwise
  // positive, as on a y-up plane), started as a new sub-path.
  void arc(QPainterPath& path, qreal cx, qreal cy, qreal radius, qreal start, qreal sweep) const {
    QRectF box = r(cx - radius, cy - radius, 2 * radius, 2 * radius);
    // arcMoveTo places the pen at the arc's start, so no connecting line is drawn from earlier
    // geometry.
    path.arcMoveTo(box, start);
    path.arcTo(box, start, sweep);
  }

 private:
  qreal unit_;
  QPointF origin_;
};

// Stroked parts get the full line width and filled parts are solid. The host glyphs come back
// empty here, since glyphOutline never routes them to this function.
GlyphOutline symbolOutline(ChromeGlyph glyph, const Grid& g) {
  GlyphOutline o;
  QPainterPath& s = o.stroked;
  QPainterPath& f = o.filled;
  switch (glyph) {
    case ChromeGlyph::server:
      for (qreal y : {3.0, 9.25, 15.5}) {
        g.roundRect(s, 3, y, 18, 5.5, 1.6);
        g.circle(f, 6.5, y + 2.75, 0.95);
      }
      g.line(s, {{11, 5.75}, {17.5, 5.75}});
      g.line(s, {{11, 12}, {17.5, 12}});
      g.line(s, {{11, 18.25}, {17.5, 18.25}});
      break;
    case ChromeGlyph::play: g.polygon(f, {{7, 4}, {20, 12}, {7, 20}}); break;
    case ChromeGlyph::stop: g.roundRect(f, 5, 5, 14, 14, 2.5); break;
    case ChromeGlyph::refresh:
      // A 290° sweep leaves a gap near the top, and the filled arrowhead sits at the arc's start.
      g.arc(s, 12, 13, 7.5, 80, 290);
      g.polygon(f, {{11, 2.2}, {16, 5.5}, {11, 8.8}});
      break;
    case ChromeGlyph::panel:
      g.roundRect(s, 3, 4, 18, 16, 3);
      g.line(s, {{3, 12}, {21, 12}});
      break;
    case ChromeGlyph::power:
      // Starting at 60° and sweeping 300° clockwise stops at 120°, leaving a 60° gap centred on
      // the top for the vertical bar.
      g.arc(s, 12, 13, 7.5, 60, -300);
      g.line(s, {{12, 3}, {12, 12}});
      break;
    case ChromeGlyph::chevron: g.line(s, {{9, 4.5}, {16.5, 12}, {9, 19.5}}); break;
    case ChromeGlyph::more:
      for (qreal x : {5.0, 12.0, 19.0}) g.circle(f, x, 12, 1.9);
      break;
    case ChromeGlyph::package:
      g.polygon(s, {{12, 3}, {21, 7.5}, {21, 16.5}, {12, 21}, {3, 16.5}, {3, 7.5}});
      g.line(s, {{3, 7.5}, {12, 12}, {21, 7.5}});
      g.line(s, {{12, 12}, {12, 21}});
      g.line(s, {{7.5, 5.25}, {16.5, 9.75}});
      break;
    case ChromeGlyph::download:
      g.line(s, {{12, 3}, {12, 16}});
      g.line(s, {{6.5, 10.5}, {12, 16}, {17.5, 10.5}});
      g.line(s, {{4, 20.5}, {20, 20.5}});
      break;
    case ChromeGlyph::trash:
      g.line(s, {{3.5, 6}, {20.5, 6}});
      g.line(s, {{9, 6}, {9, 3.5}, {15, 3.5}, {15, 6}});
      g.line(s, {{5.5, 6}, {6.8, 20.8}, {17.2, 20.8}, {18.5, 6}});
      g.line(s, {{10, 10}, {10, 17}});
      g.line(s, {{14, 10}, {14, 17}});
      break;
    case ChromeGlyph::skill:
      g.line(s, {{7, 7}, {2, 12}, {7, 17}});
      g.line(s, {{17, 7}, {22, 12}, {17, 17}});
      g.line(s, {{14, 4}, {10, 20}});
      break;
    case ChromeGlyph::copy:
      g.line(s, {{8, 6.5}, {8, 4.5}, {10, 2.5}, {18, 2.5}, {20, 4.5}, {20, 15.5}, {18, 17.5}, {16, 17.5}});
      g.roundRect(s, 4, 6.5, 12, 15, 2);
      break;
    case ChromeGlyph::link: {
      // Each capsule is built around the origin in grid units. The transform rotates it by −45°,
      // scales it by one grid unit and then moves it to its mapped centre, because QTransform
      // applies the most recently added operation to a point first.
      for (QPointF centre : {QPointF(8.6, 15.4), QPointF(15.4, 8.6)}) {
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(-5.5, -2.9, 11, 5.8), 2.9, 2.9);
        QTransform place;
        place.translate(g.p(centre.x(), centre.y()).x(), g.p(centre.x(), centre.y()).y());
        place.scale(g.u(1), g.u(1));
        place.rotate(-45);
        s.addPath(place.map(capsule));
      }
      break;
    }
    case ChromeGlyph::info:
      g.circle(s, 12, 12, 9.5);
      // A filled dot above the stroked stem.
      g.circle(f, 12, 7.4, 1.35);
      g.line(s, {{12, 10.8}, {12, 17.2}});
      break;
    case ChromeGlyph::laptop:
      g.roundRect(s, 5, 5, 14, 10.5, 1.5);
      g.line(s, {{2, 18}, {22, 18}});
      g.line(s, {{2.5, 18}, {3.5, 19.8}, {20.5, 19.8}, {21.5, 18}});
      break;
    case ChromeGlyph::mouse:
      g.roundRect(s, 6.5, 2.5, 11, 19, 5.5);
      g.line(s, {{12, 2.5}, {12, 8.5}});
      break;
    case ChromeGlyph::close:
      g.line(s, {{5, 5}, {19, 19}});
      g.line(s, {{19, 5}, {5, 19}});
      break;
    case ChromeGlyph::cursor:
      g.polygon(s, {{10, 10}, {20, 13.6}, {15.4, 15.4}, {13.6, 20}});
      g.line(s, {{8.5, 2.5}, {8.5, 6}});
      g.line(s, {{2.5, 8.5}, {6, 8.5}});
      g.line(s, {{4.2, 4.2}, {6.4, 6.4}});
      g.line(s, {{12.8, 4.2}, {11, 6}});
      g.line(s, {{4.2, 12.8}, {6, 11}});
      break;
    case ChromeGlyph::shield: {
      QPainterPath shield;
      shield.moveTo(g.p(12, 2.5));
      shield.lineTo(g.p(20, 5.5));
      shield.lineTo(g.p(20, 11));
      // The two cubics round the lower sides into a point at the bottom.
      shield.cubicTo(g.p(20, 15.5), g.p(16.5, 19.5), g.p(12, 21.5));
      shield.cubicTo(g.p(7.5, 19.5), g.p(4, 15.5), g.p(4, 11));
      shield.lineTo(g.p(4, 5.5));
      shield.closeSubpath();
      s.addPath(shield);
      g.roundRect(f, 8.8, 11.2, 6.4, 5.2, 1);
      // From 180° sweeping −180° passes over the top, forming an arch that stands on the filled
      // rectangle with the two short legs below.
      g.arc(s, 12, 10.6, 2.1, 180, -180);
      g.line(s, {{9.9, 10.6}, {9.9, 11.4}});
      g.line(s, {{14.1, 10.6}, {14.1, 11.4}});
      break;
    }
    case ChromeGlyph::terminal:
      g.roundRect(s, 2.5, 4, 19, 16, 3);
      g.line(s, {{6.5, 9}, {9.5, 12}, {6.5, 15}});
      g.line(s, {{11.5, 15.5}, {16.5, 15.5}});
      break;
    case ChromeGlyph::folder: {
      QPainterPath folder;
      folder.moveTo(g.p(2.5, 18));
      folder.lineTo(g.p(2.5, 6.5));
      // Each quadTo rounds a corner by 1.5 units.
      folder.quadTo(g.p(2.5, 5), g.p(4, 5));
      folder.lineTo(g.p(9, 5));
      folder.lineTo(g.p(11, 7.2));
      folder.lineTo(g.p(20, 7.2));
      folder.quadTo(g.p(21.5, 7.2), g.p(21.5, 8.7));
      folder.lineTo(g.p(21.5, 18));
      folder.quadTo(g.p(21.5, 19.5), g.p(20, 19.5));
      folder.lineTo(g.p(4, 19.5));
      folder.quadTo(g.p(2.5, 19.5), g.p(2.5, 18));
      folder.closeSubpath();
      s.addPath(folder);
      g.line(s, {{2.5, 10}, {21.5, 10}});
      break;
    }
    // Drawn by houdiniShape and blenderShape through glyphOutline.
    case ChromeGlyph::houdini:
    case ChromeGlyph::blender:
      break;
  }
  return o;
}
}  // namespace

const std::vector<ChromeGlyph>& allChromeGlyphs() {
  // Built once, in table order.
  static const std::vector<ChromeGlyph> all = [] {
    std::vector<ChromeGlyph> glyphs;
    for (const auto& name : kNames) glyphs.push_back(name.glyph);
    return glyphs;
  }();
  return all;
}

QString rawValue(ChromeGlyph glyph) { return QString::fromLatin1(nameOf(glyph).raw); }

// Exact, case-sensitive comparison with each raw name; a string that matches no entry yields
// nullopt.
std::optional<ChromeGlyph> chromeGlyphFromRaw(const QString& raw) {
  for (const auto& name : kNames) {
    if (raw == QLatin1String(name.raw)) return name.glyph;
  }
  return std::nullopt;
}

// nullopt for the host glyphs, whose table entries hold nullptr.
std::optional<QString> sfSymbolName(ChromeGlyph glyph) {
  const char* symbol = nameOf(glyph).symbol;
  if (symbol == nullptr) return std::nullopt;
  return QString::fromLatin1(symbol);
}

// Uses the full square with no inset, scaled by the shorter side and anchored at the top-left
// corner. It is one open curve, so it is only stroked.
QPainterPath houdiniShape(const QRectF& rect) {
  qreal s = std::min(rect.width(), rect.height()) / 24;
  auto p = [&](qreal x, qreal y) { return QPointF(rect.x() + x * s, rect.y() + y * s); };
  QPainterPath path;
  path.moveTo(p(19.8, 9.2));
  path.cubicTo(p(18.7, 4.5), p(12.9, 2.5), p(8.5, 5.1));
  path.cubicTo(p(4.2, 7.7), p(4.0, 14.0), p(7.8, 17.3));
  path.cubicTo(p(11.1, 20.2), p(16.6, 18.9), p(17.3, 14.6));
  path.cubicTo(p(17.9, 11.4), p(14.4, 8.6), p(11.8, 10.5));
  path.cubicTo(p(10.0, 11.8), p(10.8, 14.6), p(12.7, 14.3));
  return path;
}

// Centred on the rectangle's centre, so a non-square rect keeps it in the middle. The ring and the
// small circle are closed sub-paths; the three runs are open.
QPainterPath blenderShape(const QRectF& rect) {
  qreal s = std::min(rect.width(), rect.height()) / 24;
  QPointF mid = rect.center();
  auto p = [&](qreal x, qreal y) { return QPointF(mid.x() + (x - 12) * s, mid.y() + (y - 12) * s); };
  QPainterPath path;
  // From −130° to 180° with y pointing down, not clockwise: on Qt's y-up angles that
  // is from 130° to −180°, sweeping −310°.
  QPointF centre = p(14, 13.5);
  QRectF ring(centre - QPointF(6.3 * s, 6.3 * s), QSizeF(12.6 * s, 12.6 * s));
  path.arcMoveTo(ring, 130);
  path.arcTo(ring, 130, -310);
  path.addEllipse(centre, 2.4 * s, 2.4 * s);
  path.moveTo(p(8.2, 3.8));
  path.lineTo(p(15, 7.3));
  path.lineTo(p(14.8, 11.2));
  path.moveTo(p(3.2, 8.7));
  path.lineTo(p(9.95, 8.7));
  path.lineTo(p(12.3, 11.8));
  path.moveTo(p(3.2, 17));
  path.lineTo(p(7.7, 13.5));
  path.lineTo(p(11.6, 13.5));
  return path;
}

// Symbol glyphs are drawn in a square 86% of the requested size.
qreal symbolSize(qreal size) { return size * 0.86; }

qreal iconLineWidth(ChromeGlyph glyph, qreal size) {
  if (isHost(glyph)) return std::max(size * 1.7 / 24, 1.2);
  return std::max(symbolSize(size) * 0.09, 1.0);
}

// At size 20 the grid square is 17.2 wide, inset by 1.4 on each side.
GlyphOutline glyphOutline(ChromeGlyph glyph, qreal size, QPointF origin) {
  if (glyph == ChromeGlyph::houdini) return {houdiniShape(QRectF(origin, QSizeF(size, size))), {}};
  if (glyph == ChromeGlyph::blender) return {blenderShape(QRectF(origin, QSizeF(size, size))), {}};
  qreal side = symbolSize(size);
  QPointF inset = origin + QPointF((size - side) / 2, (size - side) / 2);
  return symbolOutline(glyph, Grid(side, inset));
}

void drawChromeIcon(QPainter& painter, ChromeGlyph glyph, qreal size, QPointF origin, const QColor& color) {
  GlyphOutline outline = glyphOutline(glyph, size, origin);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, iconLineWidth(glyph, size), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  painter.strokePath(outline.stroked, pen);
  // The filled part also gets a half-width outline in the same colour, which rounds and slightly
  // enlarges small fills such as dots.
  if (!outline.filled.isEmpty()) {
    painter.setPen(QPen(color, iconLineWidth(glyph, size) * 0.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(color);
    painter.drawPath(outline.filled);
  }
  painter.restore();
}

ChromeIcon::ChromeIcon(ChromeGlyph glyph, qreal size, QWidget* parent) : QWidget(parent), glyph_(glyph), size_(size) {
  // Rounded up, so size 13.5 gives a 14-pixel widget; paintEvent centres the icon in the spare
  // fraction.
  int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
  // Clicks pass through to the widget underneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Decorative: the surrounding control carries the accessible name.
  setAccessibleName(QString());
}

void ChromeIcon::setColor(const QColor& color) {
  // Equal values skip the repaint.
  if (color_ == color) return;
  color_ = color;
  update();
}

void ChromeIcon::setRotation(qreal degrees) {
  if (rotation_ == degrees) return;
  rotation_ = degrees;
  update();
}

QSize ChromeIcon::sizeHint() const { return size(); }

void ChromeIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPointF centre(width() / 2.0, height() / 2.0);
  // Rotates about the widget centre so a turned icon stays in place.
  painter.translate(centre);
  painter.rotate(rotation_);
  painter.translate(-centre);
  drawChromeIcon(painter, glyph_, size_, QPointF((width() - size_) / 2, (height() - size_) / 2), color_);
}

QSizeF ChromeIconLabel::size(const QFont& font) const {
  QFontMetricsF metrics(font);
  qreal textWidth = metrics.horizontalAdvance(title);
  // The spacing and text count toward the width only when there is a title; the height is the
  // taller of the icon and the font's line.
  return {iconSize + (title.isEmpty() ? 0 : spacing + textWidth), std::max(iconSize, metrics.height())};
}

void ChromeIconLabel::draw(QPainter& painter, const QRectF& rect, const QFont& font, const QColor& color) const {
  QSizeF natural = size(font);
  // Centres the icon-plus-title block in rect; if the block is wider than rect, it starts left of
  // it.
  qreal x = rect.x() + (rect.width() - natural.width()) / 2;
  drawChromeIcon(painter, glyph, iconSize, QPointF(x, rect.center().y() - iconSize / 2), color);
  if (title.isEmpty()) return;
  painter.save();
  painter.setFont(font);
  painter.setPen(color);
  // The text gets exactly its measured width, placed after the icon and the gap.
  QRectF textRect(x + iconSize + spacing, rect.y(), natural.width() - iconSize - spacing, rect.height());
  painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title);
  painter.restore();
}

}  // namespace tarrow::manager::kit
