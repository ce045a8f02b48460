// Drawing on screenshots with cairo: the annotated copy with a numbered box
// on every element, and scaling to the agent's image size. Pure functions of
// their inputs; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tarrow/deskwarden/SnapshotStore.h"
#include "tarrow/desktop/Geometry.h"
#include "tarrow/desktop/Raster.h"

namespace tarrow::deskwarden {

struct Annotator {
  Annotator() = delete;

  struct Color {
    double r, g, b;
  };
  static constexpr Color accessibilityColor{1.0, 0.42, 0.0};
  static constexpr Color ocrColor{0.12, 0.53, 0.9};

  struct Mark {
    std::int64_t id = 0;
    desktop::Rect rect;  // image pixels, origin top-left
    UICandidate::Source source = UICandidate::Source::accessibility;
  };

  // Where a mark's number goes, in image pixels with the origin top-left:
  // left of the box and vertically centred; inside the box's top-left corner
  // when that would leave the image on the left; pulled down when it would
  // leave it at the top.
  static desktop::Rect labelRect(const desktop::Rect& box, double textWidth, double textHeight, double imageHeight);

  static std::optional<desktop::Raster> annotate(const desktop::Raster& image, const std::vector<Mark>& marks);
  static std::optional<desktop::Raster> resize(const desktop::Raster& image, int width, int height);
};

}  // namespace tarrow::deskwarden
