// Unicode helpers for text that users read: lengths and cuts in user-perceived
// characters (extended grapheme clusters), scalar decoding, general categories,
// trimming and simple case mapping. Backed by utf8proc; pure and thread-safe.
//
// Invalid UTF-8 never makes these fail: a byte that does not start a valid
// sequence counts as one scalar U+FFFD and stays in the text as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::text {

// Number of extended grapheme clusters in `text`.
std::size_t graphemeCount(std::string_view text);

// The first `limit` grapheme clusters of `text` (all of it when shorter).
std::string graphemePrefix(std::string_view text, std::size_t limit);

// `text` split into its grapheme clusters.
std::vector<std::string_view> graphemes(std::string_view text);

// The Unicode scalars of `text`.
std::vector<char32_t> scalars(std::string_view text);

// UTF-8 for one scalar.
std::string encodeScalar(char32_t scalar);

// Two-letter Unicode general category of a scalar, e.g. "Lu", "Zs", "Nd".
std::string_view generalCategory(char32_t scalar);

bool isLetter(char32_t scalar);          // L*
bool isLetterOrMark(char32_t scalar);    // L* or M*
bool isDecimalDigit(char32_t scalar);    // Nd
bool isSpaceSeparator(char32_t scalar);  // Zs or U+0009
// Z*, U+000A..U+000D and U+0085, plus U+0009 (white space and line breaks).
bool isWhitespaceOrNewline(char32_t scalar);
bool isGraphemeBase(char32_t scalar);

// `text` without white space and line breaks at either end.
std::string_view trimWhitespaceAndNewlines(std::string_view text);
// True when `text` holds nothing but white space and line breaks (or nothing);
// an undecodable byte is not blank.
bool isBlank(std::string_view text);

// Simple per-scalar case mappings.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

}  // namespace tarrow::text
