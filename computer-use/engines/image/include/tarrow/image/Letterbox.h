// The geometry between an image of W x H pixels and a detector's square
// input of S x S: the image scaled to fit, centred, grey padding around it.
// Value type; thread-safe.
#pragma once

#include <optional>

#include "tarrow/desktop/Geometry.h"
#include "tarrow/desktop/Raster.h"
#include "tarrow/vision/MultiArray.h"

namespace tarrow::image {

struct Letterbox {
  static constexpr std::uint8_t kPadding = 114;

  int width = 0, height = 0, side = 0;
  double scale = 0;
  int scaledWidth = 0, scaledHeight = 0;
  int padX = 0, padY = 0;

  Letterbox(int width, int height, int side);

  // [1, 3, S, S] 16-bit floats: planes R, G, B of the letterboxed image, byte / 255.
  vision::MultiArray tensor(const desktop::Raster& image) const;

  // A pixel rectangle of the S x S square back in the image's unit square
  // (clipped); none when nothing of it lies on the image.
  std::optional<desktop::Rect> normalized(const desktop::Rect& pixels) const;
};

}  // namespace tarrow::image
