/*
 * Copies pictures between desktop::Raster and cairo ARGB32 image surfaces. surfaceOf premultiplies
 * each pixel's colour by its alpha while filling a fresh surface. rasterOf copies a surface's
 * bytes back row by row without undoing the premultiplication.
 */
#include "RasterSurface.h"

#include <cstring>

namespace tarrow::deskwarden {

// Writing straight into the pixel buffer is bracketed by flush and mark_dirty so cairo drops no
// pending work and sees the new pixels. Rows are addressed through cairo's stride, which may
// exceed width × 4. Each channel is premultiplied with rounding: c=200, a=128 gives (25600 + 127)
// / 255 = 100.
cairo_surface_t* surfaceOf(const desktop::Raster& image) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width(), image.height());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < image.width(); ++x) {
      desktop::Raster::Rgba p = image.pixel(x, y);
      auto pm = [&](std::uint8_t c) { return static_cast<std::uint32_t>((c * p.a + 127) / 255); };
      row[x] = (std::uint32_t{p.a} << 24) | (pm(p.r) << 16) | (pm(p.g) << 8) | pm(p.b);
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// Copies exactly width × 4 bytes per row into the raster's own stride, leaving any padding alone.
// Colour values stay premultiplied.
desktop::Raster rasterOf(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  desktop::Raster out(width, height, desktop::PixelFormat::bgra8, 0);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  for (int y = 0; y < height; ++y) {
    std::memcpy(out.mutableData() + static_cast<std::size_t>(y) * out.stride(),
                pixels + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width) * 4);
  }
  return out;
}

}  // namespace tarrow::deskwarden
