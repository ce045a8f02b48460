// The rounded-rectangle path of our own cairo drawings (the overlay panels, the
// annotated screenshot); the radius shrinks to fit a box smaller than it.
// Stateless; safe from any thread that owns the cairo context.
#pragma once

#include <algorithm>
#include <cmath>

#include <cairo.h>

namespace tarrow::desktop {

inline void roundedRectanglePath(cairo_t* cr, double x, double y, double w, double h, double radius) {
  radius = std::min({radius, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace tarrow::desktop
