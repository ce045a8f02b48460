/*
 * Numbers the non-mirroring displays and maps points and rectangles between global desktop
 * coordinates and a scaled screenshot image of one display. The image keeps the display's aspect
 * ratio and is shrunk only. imagePoint and imageRect go global to image, and globalPoint goes
 * back. All containment tests use half-open edges.
 */
#include "tarrow/deskwarden/ScreenGeometry.h"

#include <algorithm>
#include <cmath>

namespace tarrow::deskwarden {

// Half-open: a point on the maximum edge is outside, so adjacent displays never both contain it.
bool containsPoint(const Rect& rect, Point point) {
  if (rect.isNull() || rect.isEmpty()) return false;
  return point.x >= rect.minX() && point.x < rect.maxX() && point.y >= rect.minY() && point.y < rect.maxY();
}

// Mirroring displays are left out so each physical area is counted once.
std::vector<DisplayInfo> Displays::current(desktop::DesktopBackend& desktop) {
  std::vector<std::pair<std::uint32_t, Rect>> list;
  for (const auto& display : desktop.displays()) {
    if (display.mirrors) continue;
    list.emplace_back(display.id, display.bounds);
  }
  if (list.empty()) return {};
  return number(list, desktop.mainDisplay());
}

// The main display comes first, then the others left to right and, on equal left edges, top to
// bottom. Numbering starts at 1, and stable_sort keeps the input order for exact ties.
std::vector<DisplayInfo> Displays::number(const std::vector<std::pair<std::uint32_t, Rect>>& displays,
                                          std::uint32_t main) {
  auto sorted = displays;
  std::stable_sort(sorted.begin(), sorted.end(), [main](const auto& a, const auto& b) {
    bool aMain = a.first == main, bMain = b.first == main;
    if (aMain != bMain) return aMain;
    if (a.second.minX() != b.second.minX()) return a.second.minX() < b.second.minX();
    return a.second.minY() < b.second.minY();
  });
  std::vector<DisplayInfo> out;
  std::int64_t number = 1;
  for (const auto& [id, bounds] : sorted) out.push_back({number++, id, bounds, id == main});
  return out;
}

std::optional<DisplayInfo> Displays::containing(Point point, const std::vector<DisplayInfo>& displays) {
  for (const auto& display : displays) {
    if (containsPoint(display.bounds, point)) return display;
  }
  return std::nullopt;
}

// Uses the smaller of an area limit (about 1.15 megapixels) and an edge limit (1568 on the long
// side), never scaling up. For 2560×1440 the edge scale is 0.6125 and the area scale 0.5585,
// giving 1430×804; 1024×768 stays 1024×768. A zero-sized display makes the scale non-finite, and
// each side becomes 1.
ScreenGeometry::ScreenGeometry(Rect bounds) : displayBounds(bounds) {
  double w = bounds.absWidth(), h = bounds.absHeight();
  double edgeScale = 1568.0 / std::max(w, h);
  double areaScale = std::sqrt(1150000.0 / (w * h));
  double scale = edgeScale < 1 ? std::min(areaScale, edgeScale) : std::min(areaScale, 1.0);
  auto pixels = [](double v) -> std::int64_t {
    if (!std::isfinite(v)) return 1;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(v)));
  };
  width = pixels(w * scale);
  height = pixels(h * scale);
}

// Rounding can reach width or height for points just before the far edge, so results are clamped
// to the last pixel.
std::optional<ImagePixel> ScreenGeometry::imagePoint(Point global) const {
  if (!containsPoint(displayBounds, global)) return std::nullopt;
  const Rect& b = displayBounds;
  auto x = static_cast<std::int64_t>(std::round(((global.x - b.minX()) * static_cast<double>(width)) / b.absWidth()));
  auto y =
      static_cast<std::int64_t>(std::round(((global.y - b.minY()) * static_cast<double>(height)) / b.absHeight()));
  return ImagePixel{std::min(x, width - 1), std::min(y, height - 1)};
}

// Only the part overlapping the display is mapped, and the result may have fractional coordinates.
std::optional<Rect> ScreenGeometry::imageRect(Rect global) const {
  Rect i = global.intersection(displayBounds);
  if (i.isNull() || !(i.width > 0) || !(i.height > 0)) return std::nullopt;
  const Rect& b = displayBounds;
  double sx = static_cast<double>(width) / b.absWidth();
  double sy = static_cast<double>(height) / b.absHeight();
  return Rect{(i.minX() - b.minX()) * sx, (i.minY() - b.minY()) * sy, i.width * sx, i.height * sy};
}

// The negated form also rejects NaN coordinates. Valid input is x in [0, width) and y in [0,
// height), mapped linearly back onto the display bounds.
std::optional<Point> ScreenGeometry::globalPoint(double x, double y) const {
  if (!(x >= 0 && x < static_cast<double>(width) && y >= 0 && y < static_cast<double>(height))) return std::nullopt;
  const Rect& b = displayBounds;
  return Point{b.minX() + (b.absWidth() * x) / static_cast<double>(width),
               b.minY() + (b.absHeight() * y) / static_cast<double>(height)};
}

}  // namespace tarrow::deskwarden
