/*
 * Supplies the kit's colours, its spring animation curve and the reduce-motion switch. Each
 * adaptive colour asks appearance() at call time, so a colour fetched before an appearance change
 * keeps its old value while the next call picks up the new one. appearance() prefers an override,
 * then the application palette's window lightness. system() maps role names to the real palette
 * when that palette is dark, and to fixed dark values otherwise. Spring turns a response and a
 * damping fraction into a settling step curve, which expandSpringCurve hands to Qt animations.
 */
#include "tarrow/manager/kit/Palette.h"

#include <QGuiApplication>
#include <QPalette>
#include <cmath>

namespace tarrow::manager::kit {

namespace {
// Process-wide overrides, empty until set; when set they win over the palette and the environment.
std::optional<Appearance> appearanceOverride;
std::optional<bool> reduceMotionOverride;

// Reads the low 24 bits as 0xRRGGBB; alpha is a fraction from 0 to 1.
QColor rgb(unsigned hex, qreal alpha = 1) {
  QColor color(static_cast<int>((hex >> 16) & 0xFF), static_cast<int>((hex >> 8) & 0xFF),
               static_cast<int>(hex & 0xFF));
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}
QColor white(qreal alpha) { return rgb(0xFFFFFF, alpha); }
// Calibrated forms: Linux has no colour management here, so they are plain sRGB values.
QColor calibratedWhite(qreal level) { return QColor::fromRgbF(level, level, level); }
QColor calibratedRGB(qreal r, qreal g, qreal b) { return QColor::fromRgbF(r, g, b); }

// Reads the appearance again on every call.
QColor adaptiveNow(const QColor& light, const QColor& dark) { return Palette::adaptive(light, dark, Palette::appearance()); }
QColor adaptiveNow(const QColor& light, SystemColor dark) { return Palette::adaptive(light, dark, Palette::appearance()); }
}  // namespace

Appearance Palette::appearanceOfWindowColor(const QColor& window) {
  // A lightness below 128 out of 255 counts as dark.
  return window.lightness() < 128 ? Appearance::dark : Appearance::light;
}

Appearance Palette::appearance() {
  if (appearanceOverride) return *appearanceOverride;
  // Without an application object there is no palette to read.
  if (QCoreApplication::instance() == nullptr) return Appearance::light;
  return appearanceOfWindowColor(QGuiApplication::palette().color(QPalette::Window));
}

// Passing nullopt clears the override so the palette decides again.
void Palette::setAppearanceOverride(std::optional<Appearance> appearance) { appearanceOverride = appearance; }

QColor Palette::system(SystemColor color) {
  // Checks the real palette rather than appearance(), so an override to dark over a light palette
  // takes the fixed values below.
  bool paletteIsDark = QCoreApplication::instance() != nullptr &&
                       appearanceOfWindowColor(QGuiApplication::palette().color(QPalette::Window)) == Appearance::dark;
  if (paletteIsDark) {
    QPalette palette = QGuiApplication::palette();
    switch (color) {
      case SystemColor::label: return palette.color(QPalette::WindowText);
      case SystemColor::secondaryLabel: return palette.color(QPalette::PlaceholderText);
      case SystemColor::controlBackground: return palette.color(QPalette::Base);
      case SystemColor::separator: {
        QColor line = palette.color(QPalette::WindowText);
        // The text colour at 10% opacity.
        line.setAlphaF(0.1f);
        return line;
      }
      case SystemColor::windowBackground: return palette.color(QPalette::Window);
      // The window colour made 15% darker.
      case SystemColor::underPageBackground: return palette.color(QPalette::Window).darker(115);
    }
  }
  // A dark desktop's usual values, for an injected dark appearance over a light palette.
  switch (color) {
    case SystemColor::label: return white(0.85);
    case SystemColor::secondaryLabel: return white(0.55);
    case SystemColor::controlBackground: return rgb(0x1E1E1E);
    case SystemColor::separator: return white(0.1);
    case SystemColor::windowBackground: return rgb(0x323232);
    case SystemColor::underPageBackground: return rgb(0x282828);
  }
  return white(0.85);
}

QColor Palette::adaptive(const QColor& light, const QColor& dark, Appearance in) {
  return in == Appearance::dark ? dark : light;
}
// system() is consulted only for the dark appearance.
QColor Palette::adaptive(const QColor& light, SystemColor dark, Appearance in) {
  return in == Appearance::dark ? system(dark) : light;
}

// The colours from here to the adaptive block are fixed and the same in both appearances.
QColor Palette::lime() { return rgb(0x9EFF00); }
QColor Palette::limePressed() { return rgb(0x8AE000); }
QColor Palette::ink() { return rgb(0x1A1A1A); }
QColor Palette::onLime() { return rgb(0x1A1A1A); }
QColor Palette::statusGreen() { return rgb(0x76C400); }
QColor Palette::statusGreenHalo() { return rgb(0x76C400, 0.10); }
QColor Palette::statusAmber() { return rgb(0xDFA050); }
QColor Palette::statusAmberHalo() { return rgb(0xDFA050, 0.07); }
QColor Palette::welcomePanelTop() { return rgb(0x22261E); }
QColor Palette::welcomePanelBottom() { return rgb(0x0E0F0D); }
QColor Palette::limeGlow() { return rgb(0x9EFF00, 0.16); }
QColor Palette::cardShadow() { return rgb(0x222C14, 0.012); }

QColor Palette::textPrimary() { return adaptiveNow(rgb(0x1E201C), SystemColor::label); }
QColor Palette::textSecondary() { return adaptiveNow(rgb(0x787C74), SystemColor::secondaryLabel); }
QColor Palette::cardBackground() { return adaptiveNow(rgb(0xFFFFFF), SystemColor::controlBackground); }
QColor Palette::hairline() { return adaptiveNow(rgb(0x22261C, 0.085), SystemColor::separator); }
QColor Palette::hairlineStrong() { return adaptiveNow(rgb(0x22261C, 0.15), SystemColor::separator); }
QColor Palette::windowBackground() { return adaptiveNow(rgb(0xF8F8F6), SystemColor::windowBackground); }
QColor Palette::insetBackground() { return adaptiveNow(rgb(0xF4F5F2), SystemColor::controlBackground); }
QColor Palette::panelBackground() { return adaptiveNow(rgb(0xFAFAF8, 0.93), SystemColor::windowBackground); }
QColor Palette::sidebarTop() { return adaptiveNow(rgb(0xEFF0EC), SystemColor::windowBackground); }
QColor Palette::sidebarBottom() { return adaptiveNow(rgb(0xF3F4F0), SystemColor::underPageBackground); }
QColor Palette::warningText() { return adaptiveNow(rgb(0xA37B3E), rgb(0xE8BA78)); }
QColor Palette::accentText() { return adaptiveNow(rgb(0x4A7600), rgb(0x9EE03D)); }
QColor Palette::accentFill() { return adaptiveNow(rgb(0x9EFF00, 0.16), rgb(0x9EFF00, 0.12)); }
QColor Palette::focusRing() { return adaptiveNow(rgb(0x4A7600), rgb(0x9EFF00)); }
QColor Palette::stepBadgeText() { return adaptiveNow(rgb(0x4A7600), rgb(0x9EFF00)); }
QColor Palette::stepBadgeFill() { return adaptiveNow(rgb(0xF3FAE6), rgb(0x9EFF00, 0.10)); }

QColor Palette::rowSelected() { return adaptiveNow(rgb(0xFAFCF6), white(0.03)); }
QColor Palette::rowSelectedHover() { return adaptiveNow(rgb(0xF3F8EA), white(0.06)); }
QColor Palette::rowHover() { return adaptiveNow(rgb(0xF8FAF4), white(0.04)); }
QColor Palette::tileFill() { return adaptiveNow(rgb(0xF5F6F2), white(0.07)); }
QColor Palette::tileStroke() { return adaptiveNow(rgb(0xE9ECE3), white(0.09)); }
QColor Palette::tileGlyph() { return adaptiveNow(rgb(0x808876), rgb(0xAAB0A2)); }
QColor Palette::markTileFill() { return adaptiveNow(rgb(0xF3FAE6), rgb(0x9EFF00, 0.10)); }
QColor Palette::markTileStroke() { return adaptiveNow(rgb(0xDCECBE), rgb(0x9EFF00, 0.20)); }
QColor Palette::markTileGlyph() { return adaptiveNow(rgb(0x486C0E), rgb(0x9EFF00)); }
QColor Palette::dotOff() { return adaptiveNow(rgb(0xAAAFA5), rgb(0x787D74)); }
QColor Palette::pillOffText() { return adaptiveNow(rgb(0x80857A), rgb(0x969B91)); }
QColor Palette::pillOffFill() { return adaptiveNow(rgb(0xF1F2EE), white(0.08)); }
QColor Palette::pillSkipText() { return adaptiveNow(rgb(0xAF7734), rgb(0xE8B06E)); }
QColor Palette::pillSkipFill() { return adaptiveNow(rgb(0xFFF5E9), rgb(0xE8B06E, 0.14)); }
QColor Palette::noticeOkFill() { return adaptiveNow(rgb(0xF4FAEA), rgb(0x9EFF00, 0.07)); }
QColor Palette::noticeOkStroke() { return adaptiveNow(rgb(0xDEEEC4), rgb(0x9EFF00, 0.18)); }
QColor Palette::noticeWarnFill() { return adaptiveNow(rgb(0xFFF8EE), rgb(0xE8B06E, 0.08)); }
QColor Palette::noticeWarnStroke() { return adaptiveNow(rgb(0xF2E5CF), rgb(0xE8B06E, 0.20)); }
QColor Palette::sidebarRowSelectedTop() { return adaptiveNow(white(0.94), white(0.11)); }
QColor Palette::sidebarRowSelectedBottom() { return adaptiveNow(rgb(0xFBFCF8, 0.78), white(0.08)); }
QColor Palette::sidebarRowSelectedStroke() { return adaptiveNow(rgb(0xE0E4D9), white(0.10)); }
QColor Palette::sidebarRowShadow() { return adaptiveNow(rgb(0x222C14, 0.12), rgb(0x000000, 0.25)); }
QColor Palette::sidebarRowHover() { return adaptiveNow(white(0.42), white(0.05)); }
QColor Palette::sidebarRowHoverStroke() { return adaptiveNow(white(0.60), white(0.06)); }

QColor Palette::secondaryButtonText() { return adaptiveNow(rgb(0x2A2E26), SystemColor::label); }
// Dark variants of the button colours are plain grey levels.
QColor Palette::secondaryButtonFill() { return adaptiveNow(rgb(0xEEF0EA), calibratedWhite(0.23)); }
QColor Palette::secondaryButtonHover() { return adaptiveNow(rgb(0xE4E8DD), calibratedWhite(0.29)); }
QColor Palette::secondaryButtonPressed() { return adaptiveNow(rgb(0xD7DDCC), calibratedWhite(0.18)); }
QColor Palette::buttonStroke() { return adaptiveNow(rgb(0xC4C9BB), calibratedWhite(0.43)); }
QColor Palette::buttonStrokeHover() { return adaptiveNow(rgb(0x9EA68E), calibratedWhite(0.57)); }
QColor Palette::dangerButtonText() { return adaptiveNow(rgb(0xA64141), calibratedRGB(0.95, 0.65, 0.62)); }
QColor Palette::dangerButtonFill() { return adaptiveNow(rgb(0xFBEBEB), calibratedRGB(0.29, 0.17, 0.17)); }
QColor Palette::dangerButtonHover() { return adaptiveNow(rgb(0xF6D8D8), calibratedRGB(0.37, 0.20, 0.20)); }
QColor Palette::dangerButtonPressed() { return adaptiveNow(rgb(0xEFC4C4), calibratedRGB(0.23, 0.12, 0.12)); }
QColor Palette::dangerButtonStroke() { return adaptiveNow(rgb(0xDAAAAA), calibratedRGB(0.58, 0.34, 0.34)); }
QColor Palette::dangerButtonStrokeHover() { return adaptiveNow(rgb(0xC38080), calibratedRGB(0.73, 0.44, 0.44)); }
QColor Palette::linkButtonHover() { return adaptiveNow(rgb(0xEAEDE4), white(0.08)); }
QColor Palette::quitText() { return adaptiveNow(rgb(0x8E9488), rgb(0xA0A698)); }

// Step response of a damped spring going from 0 toward 1: it overshoots, then settles on 1. It
// needs dampingFraction strictly between 0 and 1, since damped takes a root of 1 − ζ² and is
// divided by. Non-positive times give 0.
double Spring::valueAt(double seconds) const {
  if (seconds <= 0) return 0;
  const double omega = 2 * M_PI / response;
  const double zeta = dampingFraction;
  const double damped = omega * std::sqrt(1 - zeta * zeta);
  const double envelope = std::exp(-zeta * omega * seconds);
  return 1 - envelope * (std::cos(damped * seconds) + zeta * omega / damped * std::sin(damped * seconds));
}

int Spring::settleMilliseconds() const {
  const double omega = 2 * M_PI / response;
  // The swing's amplitude is the envelope times 1 / sqrt(1 − ζ²).
  const double amplitude = 1 / std::sqrt(1 - dampingFraction * dampingFraction);
  // Time for the swing to fall to a thousandth, ln(1000 × amplitude) / (ζω) seconds, rounded up to
  // milliseconds. With response 0.5 and damping 0.8: ω ≈ 12.57, amplitude ≈ 1.67, ln(1667) ≈ 7.42,
  // and 7.42 / 10.05 ≈ 0.738 s gives 738 ms.
  return static_cast<int>(std::ceil(std::log(1000.0 * amplitude) / (dampingFraction * omega) * 1000));
}

const Spring& expandSpring() {
  // One default-constructed spring shared by every caller.
  static const Spring spring;
  return spring;
}

namespace {
// Maps progress from 0 to 1 onto the settling time, so the whole swing fits the animation's
// duration. At or past the end it returns exactly 1, so the animation lands without a leftover
// offset.
qreal springProgress(qreal progress) {
  const Spring& spring = expandSpring();
  if (progress >= 1) return 1;
  return spring.valueAt(progress * spring.settleMilliseconds() / 1000.0);
}
}  // namespace

QEasingCurve expandSpringCurve() {
  QEasingCurve curve;
  // The custom type takes a plain function pointer, so the mapping is a free function rather than
  // a capturing lambda.
  curve.setCustomType(springProgress);
  return curve;
}

bool reduceMotion() {
  // The override is checked on every call. The environment is read only once, on the first call
  // made without an override, so later changes to the variable are ignored.
  if (reduceMotionOverride) return *reduceMotionOverride;
  static const bool fromEnvironment = [] {
    QByteArray value = qgetenv("TARROW_REDUCE_MOTION").trimmed().toLower();
    // Trimmed and lower-cased, so only 1, true or yes enable it.
    return value == "1" || value == "true" || value == "yes";
  }();
  return fromEnvironment;
}

void setReduceMotionOverride(std::optional<bool> reduce) { reduceMotionOverride = reduce; }

}  // namespace tarrow::manager::kit
