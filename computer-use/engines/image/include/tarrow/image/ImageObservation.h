// The result of one image recognition. Value type; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tarrow/image/ImageElement.h"

namespace tarrow::image {

struct ImageObservation {
  std::vector<ImageElement> elements;
  // Whole milliseconds per stage: "text", and "detector" when a detector ran.
  std::map<std::string, std::int64_t> timing;
};

}  // namespace tarrow::image
