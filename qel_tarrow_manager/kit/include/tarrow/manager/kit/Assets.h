// The images the manager's views ask for by name ("TarrowLogo", "TarrowGlyph" and the
// five service logos), drawn by our own vector code at any size, and the product logo
// view in its three styles. Pure drawing; main thread for the widget.
#pragma once

#include "tarrow/manager/kit/Palette.h"

#include <QIcon>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace tarrow::manager::kit {

// The names of the image sets.
const QStringList& assetNames();
// Draws the image named `name` scaled to fit `rect` (square artwork, centred); false for
// an unknown name. "TarrowLogo" is a template: its shape is filled with `templateColor`.
bool drawAsset(QPainter& painter, const QString& name, const QRectF& rect,
               const QColor& templateColor = Palette::ink());
// The outline of the product mark: a rounded tile with a T whose stem ends in an
// arrow, the arrow cut out of the tile (odd-even fill), in a square of `side`.
QPainterPath tarrowMarkPath(qreal side);

// The product logo. color: "TarrowGlyph" in its own colours; mono: "TarrowLogo" filled
// with Palette::textPrimary(); adaptive: colour in the dark appearance, else mono.
class TarrowLogo : public QWidget {
  Q_OBJECT
 public:
  enum class Style { color, mono, adaptive };
  TarrowLogo(qreal size, Style style, QWidget* parent = nullptr);
  // Which image the logo shows in `appearance`.
  static QString imageFor(Style style, Appearance appearance);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal size_;
  Style style_;
};

// The tray icon: "TarrowLogo" rendered at the usual tray sizes in the given colour.
QIcon trayIcon(const QColor& color);

}  // namespace tarrow::manager::kit
