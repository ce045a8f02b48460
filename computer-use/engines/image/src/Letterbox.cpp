/*
 * Fits a width × height image, keeping its aspect ratio, into a centred side × side square padded
 * on both sides. tensor draws the image into a padded canvas with cairo and turns it into a planar
 * float16 RGB array of shape 1 × 3 × side × side. normalized maps a box in the square's pixels
 * back to fractions of the original image, clipped to the unit square. Both rely on the scale and
 * padding fixed by the constructor.
 */
#include "tarrow/image/Letterbox.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <cairo.h>

namespace tarrow::image {

Letterbox::Letterbox(int width, int height, int side) : width(width), height(height), side(side) {
  if (width <= 0 || height <= 0 || side <= 0) throw std::invalid_argument("letterbox sizes must be positive");
  // For example, 1920 × 1080 into side 640 gives scale 1/3, a scaled size of 640 × 360, padX 0 and
  // padY 140.
  scale = static_cast<double>(side) / std::max(width, height);
  scaledWidth = static_cast<int>(std::lround(scale * width));
  scaledHeight = static_cast<int>(std::lround(scale * height));
  padX = (side - scaledWidth) / 2;
  padY = (side - scaledHeight) / 2;
}

std::optional<desktop::Rect> Letterbox::normalized(const desktop::Rect& r) const {
  // This undoes the padding, then the scale, then divides by the original size. With the numbers
  // above, a box at y = 140 maps to y = 0.
  desktop::Rect mapped((r.x - padX) / scale / width, (r.y - padY) / scale / height, r.width / scale / width,
                       r.height / scale / height);
  desktop::Rect clipped = mapped.intersection(desktop::Rect(0, 0, 1, 1));
  // Boxes lying wholly in the padding, or with no area after clipping, give nullopt. The negated
  // comparisons also reject NaN sizes.
  if (clipped.isNull() || !(clipped.width > 0) || !(clipped.height > 0)) return std::nullopt;
  return clipped;
}

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The raster as premultiplied BGRA that cairo can draw from.
Surface sourceSurface(const desktop::Raster& image, std::vector<std::uint8_t>& keep) {
  // Opaque BGRA is the same whether premultiplied or not, so the raster's own memory can be
  // wrapped without a copy. cairo only reads from it here as a source.
  bool opaqueBgra = image.format() == desktop::PixelFormat::bgra8;
  for (int y = 0; opaqueBgra && y < image.height(); ++y) {
    const std::uint8_t* row = image.row(y);
    for (int x = 0; x < image.width(); ++x) {
      if (row[x * 4 + 3] != 255) {
        opaqueBgra = false;
        break;
      }
    }
  }
  if (opaqueBgra) {
    return Surface(cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(image.data()), CAIRO_FORMAT_ARGB32,
                                                       image.width(), image.height(), image.stride()));
  }
  // Any other image is premultiplied into keep with rounding; for example, 200 at alpha 128 gives
  // (25600 + 127) / 255 = 100. The surface points into keep, so keep has to outlive it.
  int stride = image.width() * 4;
  keep.assign(static_cast<std::size_t>(stride) * image.height(), 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      auto p = image.pixel(x, y);
      std::uint8_t* d = &keep[static_cast<std::size_t>(y) * stride + x * 4];
      d[0] = static_cast<std::uint8_t>((p.b * p.a + 127) / 255);
      d[1] = static_cast<std::uint8_t>((p.g * p.a + 127) / 255);
      d[2] = static_cast<std::uint8_t>((p.r * p.a + 127) / 255);
      d[3] = p.a;
    }
  }
  return Surface(cairo_image_surface_create_for_data(keep.data(), CAIRO_FORMAT_ARGB32, image.width(), image.height(),
                                                     stride));
}

}  // namespace

vision::MultiArray Letterbox::tensor(const desktop::Raster& image) const {
  const int s = side;
  const int stride = s * 4;
  // Every byte starts as kPadding, and then each alpha byte is set to 255.
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(stride) * s, kPadding);
  for (std::size_t i = 3; i < canvas.size(); i += 4) canvas[i] = 255;  // opaque grey
  {
    std::vector<std::uint8_t> converted;
    Surface src = sourceSurface(image, converted);
    Surface dst(cairo_image_surface_create_for_data(canvas.data(), CAIRO_FORMAT_ARGB32, s, s, stride));
    // If either surface fails, nothing is drawn and the tensor holds only the padding colour.
    if (cairo_surface_status(src.get()) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_status(dst.get()) == CAIRO_STATUS_SUCCESS) {
      cairo_t* cr = cairo_create(dst.get());
      // The clip keeps the edge extension from spilling into the padding. The scale uses the
      // rounded sizes, so the image fills exactly the scaled rectangle.
      cairo_rectangle(cr, padX, padY, scaledWidth, scaledHeight);
      cairo_clip(cr);
      cairo_translate(cr, padX, padY);
      cairo_scale(cr, static_cast<double>(scaledWidth) / width, static_cast<double>(scaledHeight) / height);
      cairo_set_source_surface(cr, src.get(), 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      // Edge pixels are repeated outside the source, so filtering at the border does not blend
      // with transparent black.
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_paint(cr);
      cairo_destroy(cr);
      // The flush makes cairo's drawing visible in canvas before its bytes are read below.
      cairo_surface_flush(dst.get());
    }
  }
  // A table of all 256 byte values as halves of v / 255 avoids converting each pixel separately.
  std::array<std::uint16_t, 256> half{};
  for (int v = 0; v < 256; ++v) half[v] = vision::floatToHalf(static_cast<float>(v) / 255.0f);

  vision::MultiArray out({1, 3, s, s}, vision::MultiArrayDataType::float16);
  auto* planes = static_cast<std::uint16_t*>(out.dataPointer());
  const std::size_t plane = static_cast<std::size_t>(s) * s;
  // Memory order is B, G, R, A, and the planes are written in R, G, B order.
  for (std::size_t i = 0; i < plane; ++i) {
    const std::uint8_t* px = &canvas[i * 4];  // B, G, R, A in memory
    planes[i] = half[px[2]];
    planes[plane + i] = half[px[1]];
    planes[2 * plane + i] = half[px[0]];
  }
  return out;
}

}  // namespace tarrow::image
