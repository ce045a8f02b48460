/*
 * Draws square marks. ServiceMark shows an asset logo for kinds that have one and a tinted server
 * tile otherwise; FeatureIcon always shows a neutral tile around its own glyph. Both take their
 * side, corner radius and glyph size from a MarkMetrics table and fix the widget to that side.
 * drawTile does the shared fill, hairline and centred glyph.
 */
#include "tarrow/manager/kit/Marks.h"

#include "tarrow/manager/kit/Assets.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Palette.h"

#include <QPainter>
#include <cmath>

namespace tarrow::manager::kit {

namespace {
void drawTile(QPainter& painter, qreal side, const MarkMetrics& metrics, const QColor& fill, const QColor& stroke,
              ChromeGlyph glyph, const QColor& glyphColor) {
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the one-pixel hairline on pixel centres, wholly inside the widget.
  QRectF square(0.5, 0.5, side - 1, side - 1);
  QPainterPath tile = continuousRoundedRect(square, metrics.cornerRadius);
  painter.fillPath(tile, fill);
  strokeHairline(painter, tile, stroke);
  qreal g = metrics.glyphSize;
  // The glyph square is centred in the tile.
  drawChromeIcon(painter, glyph, g, QPointF((side - g) / 2, (side - g) / 2), glyphColor);
}
}  // namespace

MarkMetrics markMetrics(ServiceMarkSize size) {
  switch (size) {
    case ServiceMarkSize::panel: return {32, 9, 24};
    case ServiceMarkSize::sidebar: return {27, 7, 20};
    case ServiceMarkSize::detail: return {45, 12, 33};
    case ServiceMarkSize::header: return {31, 9, 16};
  }
  // Reached only for a value outside the listed sizes; it falls back to the panel metrics.
  return {32, 9, 24};
}

// Returns asset names for kinds that have a logo; app and generic have none and are drawn as a
// tile.
std::optional<QString> logoImage(ServiceMarkKind kind) {
  switch (kind) {
    case ServiceMarkKind::houdini: return QStringLiteral("HoudiniLogo");
    case ServiceMarkKind::afterEffects: return QStringLiteral("AfterEffectsLogo");
    case ServiceMarkKind::blender: return QStringLiteral("BlenderLogo");
    case ServiceMarkKind::computerUse: return QStringLiteral("ComputerUseLogo");
    case ServiceMarkKind::terminal: return QStringLiteral("TerminalLogo");
    case ServiceMarkKind::app:
    case ServiceMarkKind::generic: return std::nullopt;
  }
  return std::nullopt;
}

ServiceMark::ServiceMark(ServiceMarkKind kind, ServiceMarkSize size, QWidget* parent)
    : QWidget(parent), kind_(kind), size_(size) {
  // The table's side is truncated to whole pixels.
  int side = static_cast<int>(markMetrics(size).side);
  setFixedSize(side, side);
}

void ServiceMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  MarkMetrics metrics = markMetrics(size_);
  // When an asset exists it fills the whole square and no tile is drawn.
  if (auto image = logoImage(kind_)) {
    drawAsset(painter, *image, QRectF(0, 0, metrics.side, metrics.side));
    return;
  }
  drawTile(painter, metrics.side, metrics, Palette::markTileFill(), Palette::markTileStroke(), ChromeGlyph::server,
           Palette::markTileGlyph());
}

// The compact form gives a smaller tile and glyph.
MarkMetrics featureIconMetrics(bool compact) { return compact ? MarkMetrics{25, 7, 14} : MarkMetrics{31, 8, 18}; }

FeatureIcon::FeatureIcon(ChromeGlyph glyph, bool compact, QWidget* parent)
    : QWidget(parent), glyph_(glyph), compact_(compact) {
  int side = static_cast<int>(featureIconMetrics(compact).side);
  setFixedSize(side, side);
}

void FeatureIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  MarkMetrics metrics = featureIconMetrics(compact_);
  drawTile(painter, metrics.side, metrics, Palette::tileFill(), Palette::tileStroke(), glyph_, Palette::tileGlyph());
}

}  // namespace tarrow::manager::kit
