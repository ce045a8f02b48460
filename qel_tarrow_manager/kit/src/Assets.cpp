/*
 * Draws the app's own mark and a set of service tiles by name into any painter and rect, so the
 * same paths serve widgets and pixmaps. drawAsset is the single entry point: it fits a centred
 * square into the rect and picks a drawing by name. TarrowLogo paints it at its own size, choosing
 * the one-colour or coloured mark from its style and the current appearance. trayIcon renders the
 * one-colour mark at several pixel sizes.
 */
#include "tarrow/manager/kit/Assets.h"

#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace tarrow::manager::kit {

namespace {
// Splits a 0xRRGGBB value into opaque channels; for example, 0x123456 gives red 18, green 52 and
// blue 86.
QColor rgb(unsigned hex) {
  return QColor(static_cast<int>((hex >> 16) & 0xFF), static_cast<int>((hex >> 8) & 0xFF), static_cast<int>(hex & 0xFF));
}

// The T-arrow is laid out on a 24-unit grid scaled by u = side / 24: a rounded bar, a stem
// overlapping it and a triangular head, merged into one outline. With side 48, u is 2 and the bar
// spans x 12 to 36.
QPainterPath tArrow(qreal side) {
  const qreal u = side / 24;
  QPainterPath t;
  // Winding fill makes the overlapping bar and stem count as one filled area before the union with
  // the head.
  t.setFillRule(Qt::WindingFill);
  t.addRoundedRect(QRectF(6 * u, 5.5 * u, 12 * u, 3.2 * u), 1 * u, 1 * u);
  t.addRect(QRectF(10.4 * u, 7 * u, 3.2 * u, 7.5 * u));
  QPainterPath head;
  head.moveTo(7 * u, 13.2 * u);
  head.lineTo(17 * u, 13.2 * u);
  head.lineTo(12 * u, 19.2 * u);
  head.closeSubpath();
  return t.united(head);
}

// A service logo: a coloured tile with one of our glyphs on it.
void drawServiceTile(QPainter& painter, const QRectF& square, const QColor& tile, const QColor& mark,
                     ChromeGlyph glyph, qreal glyphScale = 0.72) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The tile's corner radius is 23% of its side, the same as in drawLetters.
  painter.fillPath(continuousRoundedRect(square, square.width() * 0.23), tile);
  qreal glyphSize = square.width() * glyphScale;
  QPointF origin = square.center() - QPointF(glyphSize / 2, glyphSize / 2);
  GlyphOutline outline = glyphOutline(glyph, glyphSize, origin);
  // The stroke keeps the glyph's 2.2-in-24 weight but never drops below 1.2. A 16-point tile at
  // scale 0.72 gives an 11.52 glyph and a width of 1.056, which becomes 1.2.
  QPen pen(mark, std::max(glyphSize * 2.2 / 24, 1.2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.strokePath(outline.stroked, pen);
  painter.setPen(Qt::NoPen);
  painter.setBrush(mark);
  painter.drawPath(outline.filled);
  painter.restore();
}

void drawLetters(QPainter& painter, const QRectF& square, const QColor& tile, const QColor& mark, const QString& text) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(continuousRoundedRect(square, square.width() * 0.23), tile);
  painter.setPen(mark);
  // The letters are 46% of the tile side.
  painter.setFont(kitFont(square.width() * 0.46, QFont::DemiBold));
  painter.drawText(square, Qt::AlignCenter, text);
  painter.restore();
}
}  // namespace

// Every name that drawAsset accepts, built once on the first call.
const QStringList& assetNames() {
  static const QStringList names = {QStringLiteral("TarrowLogo"),     QStringLiteral("TarrowGlyph"),
                                    QStringLiteral("HoudiniLogo"),    QStringLiteral("AfterEffectsLogo"),
                                    QStringLiteral("BlenderLogo"),    QStringLiteral("ComputerUseLogo"),
                                    QStringLiteral("TerminalLogo")};
  return names;
}

QPainterPath tarrowMarkPath(qreal side) {
  QPainterPath mark = continuousRoundedRect(QRectF(0, 0, side, side), side * 0.24);
  // Odd-even fill: the arrow lies inside the square, so its area is covered twice and comes out as
  // a hole that the background shows through.
  mark.setFillRule(Qt::OddEvenFill);
  mark.addPath(tArrow(side));
  return mark;
}

bool drawAsset(QPainter& painter, const QString& name, const QRectF& rect, const QColor& templateColor) {
  // Drawing always fits a centred square of the shorter side: a 40 x 20 rect gives a 20-point
  // square starting at x 10.
  qreal side = std::min(rect.width(), rect.height());
  QRectF square(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
  if (name == QLatin1String("TarrowLogo")) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The paths are built at the origin, so the painter moves to the square; save and restore
    // leave the caller's painter as it was.
    painter.translate(square.topLeft());
    painter.fillPath(tarrowMarkPath(side), templateColor);
    painter.restore();
  } else if (name == QLatin1String("TarrowGlyph")) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(square.topLeft());
    // The coloured glyph uses fixed palette colours and ignores templateColor.
    painter.fillPath(continuousRoundedRect(QRectF(0, 0, side, side), side * 0.24), Palette::lime());
    painter.fillPath(tArrow(side), Palette::ink());
    painter.restore();
  } else if (name == QLatin1String("HoudiniLogo")) {
    drawServiceTile(painter, square, rgb(0x2B1A10), rgb(0xFF6A13), ChromeGlyph::houdini, 0.8);
  } else if (name == QLatin1String("AfterEffectsLogo")) {
    drawLetters(painter, square, rgb(0x1C0B38), rgb(0xC9A2FF), QStringLiteral("Ae"));
  } else if (name == QLatin1String("BlenderLogo")) {
    drawServiceTile(painter, square, rgb(0xF07A1B), rgb(0xFFFFFF), ChromeGlyph::blender, 0.8);
  } else if (name == QLatin1String("ComputerUseLogo")) {
    drawServiceTile(painter, square, rgb(0x20241C), Palette::lime(), ChromeGlyph::cursor);
  } else if (name == QLatin1String("TerminalLogo")) {
    drawServiceTile(painter, square, rgb(0x20241C), Palette::lime(), ChromeGlyph::terminal);
  } else {
    // An unknown name paints nothing and reports false.
    return false;
  }
  return true;
}

TarrowLogo::TarrowLogo(qreal size, Style style, QWidget* parent) : QWidget(parent), size_(size), style_(style) {
  // The fixed square is rounded up to whole pixels: a size of 20.5 becomes 21.
  int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
}

QString TarrowLogo::imageFor(Style style, Appearance appearance) {
  // Uses the coloured glyph for the color style, or for the adaptive style in dark appearance;
  // every other case gets the one-colour mark.
  bool colour = style == Style::color || (style == Style::adaptive && appearance == Appearance::dark);
  return colour ? QStringLiteral("TarrowGlyph") : QStringLiteral("TarrowLogo");
}

void TarrowLogo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Appearance and text colour are read at every paint, so the logo follows appearance changes
  // without being told.
  drawAsset(painter, imageFor(style_, Palette::appearance()), QRectF(0, 0, size_, size_), Palette::textPrimary());
}

QIcon trayIcon(const QColor& color) {
  QIcon icon;
  // One pixmap per common tray size, so the platform can pick the closest.
  for (int side : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(side, side);
    // Filling with transparent first keeps the hole in the mark and the area around it
    // see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    drawAsset(painter, QStringLiteral("TarrowLogo"), QRectF(0, 0, side, side), color);
    // Ends painting so the drawing is finished before the pixmap goes into the icon.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace tarrow::manager::kit
