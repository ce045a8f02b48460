/*
 * Checks the grapheme helpers on mixed-script text: graphemeCount and graphemePrefix must treat
 * combining marks, flag pairs and joined emoji as single characters, and trimWhitespaceAndNewlines
 * and isBlank must agree on which Unicode white space and line breaks are stripped from the ends.
 */
#include "tarrow/text/Graphemes.h"

#include <gtest/gtest.h>

#include <string>

namespace tarrow::text {
namespace {

TEST(Graphemes, CountsAndCutsUserPerceivedCharacters) {
  // e + combining acute, a flag (two regional indicators), a family emoji (ZWJ sequence), CJK.
  std::string text = "e\u0301\U0001F1E9\U0001F1EA\U0001F468\u200D\U0001F469\u200D\U0001F467\u4E2Dx";
  // Eleven scalars make five graphemes: the accented e, the flag, the family, the ideograph and x.
  EXPECT_EQ(graphemeCount(text), 5u);
  // The prefix ends after the second regional indicator, so the flag pair is never split.
  EXPECT_EQ(graphemePrefix(text, 2), "e\u0301\U0001F1E9\U0001F1EA");
  // A count beyond the end yields the whole text, not an error.
  EXPECT_EQ(graphemePrefix(text, 99), text);
  EXPECT_EQ(graphemePrefix(text, 0), "");
  EXPECT_EQ(trimWhitespaceAndNewlines(" \t\u3000Save\n\u0085 "), "Save");
}

TEST(Graphemes, TrimAndBlankUseUnicodeWhiteSpaceAndLineBreaks) {
  struct Row {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  const Row rows[] = {
      {"empty", "", ""},
      {"ASCII space, tab and line breaks", " \t\r\n\v\fx y\n", "x y"},
      {"no-break and ideographic spaces", "\u00A0\u3000x\u3000", "x"},
      {"en quad to hair space", "\u2000\u200Ax\u2009", "x"},
      {"NEL, line and paragraph separators", "\u0085\u2028x\u2029", "x"},
      {"narrow no-break and medium math spaces", "\u202F\u205Fx\u1680", "x"},
      {"only white space", " \u3000\n\u2029", ""},
      {"zero-width space is not white space", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"inner white space stays", "a \u3000 b", "a \u3000 b"},
      // An overlong space or a stray byte decodes to nothing and is kept.
      {"overlong space", "\xC0\xA0", "\xC0\xA0"},
      {"invalid byte at the end", " x\xFF ", "x\xFF"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(trimWhitespaceAndNewlines(row.text), row.trimmed) << row.name;
    // Blankness is checked as exactly the case where trimming leaves nothing, so the two functions
    // cannot drift apart.
    EXPECT_EQ(isBlank(row.text), row.trimmed.empty()) << row.name;
  }
}

}  // namespace
}  // namespace tarrow::text
