// A raster image in memory: 8-bit channels, four bytes a pixel, rows `stride`
// bytes apart. Screen captures produce it; text recognition, the control
// detector and cairo (CAIRO_FORMAT_ARGB32 is `bgra8` on little-endian
// machines) read it. Pixels are shared between copies and crops, so a Raster
// is cheap to pass by value; treat the pixels as read-only once shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tarrow::desktop {

enum class PixelFormat {
  bgra8,  // bytes B, G, R, A (cairo's ARGB32 on little-endian machines)
  rgba8,  // bytes R, G, B, A
};

class Raster {
 public:
  Raster() = default;

  // A new raster of `width` x `height` with packed rows, every byte `fill`.
  Raster(int width, int height, PixelFormat format, std::uint8_t fill = 0);

  // Wraps existing pixels; `stride` is at least width * 4.
  Raster(std::shared_ptr<std::vector<std::uint8_t>> storage, std::size_t offset, int width, int height,
         int stride, PixelFormat format);

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  PixelFormat format() const { return format_; }
  bool empty() const { return width_ <= 0 || height_ <= 0; }

  const std::uint8_t* data() const { return storage_ ? storage_->data() + offset_ : nullptr; }
  std::uint8_t* mutableData() { return storage_ ? storage_->data() + offset_ : nullptr; }
  const std::uint8_t* row(int y) const { return data() + static_cast<std::size_t>(y) * stride_; }

  // The part of the image inside the pixel rectangle, sharing the pixels;
  // none when the rectangle does not lie inside the image or is empty.
  std::optional<Raster> cropped(int x, int y, int width, int height) const;

  // Red, green, blue and alpha of one pixel, whatever the format.
  struct Rgba {
    std::uint8_t r, g, b, a;
  };
  Rgba pixel(int x, int y) const;

 private:
  std::shared_ptr<std::vector<std::uint8_t>> storage_;
  std::size_t offset_ = 0;
  int width_ = 0, height_ = 0, stride_ = 0;
  PixelFormat format_ = PixelFormat::bgra8;
};

}  // namespace tarrow::desktop
