// Where the permission drag helper stands: which side of the settings window, the
// panel's origin, and the settings window's frame read from the window list.
// All frames use the bottom-left origin of the primary screen (y upwards), except
// the window list's bounds, which are top-left and converted here.
// Pure functions; thread-safe.
#pragma once

#include "tarrow/manager/setup/computeruse/DesktopSession.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

namespace tarrow::manager::setup {

enum class HelperSide { right, left };

// Room the panel needs beside the settings window (its 320-point width and the gap).
inline constexpr qreal helperSideRoom = 332;
inline constexpr qreal helperGap = 12;

// The side of `settings` with room for the panel in the visible frame of the screen
// it stands on (the first screen whose frame meets it, else the main screen); the
// right when both or neither have room, or when there is no screen.
HelperSide chooseHelperSide(const QRectF& settings, const std::vector<ScreenFrames>& screens,
                            const std::optional<ScreenFrames>& mainScreen);

// The panel's origin for a panel of `size`. Without a settings frame: right of the
// main screen's centre, vertically centred, not clamped. With one: beside it on
// `side`, its centre at 40 % of the window's height, clamped into that screen's
// visible frame.
QPointF helperPanelOrigin(HelperSide side, const std::optional<QRectF>& settings, const QSizeF& size,
                          const std::vector<ScreenFrames>& screens, const std::optional<ScreenFrames>& mainScreen);

// The settings application's largest ordinary window (strictly wider and taller than
// 200; the earlier in the list wins a tie), converted to the bottom-left origin with
// the primary screen's height. None without a screen, a process or such a window.
std::optional<QRectF> settingsWindowFrame(const std::vector<qint64>& settingsPids,
                                          const std::optional<std::vector<WindowInfo>>& windows,
                                          const std::vector<ScreenFrames>& screens);

// Between the two coordinate systems, flipped at the primary screen's height.
QRectF flippedFrame(const QRectF& frame, qreal primaryHeight);

}  // namespace tarrow::manager::setup
