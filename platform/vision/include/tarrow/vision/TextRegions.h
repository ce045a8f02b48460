// Finding where text lies on a screen image before recognition, and turning
// each place into a line image that a line recogniser reads well: dark text
// on white whatever the screen's colours, tall enough, with the background
// levelled.
//
// Screens differ from pages: text of either polarity sits on buttons,
// selections and panels of any colour, in many sizes, often light grey. A
// recogniser that binarises the whole page once loses text whose contrast
// runs the other way or is faint. Here text is found by its strokes' edges,
// which do not depend on polarity, and every line is levelled on its own.
//
// Pure functions over value types; thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "tarrow/desktop/Raster.h"

namespace tarrow::vision {

// An 8-bit grey image, rows packed.
struct GreyImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Luminance of a raster; transparent pixels read as white, the way a window
// background would.
GreyImage luminance(const desktop::Raster& image);

// A pixel rectangle, origin top-left.
struct PixelBox {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// The boxes of the text lines of a screen image, top to bottom and left to
// right within a row. A line here is a run of glyphs close enough to read as
// one label: separate labels on one row stay separate.
std::vector<PixelBox> findTextLines(const GreyImage& image);

// A line image ready for the recogniser and how it maps back.
struct LineImage {
  GreyImage image;   // dark text on a white background
  PixelBox source;   // the part of the screen image it shows
  double scale = 1;  // line image pixels per screen pixel
  bool inverted = false;  // the text was lighter than its background
};

// Cuts one line out of the screen with a margin, decides its polarity (the
// background is the larger of the two tones), inverts light-on-dark text,
// stretches the contrast so that faint text becomes black on white, and
// scales it up so that the line is at least `targetHeight` pixels tall.
LineImage prepareLine(const GreyImage& screen, const PixelBox& line, int targetHeight = 40);

}  // namespace tarrow::vision
