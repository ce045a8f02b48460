/*
 * Builds the kit's shared drawing pieces: rounded rectangles whose corners ease from straight edge
 * into arc, fonts with a fallback family, layered soft shadows and one-pixel outlines.
 * continuousRoundedRect computes a single corner with cornerCurves in a local frame, then rotates
 * that frame onto each of the four corners in turn. The painting helpers save and restore the
 * painter, so the caller's pen, brush and render hints are left as they were.
 */
#include "tarrow/manager/kit/Drawing.h"

#include "tarrow/manager/kit/Palette.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace tarrow::manager::kit {

namespace {
// Upper bound on the share of each corner's quarter turn spent in the straight-to-arc transitions
// rather than on the circle.
constexpr double kSmoothing = 0.6;
constexpr double kDegree = M_PI / 180;

// One corner in a frame where the corner point is the origin, the side before it runs
// along +x towards it and the side after it runs along +y away from it.
struct CornerCurves {
  QPointF start;
  QPointF curves[3][3];  // control, control, end
};

// Splits the corner into a lead-in cubic, a circular cubic and a mirrored lead-out cubic. When
// extent equals radius, smoothing is 0, the arc spans the full 90° and a, b, c and d all come out
// 0, giving a plain quarter circle. With radius 10 and extent 16, smoothing is 0.6, the arc spans
// 36°, c ≈ 2.14, d ≈ 1.09 and b ≈ 2.80, so the arc starts about 10.54 along the edge from the
// corner's start.
CornerCurves cornerCurves(double radius, double extent) {
  double smoothing = std::clamp(extent / radius - 1, 0.0, kSmoothing);
  double arcDegrees = 90 * (1 - smoothing);
  // Chord length of the circular part.
  double arcLength = std::sin(arcDegrees / 2 * kDegree) * radius * std::sqrt(2.0);
  double alpha = (90 - arcDegrees) / 2;
  double p3ToP4 = radius * std::tan(alpha / 2 * kDegree);
  double beta = 45 * smoothing;
  double c = p3ToP4 * std::cos(beta * kDegree);
  double d = c * std::tan(beta * kDegree);
  // The straight length left over is split so the lead-in's handles sit 2b and 3b along the edge.
  double b = (extent - arcLength - c - d) / 3;
  double a = 2 * b;
  CornerCurves corner;
  corner.start = {-extent, 0};
  QPointF arcStart(-extent + a + b + c, d);
  QPointF arcEnd(-d, extent - a - b - c);
  corner.curves[0][0] = {-extent + a, 0};
  corner.curves[0][1] = {-extent + a + b, 0};
  corner.curves[0][2] = arcStart;
  // The circular middle as one cubic: tangents at both ends, handle length for the angle.
  QPointF centre(-radius, radius);
  // Unit vector perpendicular to the radius through the point; zero if the point is the centre.
  auto tangent = [&](QPointF point) {
    QPointF v = point - centre;
    QPointF t(-v.y(), v.x());
    double length = std::hypot(t.x(), t.y());
    return length > 0 ? t / length : QPointF();
  };
  // Usual cubic handle length for approximating a circular arc of this angle.
  double handle = 4.0 / 3.0 * std::tan(arcDegrees * kDegree / 4) * radius;
  corner.curves[1][0] = arcStart + tangent(arcStart) * handle;
  corner.curves[1][1] = arcEnd - tangent(arcEnd) * handle;
  corner.curves[1][2] = arcEnd;
  corner.curves[2][0] = {0, extent - a - b};
  corner.curves[2][1] = {0, extent - a};
  corner.curves[2][2] = {0, extent};
  return corner;
}
}  // namespace

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius) {
  QPainterPath path;
  double half = std::min(rect.width(), rect.height()) / 2;
  // A rectangle with no width or height gives an empty path.
  if (half <= 0) return path;
  // The radius is capped at half the shorter side; a non-positive one falls back to square
  // corners.
  double r = std::min<double>(radius, half);
  if (r <= 0) {
    path.addRect(rect);
    return path;
  }
  // Capping at half keeps two neighbouring corners' transitions from overlapping; they can at most
  // meet in the middle of a side.
  double extent = std::min((1 + kSmoothing) * r, half);
  CornerCurves corner = cornerCurves(r, extent);
  // Top right, bottom right, bottom left, top left: each frame turns a quarter clockwise.
  const QPointF points[4] = {rect.topRight(), rect.bottomRight(), rect.bottomLeft(), rect.topLeft()};
  for (int i = 0; i < 4; ++i) {
    QTransform frame;
    frame.translate(points[i].x(), points[i].y());
    frame.rotate(90.0 * i);
    QPointF start = frame.map(corner.start);
    // Every corner after the first is joined to the previous one by the straight edge between
    // them.
    if (i == 0) path.moveTo(start); else path.lineTo(start);
    for (const auto& curve : corner.curves) path.cubicTo(frame.map(curve[0]), frame.map(curve[1]), frame.map(curve[2]));
  }
  path.closeSubpath();
  return path;
}

QFont kitFont(qreal size, QFont::Weight weight) {
  QFont result = QApplication::font();
  result.setFamilies({result.family(), QString::fromLatin1(chineseFallbackFamily)});
  // Rounded to the nearest whole pixel and never below 1, so 0.4 becomes 1.
  result.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  result.setWeight(weight);
  return result;
}

// Same as kitFont but starting from the system fixed-pitch font.
QFont monospacedFont(qreal size, QFont::Weight weight) {
  QFont result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  result.setFamilies({result.family(), QString::fromLatin1(chineseFallbackFamily)});
  result.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  result.setWeight(weight);
  return result;
}

// The rings use pen widths 2r, 1.5r, r and 0.5r, so the widest reaches radius beyond the edge.
// Each is at a quarter of the colour's alpha, so overlaps build up strength toward the shape.
// Nothing is drawn for a fully transparent colour or a non-positive radius.
void drawSoftShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, qreal radius, QPointF offset) {
  if (color.alpha() == 0 || radius <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath moved = shape.translated(offset);
  // Rings of decreasing strength out to the blur radius approximate a gaussian.
  const int rings = 4;
  for (int ring = rings; ring >= 1; --ring) {
    QColor layer = color;
    layer.setAlphaF(color.alphaF() / rings);
    QPen pen(layer, 2 * radius * ring / rings, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.strokePath(moved, pen);
  }
  // The shape itself is filled at the full colour on top of the rings.
  painter.fillPath(moved, color);
  painter.restore();
}

void drawCardShadow(QPainter& painter, const QPainterPath& shape) {
  drawSoftShadow(painter, shape, Palette::cardShadow(), Palette::cardShadowRadius, Palette::cardShadowOffset());
}

void strokeHairline(QPainter& painter, const QPainterPath& shape, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // One-pixel pen with flat caps and mitre joins.
  painter.strokePath(shape, QPen(color, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  painter.restore();
}

}  // namespace tarrow::manager::kit
