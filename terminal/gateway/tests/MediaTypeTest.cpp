// Which Content-Type values Shellwarden reads as JSON: the media type is cut
// at ";" and trimmed of Unicode white space and line breaks, the same trim
// that Meshwarden applies, so "\u00a0application/json" is JSON to both.
#include "tarrow/terminal/TerminalService.h"

#include <gtest/gtest.h>

namespace {

using tarrow::terminal::TerminalService;

TEST(MediaType, JsonIsRecognisedAfterTheUnicodeTrim) {
  struct Row {
    const char* name;
    std::vector<std::string_view> values;
    bool json;
  };
  const std::vector<Row> rows = {
      {"plain", {"application/json"}, true},
      {"upper case with charset", {"APPLICATION/JSON; charset=utf-8"}, true},
      {"no-break space before", {"\xC2\xA0" "application/json"}, true},
      {"ideographic space and line break after", {"application/json\xE3\x80\x80\n; charset=utf-8"}, true},
      {"empty piece skipped", {";application/json"}, true},
      {"blank piece is the media type", {" ;application/json"}, false},
      {"other text after a no-break space", {"application/json\xC2\xA0x"}, false},
      {"a JSON-based type", {"application/json-patch+json"}, false},
      {"text", {"text/plain; charset=utf-8"}, false},
      {"none", {}, false},
      {"two fields joined", {"application/json", "text/plain"}, false},
  };
  for (const Row& row : rows) EXPECT_EQ(TerminalService::isJsonContentType(row.values), row.json) << row.name;
}

}  // namespace
