// Test images drawn with cairo straight into a Raster, and temporary folders.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include <cairo.h>

#include "tarrow/desktop/Raster.h"

namespace tarrow::image::testing {

// Wraps the raster's own pixel memory as a cairo ARGB32 surface with the raster's stride, so
// whatever paint draws lands directly in the returned raster with no copy.
inline desktop::Raster draw(int width, int height, const std::function<void(cairo_t*)>& paint) {
  desktop::Raster raster(width, height, desktop::PixelFormat::bgra8, 255);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(raster.mutableData(), CAIRO_FORMAT_ARGB32, width,
                                                                 height, raster.stride());
  cairo_t* cr = cairo_create(surface);
  paint(cr);
  cairo_destroy(cr);
  // The context is destroyed and the surface flushed before the surface is released, so every
  // drawing operation has reached the raster's memory before it is returned.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return raster;
}

inline void fillRect(cairo_t* cr, double x, double y, double w, double h, double r, double g, double b) {
  cairo_set_source_rgb(cr, r, g, b);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is held in a
    // writable string of its own.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarrow-image-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TemporaryFolder() {
    std::error_code ec;
    // Uses the error_code overload so a failed removal in the destructor is ignored instead of
    // throwing.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarrow::image::testing
