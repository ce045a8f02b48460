/*
 * Draws the chrome's buttons. chromeButtonLook maps a kind and its enabled, pressed and hover
 * state to colours, an opacity and a press offset, and chromeButtonMetrics gives the font size and
 * padding for each kind. ChromeButton sizes itself from these and cross-fades between its resting
 * and hover looks over 120 ms, or switches at once under reduced motion. ChromeQuitButton is a
 * simpler icon-and-text row whose hover changes at once.
 */
#include "tarrow/manager/kit/ChromeButton.h"

#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Palette.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace tarrow::manager::kit {

namespace {
QColor mix(const QColor& from, const QColor& to, qreal t) {
  // The ends return the exact colours; between them, each channel and alpha is interpolated
  // linearly. For example, t 0.25 from red 0 to red 1 gives 0.25.
  if (t <= 0) return from;
  if (t >= 1) return to;
  auto lerp = [t](float a, float b) { return a + (b - a) * static_cast<float>(t); };
  return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                          lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}
}  // namespace

ChromeButtonLook chromeButtonLook(ChromeButtonKind kind, bool enabled, bool pressed, bool hovering) {
  // A disabled button never looks pressed or hot.
  const bool down = enabled && pressed;
  const bool hot = enabled && hovering;
  ChromeButtonLook look;
  look.opacity = enabled ? 1 : 0.4;
  // A pressed button draws one point lower.
  look.offsetY = down ? 1 : 0;
  switch (kind) {
    case ChromeButtonKind::primary:
      look.foreground = Palette::onLime();
      // The primary kind changes only when pressed; hover does not alter it.
      look.fill = down ? Palette::limePressed() : Palette::lime();
      break;
    case ChromeButtonKind::secondary:
      look.foreground = Palette::secondaryButtonText();
      look.fill = down ? Palette::secondaryButtonPressed()
                       : (hot ? Palette::secondaryButtonHover() : Palette::secondaryButtonFill());
      // Only the secondary and danger kinds set a border, in both their resting and hot looks.
      look.border = hot ? Palette::buttonStrokeHover() : Palette::buttonStroke();
      break;
    case ChromeButtonKind::danger:
      look.foreground = Palette::dangerButtonText();
      look.fill = down ? Palette::dangerButtonPressed()
                       : (hot ? Palette::dangerButtonHover() : Palette::dangerButtonFill());
      look.border = hot ? Palette::dangerButtonStrokeHover() : Palette::dangerButtonStroke();
      break;
    case ChromeButtonKind::linkish:
      // The label follows the pointer whether or not the button is enabled.
      look.foreground = hovering ? Palette::textPrimary() : Palette::textSecondary();
      look.fill = (down || hovering) ? Palette::linkButtonHover() : QColor(Qt::transparent);
      break;
  }
  return look;
}

ChromeButtonLook chromeQuitLook(bool enabled, bool pressed, bool hovering) {
  ChromeButtonLook look;
  look.foreground = Palette::quitText();
  // Hover or press shows the fill even when the button is disabled.
  look.fill = (hovering || pressed) ? Palette::linkButtonHover() : QColor(Qt::transparent);
  look.opacity = enabled ? 1 : 0.4;
  return look;
}

ChromeButtonMetrics chromeButtonMetrics(ChromeButtonKind kind, bool compact) {
  // The fields are the font size, horizontal padding, vertical padding and least height; link-like
  // buttons get 10 and 8 padding and a least height of 24.
  if (kind == ChromeButtonKind::linkish) return {compact ? 10.0 : 11.0, 10, 8, 24};
  return {compact ? 10.0 : 11.0, 11, compact ? 5.0 : 6.0, compact ? 28.0 : 31.0};
}

ChromeButton::ChromeButton(ChromeButtonKind kind, bool fillsWidth, bool compact, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), fillsWidth_(fillsWidth), compact_(compact),
      hoverFade_(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::ArrowCursor);
  setFocusPolicy(Qt::TabFocus);
  // A button that fills its width grows sideways; its height is always fixed.
  setSizePolicy(fillsWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  hoverFade_->setDuration(120);
  hoverFade_->setEasingCurve(QEasingCurve::OutCubic);
  connect(hoverFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    hoverProgress_ = value.toReal();
    update();
  });
}

void ChromeButton::setLabel(std::optional<ChromeGlyph> glyph, const QString& title, qreal iconSize) {
  glyph_ = glyph;
  iconSize_ = iconSize;
  setText(title);
  setAccessibleName(title);
  updateGeometry();
  update();
}

void ChromeButton::setKind(ChromeButtonKind kind) {
  if (kind_ == kind) return;
  kind_ = kind;
  updateGeometry();
  update();
}

QFont ChromeButton::labelFont() const { return kitFont(chromeButtonMetrics(kind_, compact_).fontSize, QFont::Medium); }

QSize ChromeButton::sizeHint() const {
  ChromeButtonMetrics metrics = chromeButtonMetrics(kind_, compact_);
  QSizeF content = glyph_ ? ChromeIconLabel{*glyph_, text(), iconSize_}.size(labelFont())
                          : QSizeF(QFontMetricsF(labelFont()).horizontalAdvance(text()),
                                   QFontMetricsF(labelFont()).height());
  qreal width = content.width() + 2 * metrics.horizontalPadding;
  // The height is never below the kind's least height. Non-compact text 60 wide and 14 high gives
  // 60 + 22 = 82 by max(14 + 12, 31) = 31.
  qreal height = std::max(content.height() + 2 * metrics.verticalPadding, metrics.minimumHeight);
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

// A button that fills its width may shrink to nothing sideways but keeps its height.
QSize ChromeButton::minimumSizeHint() const { return fillsWidth_ ? QSize(0, sizeHint().height()) : sizeHint(); }

ChromeButtonLook ChromeButton::currentLook() const {
  return chromeButtonLook(kind_, isEnabled(), isDown(), hovering_);
}

void ChromeButton::setHovering(bool hovering) {
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  hoverFade_->stop();
  if (reduceMotion()) {
    // Under reduced motion the hover look jumps to its end.
    hoverProgress_ = hovering ? 1 : 0;
    update();
    return;
  }
  // Starting from the current progress lets a quick leave reverse a fade-in where it stands.
  hoverFade_->setStartValue(hoverProgress_);
  hoverFade_->setEndValue(hovering ? 1.0 : 0.0);
  hoverFade_->start();
}

void ChromeButton::enterEvent(QEnterEvent* event) {
  setHovering(true);
  QAbstractButton::enterEvent(event);
}

void ChromeButton::leaveEvent(QEvent* event) {
  setHovering(false);
  QAbstractButton::leaveEvent(event);
}

void ChromeButton::changeEvent(QEvent* event) {
  // The look depends on the enabled state, so a change needs a repaint.
  if (event->type() == QEvent::EnabledChange) update();
  QAbstractButton::changeEvent(event);
}

void ChromeButton::paintEvent(QPaintEvent*) {
  // The hover fade blends the resting and the hot look; pressing switches at once.
  ChromeButtonLook rest = chromeButtonLook(kind_, isEnabled(), isDown(), false);
  ChromeButtonLook hot = chromeButtonLook(kind_, isEnabled(), isDown(), true);
  qreal t = hoverProgress_;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Opacity and press offset come from the resting look only; both are the same in the hot look.
  painter.setOpacity(rest.opacity);
  painter.translate(0, rest.offsetY);
  QRectF bounds = QRectF(rect());
  QPainterPath shape = continuousRoundedRect(bounds, 7);
  painter.fillPath(shape, mix(rest.fill, hot.fill, t));
  if (rest.border) {
    QPainterPath inner = continuousRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 6.5);
    // Both looks carry a border whenever the resting one does, because a kind sets its border in
    // both states.
    strokeHairline(painter, inner, mix(*rest.border, *hot.border, t));
  }
  QColor foreground = mix(rest.foreground, hot.foreground, t);
  ChromeButtonMetrics metrics = chromeButtonMetrics(kind_, compact_);
  // Only horizontal padding is removed; the label is centred over the full height.
  QRectF content = bounds.adjusted(metrics.horizontalPadding, 0, -metrics.horizontalPadding, 0);
  if (glyph_) {
    ChromeIconLabel{*glyph_, text(), iconSize_}.draw(painter, content, labelFont(), foreground);
  } else {
    painter.setFont(labelFont());
    painter.setPen(foreground);
    painter.drawText(content, Qt::AlignCenter | Qt::TextSingleLine, text());
  }
}

ChromeQuitButton::ChromeQuitButton(ChromeGlyph glyph, const QString& title, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph) {
  setText(title);
  setAccessibleName(title);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ChromeQuitButton::sizeHint() const {
  QFontMetricsF metrics(kitFont(11, QFont::Medium));
  // The width is 10 of padding, a 14 icon, a 9 gap, the text and 10 of padding; the height is the
  // taller of icon and text plus 8 above and 8 below.
  qreal width = 10 + 14 + 9 + metrics.horizontalAdvance(text()) + 10;
  qreal height = std::max<qreal>(14, metrics.height()) + 16;
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void ChromeQuitButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ChromeQuitButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void ChromeQuitButton::paintEvent(QPaintEvent*) {
  ChromeButtonLook look = chromeQuitLook(isEnabled(), isDown(), hovering_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(look.opacity);
  QRectF bounds = QRectF(rect());
  painter.fillPath(continuousRoundedRect(bounds, 7), look.fill);
  QRectF content = bounds.adjusted(10, 8, -10, -8);
  // The icon is vertically centred on the content's midline.
  drawChromeIcon(painter, glyph_, 14, QPointF(content.x(), content.center().y() - 7), look.foreground);
  painter.setFont(kitFont(11, QFont::Medium));
  painter.setPen(look.foreground);
  // The text starts after the icon and its gap, and the rect grows back the 8 vertical padding so
  // the text centres over the full height.
  painter.drawText(content.adjusted(14 + 9, -8, 0, 8), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

}  // namespace tarrow::manager::kit
