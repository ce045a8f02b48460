/*
 * Holds a 4-byte-per-pixel image as a view on a shared byte vector: an offset, a width, a height
 * and a row stride. Copies and crops share the same storage vector.
 */
#include "tarrow/desktop/Raster.h"

namespace tarrow::desktop {

Raster::Raster(int width, int height, PixelFormat format, std::uint8_t fill)
    : width_(width), height_(height), stride_(width * 4), format_(format) {
  if (width < 0 || height < 0) throw std::invalid_argument("raster size must not be negative");
  storage_ = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(stride_) * height, fill);
}

Raster::Raster(std::shared_ptr<std::vector<std::uint8_t>> storage, std::size_t offset, int width, int height,
               int stride, PixelFormat format)
    : storage_(std::move(storage)), offset_(offset), width_(width), height_(height), stride_(stride), format_(format) {
  if (width < 0 || height < 0 || stride < width * 4) throw std::invalid_argument("raster geometry is invalid");
  // The last row needs only width*4 bytes, not a full stride. For example, width 10, height 3 and
  // stride 48 need 48*2+40 = 136 bytes past the offset.
  std::size_t needed = height == 0 ? 0 : static_cast<std::size_t>(stride) * (height - 1) + static_cast<std::size_t>(width) * 4;
  if (!storage_ || offset_ + needed > storage_->size()) throw std::invalid_argument("raster storage is too small");
}

std::optional<Raster> Raster::cropped(int x, int y, int width, int height) const {
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > width_ || y + height > height_) return std::nullopt;
  Raster r = *this;
  // A crop moves only the offset and the size and keeps the parent's stride. For example, x 2 and
  // y 3 on a 48-byte stride add 3*48+2*4 = 152.
  r.offset_ = offset_ + static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) * 4;
  r.width_ = width;
  r.height_ = height;
  return r;
}

Raster::Rgba Raster::pixel(int x, int y) const {
  const std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * 4;
  // bgra8 bytes are reordered to r,g,b,a; any other format is read as already in that order.
  if (format_ == PixelFormat::bgra8) return {p[2], p[1], p[0], p[3]};
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace tarrow::desktop
