// Drawing helpers every kit view shares: the continuous-corner rounded rectangle,
// the manager's fonts at the sizes the views name, and the card shadow.
// Pure functions; main thread (fonts read the application font).
#pragma once

#include <QFont>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace tarrow::manager::kit {

// A rounded rectangle whose corners blend smoothly into the sides (curvature grows
// gradually instead of jumping at the start of a circular arc). The corner takes
// 1.6 × radius of each side; on a side too short for that the corner flattens toward a
// circular one, and the radius never exceeds half the shorter side.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

// The system font at `size` (sizes are in device-independent pixels, which is what
// the views' points are on this platform), with Noto Sans CJK SC as the fallback for
// Chinese so that fontconfig does not pick the Japanese forms.
QFont kitFont(qreal size, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(qreal size, QFont::Weight weight = QFont::Normal);
// The Chinese fallback family, explicit.
inline constexpr const char* chineseFallbackFamily = "Noto Sans CJK SC";

// The card shadow under `shape`: Palette::cardShadow() blurred by 1.5, 2 down.
void drawCardShadow(QPainter& painter, const QPainterPath& shape);
// A soft shadow of `color` around `shape`, approximated by widening strokes.
void drawSoftShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, qreal radius,
                    QPointF offset);

// A 1-point stroke along `shape`, centred on the outline (butt caps, miter joins).
void strokeHairline(QPainter& painter, const QPainterPath& shape, const QColor& color);

}  // namespace tarrow::manager::kit
