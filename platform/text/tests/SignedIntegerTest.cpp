/*
 * Table test for parseSignedInteger: it accepts one optional sign followed by ASCII digits and
 * returns the value when it fits in int64_t. It returns nullopt for anything else, including
 * surrounding white space, other number syntaxes, an embedded NUL and non-ASCII digits.
 */
#include "tarrow/text/SignedInteger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tarrow::text {
namespace {

TEST(SignedInteger, AcceptsOnlyASignAndDigitsWithinSixtyFourBits) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Row {
    std::string text;
    std::optional<std::int64_t> expected;
  };
  const Row rows[] = {
      {"8080", 8080},
      {"+8080", 8080},
      {"-1", -1},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", max},
      {"-9223372036854775808", min},
      {"9223372036854775808", std::nullopt},   // one past the largest
      {"-9223372036854775809", std::nullopt},  // one past the smallest
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1\n", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
      {std::string("1\0" "2", 3), std::nullopt},
      {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE is a digit, but not an ASCII one
  };
  // The text is quoted in the failure message so that rows differing only by white space can be
  // told apart.
  for (const Row& row : rows) EXPECT_EQ(parseSignedInteger(row.text), row.expected) << '"' << row.text << '"';
}

}  // namespace
}  // namespace tarrow::text
