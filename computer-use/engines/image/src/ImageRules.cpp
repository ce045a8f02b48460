/*
 * Marks a recognised text as icon noise by counting its letter, mark and digit scalars after
 * dropping space separators.
 */
#include "tarrow/image/ImageRules.h"

#include <vector>

#include "tarrow/text/Graphemes.h"

namespace tarrow::image {

bool ImageRules::isIconNoise(std::string_view text) {
  std::vector<char32_t> compact;
  for (char32_t c : text::scalars(text)) {
    if (!text::isSpaceSeparator(c)) compact.push_back(c);
  }
  if (compact.empty()) return true;
  auto isWord = [](char32_t c) { return text::isLetterOrMark(c) || text::isDecimalDigit(c); };
  std::size_t words = 0;
  bool allAscii = true;
  for (char32_t c : compact) {
    words += isWord(c) ? 1 : 0;
    allAscii = allAscii && c < 128;
  }
  if (words == 0) return true;
  // A lone non-ASCII scalar is noise even if it is a letter. Two scalars that include non-ASCII
  // are kept only when both are word scalars: "é1" is kept and "→a" is dropped.
  if (compact.size() == 1) return compact.front() >= 128;
  if (compact.size() == 2 && !allAscii) return words < 2;
  return false;
}

}  // namespace tarrow::image
