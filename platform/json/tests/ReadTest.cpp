/*
 * Tests parse()'s two leniencies and its strictness elsewhere: lone surrogate escapes read as
 * U+FFFD, numbers beyond a double read as signed infinities, and malformed text still throws or,
 * with exceptions off, yields a discarded value.
 */
#include "tarrow/json/Read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarrow::json {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(JsonRead, LoneSurrogateEscapesReadAsReplacementCharacters) {
  struct Row {
    const char* text;
    std::string expected;
  };
  // Two highs, or a low before a high, make two lone units, since only a high followed by a low
  // forms a pair.
  const Row rows[] = {
      {R"("\ud800")", kReplacement},
      {R"("\uDFFF")", kReplacement},
      {R"("a\ud800b")", "a" + kReplacement + "b"},
      {R"("\ud800\ud800")", kReplacement + kReplacement},
      {R"("\udc00\ud800")", kReplacement + kReplacement},
      {R"("\ud800\n")", kReplacement + "\n"},
      {R"("\ud800\u0041")", kReplacement + "A"},
      {R"("\\ud800")", "\\ud800"},                 // an escaped backslash, then plain text
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a proper pair stays one character
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parse(row.text), row.expected) << row.text;
  }
  auto object = parse(R"({"stdout":"\ud800","request_id":"x"})");
  EXPECT_EQ(object["stdout"], kReplacement);
  EXPECT_EQ(object["request_id"], "x");
}

TEST(JsonRead, NumbersBeyondADoubleReadAsInfinities) {
  // "e" underflows to zero rather than overflowing, so it stays zero, as does "f".
  auto value = parse(R"({"a":1e999,"b":-1E+400,"c":[2,1e999,3],"d":"1e999","e":1e-999,"f":0e999})");
  EXPECT_EQ(value["a"].get<double>(), kInfinity);
  EXPECT_EQ(value["b"].get<double>(), -kInfinity);
  EXPECT_EQ(value["c"][0], 2);
  EXPECT_EQ(value["c"][1].get<double>(), kInfinity);
  EXPECT_EQ(value["c"][2], 3);
  EXPECT_EQ(value["d"], "1e999");  // inside a string it is text
  EXPECT_EQ(value["e"].get<double>(), 0.0);
  EXPECT_EQ(value["f"].get<double>(), 0.0);
  // Four hundred zeros overflow a double without any exponent.
  EXPECT_EQ(parse("1" + std::string(400, '0')).get<double>(), kInfinity);
  EXPECT_EQ(parse("-1e999").get<double>(), -kInfinity);
  EXPECT_EQ(parse("[1e999]")[0].get<double>(), kInfinity);
}

TEST(JsonRead, MalformedTextStaysRefused) {
  // Rows such as "[01e999]" and "[+1e999]" are no JSON number, so prepare() leaves them
  // unrewritten and nlohmann still refuses them.
  for (const char* text : {"", "[1e999", "{\"a\":1e999x}", "[01e999]", "[1e999.]", "[+1e999]", "\"\\ud800",
                           "\"\\u12\"", "{\"a\" 1}", "[1,]", "\"\\x\""}) {
    EXPECT_TRUE(parse(text, false).is_discarded()) << text;
    EXPECT_THROW(parse(text), nlohmann::json::exception) << text;
  }
  // With exceptions off, valid text still parses normally.
  EXPECT_EQ(parse("{\"a\":[true,false,null,-0.5e1]}", false), nlohmann::json::parse(R"({"a":[true,false,null,-5.0]})"));
}

}  // namespace
}  // namespace tarrow::json
