/*
 * Decodes UTF-8 one scalar at a time through decodeAt, which turns any undecodable byte into a
 * one-byte U+FFFD so every loop keeps moving. forEachGrapheme is the only segmentation loop: it
 * passes each pair of neighbouring scalars, along with carried state, to utf8proc's stateful break
 * test. graphemeCount, graphemePrefix and graphemes are callbacks over that loop. The category
 * predicates group utf8proc categories into sets. Trimming, the blank test and case mapping reuse
 * decodeAt and those predicates.
 */
#include "tarrow/text/Graphemes.h"

#include <utf8proc.h>

namespace tarrow::text {
namespace {

struct Decoded {
  char32_t scalar;
  std::size_t length;
};

Decoded decodeAt(std::string_view text, std::size_t at) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                            static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
  // A failed decode moves forward by exactly one byte, so the bad byte is counted as one U+FFFD.
  if (n <= 0) return {U'\uFFFD', 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

// Byte offsets where each grapheme cluster starts, plus the end.
template <class Visit>
void forEachGrapheme(std::string_view text, Visit visit) {
  std::size_t start = 0, at = 0;
  // Break state carries across calls, which the break rules need for sequences such as emoji
  // joiners and paired regional indicators.
  utf8proc_int32_t state = 0;
  char32_t previous = 0;
  bool first = true;
  while (at < text.size()) {
    Decoded d = decodeAt(text, at);
    // No break is tested before the first scalar, so text never starts with an empty cluster.
    if (!first && utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                   static_cast<utf8proc_int32_t>(d.scalar), &state)) {
      // A visitor returning false stops the walk before the next cluster is cut.
      if (!visit(text.substr(start, at - start))) return;
      start = at;
    }
    first = false;
    previous = d.scalar;
    at += d.length;
  }
  // The last cluster ends at the end of the text, with no break after it; its visitor's result is
  // ignored.
  if (at > start) visit(text.substr(start, at - start));
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
  std::size_t count = 0;
  forEachGrapheme(text, [&](std::string_view) { ++count; return true; });
  return count;
}

std::string graphemePrefix(std::string_view text, std::size_t limit) {
  if (limit == 0) return {};
  std::size_t count = 0, end = 0;
  forEachGrapheme(text, [&](std::string_view g) {
    // end is the byte offset just past this cluster in the original text.
    end = static_cast<std::size_t>(g.data() + g.size() - text.data());
    // Stops once limit clusters are taken. For "ab" with limit 1, end is 1 and the result is "a".
    // A limit above the count reaches the end of the text.
    return ++count < limit;
  });
  return std::string(text.substr(0, end));
}

std::vector<std::string_view> graphemes(std::string_view text) {
  std::vector<std::string_view> out;
  forEachGrapheme(text, [&](std::string_view g) { out.push_back(g); return true; });
  return out;
}

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    Decoded d = decodeAt(text, at);
    out.push_back(d.scalar);
    at += d.length;
  }
  return out;
}

std::string encodeScalar(char32_t scalar) {
  utf8proc_uint8_t buffer[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(scalar), buffer);
  // The count returned by utf8proc sets how many of the four bytes are used.
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

std::string_view generalCategory(char32_t scalar) {
  return utf8proc_category_string(static_cast<utf8proc_int32_t>(scalar));
}

bool isLetter(char32_t scalar) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool isLetterOrMark(char32_t scalar) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      // When the scalar is not a mark, a second category lookup decides whether it is a letter.
      return isLetter(scalar);
  }
}

bool isDecimalDigit(char32_t scalar) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(scalar)) == UTF8PROC_CATEGORY_ND;
}

bool isSpaceSeparator(char32_t scalar) {
  // Tab has category Cc, so it has to be named on its own.
  return scalar == U'\t' || utf8proc_category(static_cast<utf8proc_int32_t>(scalar)) == UTF8PROC_CATEGORY_ZS;
}

bool isWhitespaceOrNewline(char32_t scalar) {
  // Tab, line feed, vertical tab, form feed, carriage return and U+0085 are all in Cc, so no
  // category test would catch them.
  if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_ZS: case UTF8PROC_CATEGORY_ZL: case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

bool isGraphemeBase(char32_t scalar) {
  // Grapheme_Base: every assigned scalar except controls (Cc), formats (Cf),
  // surrogates, private use, unassigned, marks (M*), Zl and Zp.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_CN: case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS: case UTF8PROC_CATEGORY_CO: case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

// A first pass skips leading white space. A second pass records the end of the last scalar that is
// not white space. For "  a b \n", begin is 2 and lastKept is 5, which gives "a b".
std::string_view trimWhitespaceAndNewlines(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Decoded d = decodeAt(text, begin);
    if (!isWhitespaceOrNewline(d.scalar)) break;
    begin += d.length;
  }
  std::size_t end = begin, lastKept = begin;
  while (end < text.size()) {
    Decoded d = decodeAt(text, end);
    end += d.length;
    // An undecodable byte counts as U+FFFD, which is not white space, so it is kept.
    if (!isWhitespaceOrNewline(d.scalar)) lastKept = end;
  }
  return text.substr(begin, lastKept - begin);
}

bool isBlank(std::string_view text) { return trimWhitespaceAndNewlines(text).empty(); }

namespace {
template <class Map>
std::string mapScalars(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    Decoded d = decodeAt(text, at);
    // Only a failed decode has length 1 and a byte of 0x80 or above. A real U+FFFD in the text is
    // three bytes long and goes through the mapping.
    if (d.scalar == U'\uFFFD' && d.length == 1 && static_cast<unsigned char>(text[at]) >= 0x80) {
      out.push_back(text[at]);  // keep undecodable bytes as they were
    } else {
      out += encodeScalar(static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(d.scalar))));
    }
    at += d.length;
  }
  return out;
}
}  // namespace

std::string lowercased(std::string_view text) { return mapScalars(text, utf8proc_tolower); }
std::string uppercased(std::string_view text) { return mapScalars(text, utf8proc_toupper); }

}  // namespace tarrow::text
