// The manager's colours by name, the card shadow, and the motion settings of its
// views (the expand spring, the reduce-motion switch).
//
// An adaptive colour has a light and a dark member and is resolved each time it is
// asked for, against the appearance in effect: the injected one when a test or the
// picture renderer set it, else the application palette's window lightness (a dark
// window means the dark appearance). Static colours are the same in both.
//
// Main thread only (it reads and may override the application-wide appearance).
#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QPointF>
#include <optional>

namespace tarrow::manager::kit {

enum class Appearance { light, dark };

// The system's own colours that some dark members follow.
enum class SystemColor { label, secondaryLabel, controlBackground, separator, windowBackground, underPageBackground };

class Palette {
 public:
  // The appearance in effect: the override when set, else from the application palette.
  static Appearance appearance();
  // A dark window colour (lightness below the middle) means the dark appearance.
  static Appearance appearanceOfWindowColor(const QColor& window);
  // Injects an appearance for every view (tests, pictures); none returns to the
  // application palette. Widgets redraw on the next paint.
  static void setAppearanceOverride(std::optional<Appearance> appearance);

  // The dark value of a system colour: the application palette's own when it is dark,
  // else fixed dark values.
  static QColor system(SystemColor color);

  // Resolving an adaptive colour: the dark member in the dark appearance, else the light.
  static QColor adaptive(const QColor& light, const QColor& dark, Appearance in);
  static QColor adaptive(const QColor& light, SystemColor dark, Appearance in);

  // Static colours.
  static QColor lime();
  static QColor limePressed();
  static QColor ink();
  static QColor onLime();
  static QColor statusGreen();
  static QColor statusGreenHalo();
  static QColor statusAmber();
  static QColor statusAmberHalo();
  static QColor welcomePanelTop();
  static QColor welcomePanelBottom();
  static QColor limeGlow();
  static QColor cardShadow();

  // Adaptive colours: text and surfaces.
  static QColor textPrimary();
  static QColor textSecondary();
  static QColor cardBackground();
  static QColor hairline();
  static QColor hairlineStrong();
  static QColor windowBackground();
  static QColor insetBackground();
  static QColor panelBackground();
  static QColor sidebarTop();
  static QColor sidebarBottom();
  static QColor warningText();
  static QColor accentText();
  static QColor accentFill();
  static QColor focusRing();
  static QColor stepBadgeText();
  static QColor stepBadgeFill();
  // Rows, tiles, pills and notices.
  static QColor rowSelected();
  static QColor rowSelectedHover();
  static QColor rowHover();
  static QColor tileFill();
  static QColor tileStroke();
  static QColor tileGlyph();
  static QColor markTileFill();
  static QColor markTileStroke();
  static QColor markTileGlyph();
  static QColor dotOff();
  static QColor pillOffText();
  static QColor pillOffFill();
  static QColor pillSkipText();
  static QColor pillSkipFill();
  static QColor noticeOkFill();
  static QColor noticeOkStroke();
  static QColor noticeWarnFill();
  static QColor noticeWarnStroke();
  static QColor sidebarRowSelectedTop();
  static QColor sidebarRowSelectedBottom();
  static QColor sidebarRowSelectedStroke();
  static QColor sidebarRowShadow();
  static QColor sidebarRowHover();
  static QColor sidebarRowHoverStroke();
  // Chrome buttons.
  static QColor secondaryButtonText();
  static QColor secondaryButtonFill();
  static QColor secondaryButtonHover();
  static QColor secondaryButtonPressed();
  static QColor buttonStroke();
  static QColor buttonStrokeHover();
  static QColor dangerButtonText();
  static QColor dangerButtonFill();
  static QColor dangerButtonHover();
  static QColor dangerButtonPressed();
  static QColor dangerButtonStroke();
  static QColor dangerButtonStrokeHover();
  static QColor linkButtonHover();
  static QColor quitText();

  // The card shadow: Palette::cardShadow(), blur radius 1.5, offset (0, 2).
  static constexpr qreal cardShadowRadius = 1.5;
  static QPointF cardShadowOffset() { return {0, 2}; }
};

// The expand spring (response 0.34 s, damping fraction 0.88) as an easing curve over
// the time it takes to settle.
struct Spring {
  double response = 0.34;
  double dampingFraction = 0.88;
  // The spring's position (0 at rest before, 1 at rest after) at `seconds`.
  double valueAt(double seconds) const;
  // When the remaining swing stays below one thousandth.
  int settleMilliseconds() const;
};
const Spring& expandSpring();
QEasingCurve expandSpringCurve();

// Whether views change without animation. On Linux there is no system switch Qt 6.4
// can read, so it is the environment variable TARROW_REDUCE_MOTION ("1", "true" or
// "yes"), read once; tests and pictures override it.
bool reduceMotion();
void setReduceMotionOverride(std::optional<bool> reduce);

}  // namespace tarrow::manager::kit
