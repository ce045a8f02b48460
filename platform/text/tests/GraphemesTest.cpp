#include "tarrow/text/Graphemes.h"

#include <gtest/gtest.h>

#include <string>

namespace tarrow::text {
namespace {

TEST(Graphemes, CountsAndCutsUserPerceivedCharacters) {
  // e + combining acute, a flag (two regional indicators), a family emoji (ZWJ sequence), CJK.
  std::string text = "e\u0301\U0001F1E9\U0001F1EA\U0001F468\u200D\U0001F469\u200D\U0001F467\u4E2Dx";
  EXPECT_EQ(graphemeCount(text), 5u);
  EXPECT_EQ(graphemePrefix(text, 2), "e\u0301\U0001F1E9\U0001F1EA");
  EXPECT_EQ(graphemePrefix(text, 99), text);
  EXPECT_EQ(graphemePrefix(text, 0), "");
  EXPECT_EQ(trimWhitespaceAndNewlines(" \t\u3000Save\n\u0085 "), "Save");
}

}  // namespace
}  // namespace tarrow::text
