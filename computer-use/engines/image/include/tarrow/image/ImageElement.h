// One thing found in an image: a recognised text line or a detected control.
// Boxes are normalised to the image: unit square, origin top-left, y down.
// Value type; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "tarrow/desktop/Geometry.h"

namespace tarrow::image {

struct ImageElement {
  enum class Kind { text, control };
  enum class Source { visionText, detector };

  Kind kind = Kind::text;
  std::string label;  // the text; for a control the texts inside it joined by spaces
  desktop::Rect box;
  float confidence = 0;
  Source source = Source::visionText;

  ImageElement() = default;
  ImageElement(Kind kind, std::string label, desktop::Rect box, float confidence, Source source)
      : kind(kind), label(std::move(label)), box(box), confidence(confidence), source(source) {}

  friend bool operator==(const ImageElement&, const ImageElement&) = default;
};

// Raw values: "text", "control"; "vision_text", "detector".
std::string_view rawValue(ImageElement::Kind kind);
std::string_view rawValue(ImageElement::Source source);

}  // namespace tarrow::image
