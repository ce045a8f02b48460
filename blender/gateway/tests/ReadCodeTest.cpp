/*
 * Table-driven test of readCode, which takes a request's Content-Type field values and its body
 * and returns a kind (code, empty or missingCode) together with the code text. Each row is named
 * so that a failure points to its case.
 */
#include "tarrow/meshwarden/ReadCode.h"

#include <gtest/gtest.h>

namespace tarrow::meshwarden {
namespace {

using Kind = ReadCode::Kind;

TEST(ReadCode, BodiesByContentType) {
  // One case: the Content-Type fields as received (none, one or several), the body, and the
  // expected kind and code.
  struct Row {
    const char* name;
    std::vector<std::string_view> contentTypes;
    std::string body;
    Kind kind;
    std::string code;
  };
  const std::string json = "{\"code\":\"print(1)\"}";
  // As the rows show, the body is parsed as JSON only when the joined field, trimmed of ASCII and
  // Unicode blanks and cut at ';', reads application/json in any letter case; otherwise it is
  // taken raw. A raw body of only blanks is empty, invalid UTF-8 in it is repaired, a JSON code is
  // kept untrimmed, and a code of only blanks is empty.
  const std::vector<Row> rows = {
      {"json with charset", {"Application/JSON; charset=utf-8"}, json, Kind::code, "print(1)"},
      {"json padded", {" application/json "}, json, Kind::code, "print(1)"},
      {"json padded with Unicode blanks", {"\xC2\xA0" "application/json\xE3\x80\x80; charset=utf-8"}, json,
       Kind::code, "print(1)"},
      {"json followed by other text", {"application/json\xC2\xA0x"}, json, Kind::code, json},
      {"no content type: raw", {}, json, Kind::code, json},
      {"text/plain", {"text/plain"}, "\n\nprint(2)\n", Kind::code, "\n\nprint(2)\n"},
      {"two fields join to something else", {"application/json", "text/plain"}, json, Kind::code, json},
      {"raw line feed only", {}, "\n", Kind::empty, ""},
      {"raw ideographic space", {}, "\xE3\x80\x80\t", Kind::empty, ""},
      {"raw invalid UTF-8 repaired", {}, "a\xFF" "b", Kind::code, "a\xEF\xBF\xBD" "b"},
      {"code is a number", {"application/json"}, "{\"code\":5}", Kind::missingCode, ""},
      {"code is blank", {"application/json"}, "{\"code\":\"   \"}", Kind::empty, ""},
      {"no code", {"application/json"}, "{\"script\":\"x\"}", Kind::missingCode, ""},
      {"not an object", {"application/json"}, "[\"x\"]", Kind::missingCode, ""},
      {"not json", {"application/json"}, "print(1)", Kind::missingCode, ""},
      {"invalid UTF-8 json", {"application/json"}, "{\"code\":\"\xFF\"}", Kind::missingCode, ""},
      {"code kept untrimmed", {"application/json"}, "{\"code\":\"  x \\n\",\"other\":1}", Kind::code, "  x \n"},
      {"lone surrogate escape", {"application/json"}, "{\"code\":\"x\\ud800\",\"n\":1e999}", Kind::code,
       "x\xEF\xBF\xBD"},
  };
  for (const Row& row : rows) {
    ReadCode read = readCode(row.contentTypes, row.body);
    EXPECT_EQ(read.kind, row.kind) << row.name;
    // For any other kind only the kind is checked.
    if (row.kind == Kind::code) {
      EXPECT_EQ(read.code, row.code) << row.name;
    }
  }
}

}  // namespace
}  // namespace tarrow::meshwarden
