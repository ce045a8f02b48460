/*
 * Checks repairUtf8 and isValidUtf8 together. Each maximal ill-formed subsequence becomes one
 * replacement character, and a byte that cannot start or continue any sequence is replaced on its
 * own. The byte that ends a truncated sequence is kept and read afresh.
 */
#include "tarrow/text/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarrow::text {
namespace {

TEST(Utf8, RepairReplacesEachMaximalInvalidSequenceOnce) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string repaired;
  };
  // fffd holds the UTF-8 bytes of the replacement character that repair inserts.
  const std::string fffd = "\xEF\xBF\xBD";
  const Row rows[] = {
      {"well-formed", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"stray byte", "a\xFF" "b", "a" + fffd + "b"},
      {"truncated at the end", "\xE2\x82", fffd},
      {"truncated, next byte kept", "\xE2\x82" "A", fffd + "A"},
      {"truncated four-byte", "\xF0\x9F\x98" "x", fffd + "x"},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"overlong two-byte", "\xC0\xAF", fffd + fffd},
      {"overlong three-byte", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"lone continuation", "\x80\x80", fffd + fffd},
      {"mixed", "a\xFF" "b\xE2\x82", "a" + fffd + "b" + fffd},
  };
  for (const Row& row : rows) {
    // Surrogates, overlongs and values above the Unicode range are replaced byte by byte, while a
    // truncated prefix becomes a single replacement.
    EXPECT_EQ(repairUtf8(row.bytes), row.repaired) << row.name;
    // Repair and validity are one notion of well-formed UTF-8.
    EXPECT_EQ(isValidUtf8(row.bytes), row.bytes == row.repaired) << row.name;
    // Whatever the input row, the repaired text must itself pass validation.
    EXPECT_TRUE(isValidUtf8(repairUtf8(row.bytes))) << row.name;
  }
}

}  // namespace
}  // namespace tarrow::text
