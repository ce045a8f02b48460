// Moving pictures between our rasters and cairo image surfaces (ARGB32 with
// premultiplied alpha, bgra8 in memory on little-endian machines).
#pragma once

#include <cairo.h>

#include "tarrow/desktop/Raster.h"

namespace tarrow::deskwarden {

// A new surface holding a copy of `image`; nullptr when cairo cannot make
// one. The caller destroys it.
cairo_surface_t* surfaceOf(const desktop::Raster& image);
// A bgra8 copy of the surface's pixels.
desktop::Raster rasterOf(cairo_surface_t* surface);

}  // namespace tarrow::deskwarden
