// Displays as the agent numbers them, and the screenshot geometry of one
// display: the pixel size of its screenshots and the exact mapping between
// screenshot pixels and global points (origin at the main display's top-left
// corner, y downwards). Pure computations over the configuration of the
// moment; nothing is cached. Value types; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tarrow/desktop/Desktop.h"
#include "tarrow/desktop/Geometry.h"

namespace tarrow::deskwarden {

using desktop::Point;
using desktop::Rect;

struct DisplayInfo {
  std::int64_t number = 0;  // position in the list, from 1
  std::uint32_t id = 0;
  Rect bounds;
  bool isMain = false;
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// Containment with the minimum edges inside and the maximum edges outside.
bool containsPoint(const Rect& rect, Point point);

struct Displays {
  Displays() = delete;
  // The numbered displays in use now (mirrors dropped); empty when the
  // platform reports none.
  static std::vector<DisplayInfo> current(desktop::DesktopBackend& desktop);
  // Main display first, then by left edge, then by top edge; stable.
  static std::vector<DisplayInfo> number(const std::vector<std::pair<std::uint32_t, Rect>>& displays,
                                         std::uint32_t main);
  static std::optional<DisplayInfo> containing(Point point, const std::vector<DisplayInfo>& displays);
};

struct ImagePixel {
  std::int64_t x = 0, y = 0;
  friend bool operator==(const ImagePixel&, const ImagePixel&) = default;
};

class ScreenGeometry {
 public:
  explicit ScreenGeometry(Rect displayBounds);

  Rect displayBounds;
  std::int64_t width = 1;   // screenshot pixels, at least 1
  std::int64_t height = 1;

  std::optional<ImagePixel> imagePoint(Point global) const;
  // Clipped to the display, in unrounded screenshot pixels.
  std::optional<Rect> imageRect(Rect global) const;
  std::optional<Point> globalPoint(double x, double y) const;
};

}  // namespace tarrow::deskwarden
