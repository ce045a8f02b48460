// Small text helpers shared by the library's modules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarrow::tolvane {

// `text` without leading and trailing ASCII white space.
inline std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A list of texts as diagnostics show it: ["a", "b"].
inline std::string debug_list(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", \"" : "\"") + items[i] + "\"";
  return text + "]";
}

}  // namespace tarrow::tolvane
