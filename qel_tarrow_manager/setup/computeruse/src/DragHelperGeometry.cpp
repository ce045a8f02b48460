/*
 * Pure geometry for placing the drag helper beside the settings window, with no state of its own.
 * chooseHelperSide and helperPanelOrigin work in bottom-up coordinates whose y grows upwards.
 * settingsWindowFrame picks the settings window from the window list, which uses top-left
 * coordinates, and flips it with flippedFrame using the primary screen's height. The same flip
 * turns a computed origin back the other way.
 */
#include "tarrow/manager/setup/computeruse/DragHelperGeometry.h"

#include <algorithm>

namespace tarrow::manager::setup {

namespace {

// QRectF::intersects treats touching edges as apart, like the window system does.
std::optional<ScreenFrames> screenMeeting(const QRectF& frame, const std::vector<ScreenFrames>& screens) {
  for (const auto& screen : screens) {
    if (screen.frame.intersects(frame)) return screen;
  }
  return std::nullopt;
}

}  // namespace

// The screen is the first one the window meets, else the main screen, else the right side is
// chosen. The right is preferred: with the visible right edge at 1440 and the window's right at
// 1300 there are 140 points, and the right is used only if that reaches helperSideRoom. The left
// is tried next, and the right is the fallback.
HelperSide chooseHelperSide(const QRectF& settings, const std::vector<ScreenFrames>& screens,
                            const std::optional<ScreenFrames>& mainScreen) {
  std::optional<ScreenFrames> screen = screenMeeting(settings, screens);
  if (!screen) screen = mainScreen;
  if (!screen) return HelperSide::right;
  const QRectF& visible = screen->visibleFrame;
  if (visible.right() - settings.right() >= helperSideRoom) return HelperSide::right;
  if (settings.left() - visible.left() >= helperSideRoom) return HelperSide::left;
  return HelperSide::right;
}

QPointF helperPanelOrigin(HelperSide side, const std::optional<QRectF>& settings, const QSizeF& size,
                          const std::vector<ScreenFrames>& screens, const std::optional<ScreenFrames>& mainScreen) {
  // With no window found, the panel sits a sixth of the width right of centre, centred vertically.
  // On a 1440×900 frame at the origin, x = 720 + 240 = 960 and y = 450 − h/2. With no main screen
  // the frame is empty and the point is near zero.
  if (!settings) {
    QRectF visible = mainScreen ? mainScreen->visibleFrame : QRectF();
    return {visible.center().x() + visible.width() / 6, visible.center().y() - size.height() * 0.5};
  }
  // The window's own frame is the last resort for the clamp when no screen is known.
  QRectF visible = *settings;
  if (auto screen = screenMeeting(*settings, screens)) {
    visible = screen->visibleFrame;
  } else if (mainScreen) {
    visible = mainScreen->visibleFrame;
  }
  // The panel is placed beside the window with helperGap between them. Vertically, its middle sits
  // 40% of the way up from the window's bottom edge.
  qreal x = side == HelperSide::right ? settings->right() + helperGap : settings->left() - helperGap - size.width();
  qreal y = settings->top() + settings->height() * 0.4 - size.height() * 0.5;
  // QRectF's top() is the smaller y, which in these coordinates is the bottom edge.
  x = std::min(visible.right() - size.width(), std::max(x, visible.left()));
  y = std::min(visible.bottom() - size.height(), std::max(y, visible.top()));
  return {x, y};
}

// Only the first pid counts. Of its layer-0 windows larger than 200 on both sides, the largest by
// area wins; for example, an 800×600 window beats a 300×250 one. Any missing input gives nullopt.
std::optional<QRectF> settingsWindowFrame(const std::vector<qint64>& settingsPids,
                                          const std::optional<std::vector<WindowInfo>>& windows,
                                          const std::vector<ScreenFrames>& screens) {
  if (settingsPids.empty() || !windows || screens.empty()) return std::nullopt;
  const qint64 pid = settingsPids.front();
  std::optional<QRectF> chosen;
  for (const auto& window : *windows) {
    if (window.pid != pid || window.layer != 0) continue;
    if (!(window.bounds.width() > 200 && window.bounds.height() > 200)) continue;
    const qreal area = window.bounds.width() * window.bounds.height();
    if (!chosen || area > chosen->width() * chosen->height()) chosen = window.bounds;
  }
  if (!chosen) return std::nullopt;
  return flippedFrame(*chosen, screens.front().frame.height());
}

// y' = H − bottom. With H = 900 and a frame at y = 100 that is 600 high, the bottom is 700 and y'
// = 200. Applying it again gives back 100, so the same function converts in both directions.
QRectF flippedFrame(const QRectF& frame, qreal primaryHeight) {
  return {frame.left(), primaryHeight - frame.bottom(), frame.width(), frame.height()};
}

}  // namespace tarrow::manager::setup
