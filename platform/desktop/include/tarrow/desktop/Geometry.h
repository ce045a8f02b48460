// Points, sizes and rectangles in doubles, with the rectangle rules that the
// perception engines and the desktop layer share: a null rectangle for "no
// intersection", an infinite rectangle for "no bound", standardisation of
// negative sizes, and containment that includes the edges.
// Value types; thread-safe.
#pragma once

#include <cmath>
#include <limits>

namespace tarrow::desktop {

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;

  Rect() = default;
  Rect(double x, double y, double width, double height) : x(x), y(y), width(width), height(height) {}
  Rect(Point origin, Size size) : x(origin.x), y(origin.y), width(size.width), height(size.height) {}

  // The rectangle that stands for "nothing": the result of intersecting
  // rectangles that do not meet.
  static Rect null() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, 0, 0};
  }
  // The rectangle that stands for "everything".
  static Rect infinite() {
    constexpr double big = std::numeric_limits<double>::max();
    return {-big / 2, -big / 2, big, big};
  }

  bool isNull() const { return std::isinf(x) && x > 0 && std::isinf(y) && y > 0; }
  bool isInfinite() const { return *this == infinite(); }
  // Null, or zero width or height.
  bool isEmpty() const { return isNull() || width == 0 || height == 0; }

  Rect standardized() const {
    if (isNull()) return *this;
    Rect r = *this;
    if (r.width < 0) { r.x += r.width; r.width = -r.width; }
    if (r.height < 0) { r.y += r.height; r.height = -r.height; }
    return r;
  }

  double minX() const { Rect s = standardized(); return s.x; }
  double minY() const { Rect s = standardized(); return s.y; }
  double maxX() const { Rect s = standardized(); return s.x + s.width; }
  double maxY() const { Rect s = standardized(); return s.y + s.height; }
  double midX() const { Rect s = standardized(); return s.x + s.width / 2; }
  double midY() const { Rect s = standardized(); return s.y + s.height / 2; }
  // Standardised width and height (never negative).
  double absWidth() const { return std::fabs(width); }
  double absHeight() const { return std::fabs(height); }

  // The common part of two rectangles; rectangles that only touch give a
  // rectangle of zero width or height, rectangles apart give null().
  Rect intersection(const Rect& other) const {
    if (isNull() || other.isNull()) return null();
    if (isInfinite()) return other.standardized();
    if (other.isInfinite()) return standardized();
    Rect a = standardized(), b = other.standardized();
    double x1 = std::fmax(a.x, b.x), y1 = std::fmax(a.y, b.y);
    double x2 = std::fmin(a.x + a.width, b.x + b.width), y2 = std::fmin(a.y + a.height, b.y + b.height);
    if (x1 > x2 || y1 > y2) return null();
    return {x1, y1, x2 - x1, y2 - y1};
  }

  bool intersects(const Rect& other) const {
    Rect i = intersection(other);
    return !i.isNull() && i.width > 0 && i.height > 0;
  }

  // True when `other` lies wholly inside this rectangle, edges included.
  bool contains(const Rect& other) const {
    if (isNull() || other.isNull()) return false;
    Rect a = standardized(), b = other.standardized();
    return b.x >= a.x && b.y >= a.y && b.x + b.width <= a.x + a.width && b.y + b.height <= a.y + a.height;
  }

  // Moved in by dx and dy on each side (negative values grow the rectangle).
  Rect insetBy(double dx, double dy) const {
    if (isNull()) return *this;
    Rect s = standardized();
    Rect r{s.x + dx, s.y + dy, s.width - 2 * dx, s.height - 2 * dy};
    if (r.width < 0 || r.height < 0) return null();
    return r;
  }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace tarrow::desktop
