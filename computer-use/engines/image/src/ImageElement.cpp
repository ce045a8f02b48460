/*
 * Maps element kinds and sources to their strings; any value other than text or visionText maps to
 * the other string.
 */
#include "tarrow/image/ImageElement.h"

namespace tarrow::image {

std::string_view rawValue(ImageElement::Kind kind) { return kind == ImageElement::Kind::text ? "text" : "control"; }

std::string_view rawValue(ImageElement::Source source) {
  return source == ImageElement::Source::visionText ? "vision_text" : "detector";
}

}  // namespace tarrow::image
