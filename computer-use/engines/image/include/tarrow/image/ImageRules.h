// Filters for recognised text. Pure; thread-safe.
#pragma once

#include <string_view>

namespace tarrow::image {

struct ImageRules {
  ImageRules() = delete;
  // True when a recognised text is an icon glyph rather than a word.
  static bool isIconNoise(std::string_view text);
};

}  // namespace tarrow::image
