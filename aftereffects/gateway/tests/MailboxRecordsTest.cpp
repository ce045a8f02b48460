/*
 * Checks the JSON encoding and decoding of mailbox records: a session round trip, which
 * ScriptResult keys are required, optional or ignored, lone surrogate escapes, and integer bounds.
 * It also checks UTF-16 length counting and the exact text of an encoded GatewayHealth. Every
 * decoding failure must surface as RecordDecodingError.
 */
#include <gtest/gtest.h>

#include "tarrow/framewarden/MailboxRecords.h"

namespace tarrow::framewarden {
namespace {

TEST(MailboxRecords, SessionRoundTrip) {
  GatewaySession session{1, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", false, 42};
  EXPECT_EQ(decodeRecord<GatewaySession>(encodeRecord(session)), session);
}

TEST(MailboxRecords, ResultDecoding) {
  // base holds every key except truncated, and each case below appends its own ending.
  const std::string base = R"("gatewaySession":"S","requestId":"R","ok":true,"stdout":"out")";
  ScriptResult withoutError = decodeRecord<ScriptResult>("{" + base + R"(,"truncated":false})");
  EXPECT_FALSE(withoutError.error.has_value());
  // An explicit null error equals an absent one, and unknown keys are ignored.
  EXPECT_EQ(decodeRecord<ScriptResult>("{" + base + R"(,"truncated":false,"error":null})"), withoutError);
  EXPECT_EQ(decodeRecord<ScriptResult>("{" + base + R"(,"truncated":false,"extra":[1]})"), withoutError);
  EXPECT_THROW(decodeRecord<ScriptResult>("{" + base + "}"), RecordDecodingError) << "truncated is required";
  // A number where a boolean belongs, or a number for error, is refused rather than converted.
  EXPECT_THROW(decodeRecord<ScriptResult>("{" + base + R"(,"truncated":0})"), RecordDecodingError);
  EXPECT_THROW(decodeRecord<ScriptResult>("{" + base + R"(,"truncated":false,"error":3})"), RecordDecodingError);
  EXPECT_EQ(encodeRecord(withoutError).find("error"), std::string::npos) << "no error key when there is none";
}

// The panel's JSON.stringify writes a lone surrogate as an escape; it reads as
// U+FFFD and counts one UTF-16 unit, as the surrogate did.
TEST(MailboxRecords, LoneSurrogateEscapesReadAsReplacementCharacters) {
  ScriptResult result = decodeRecord<ScriptResult>(
      R"({"gatewaySession":"S","requestId":"R","ok":false,"stdout":"a\ud800","error":"\udfff","truncated":false})");
  EXPECT_EQ(result.stdoutText, "a\xEF\xBF\xBD");
  EXPECT_EQ(result.error, "\xEF\xBF\xBD");
  EXPECT_EQ(utf16Length(result.stdoutText), 2u);
}

TEST(MailboxRecords, IntegerBounds) {
  struct Row {
    const char* seq;
    bool decodes;
    std::int64_t value;
  };
  // A whole-valued double such as 2.0 becomes an integer, while 2.5 is refused. INT64_MAX decodes
  // and one above it does not, and strings and booleans are refused.
  const Row rows[] = {
      {"9007199254740991", true, 9007199254740991},
      {"9007199254740992", true, 9007199254740992},  // decodes; the heartbeat range is the mailbox's check
      {"-3", true, -3},
      {"2.0", true, 2},
      {"2.5", false, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"\"7\"", false, 0},
      {"true", false, 0},
      {"1e999", false, 0},  // legal JSON, far outside the range: the field's failure, not the parser's
      {"-1e999", false, 0},
  };
  for (const Row& row : rows) {
    std::string text = std::string(R"({"gatewaySession":"S","phase":"ready","heartbeatSeq":)") + row.seq + "}";
    if (row.decodes) {
      EXPECT_EQ(decodeRecord<ConnectorStatus>(text).heartbeatSeq, row.value) << row.seq;
    } else {
      EXPECT_THROW(decodeRecord<ConnectorStatus>(text), RecordDecodingError) << row.seq;
    }
  }
  // A record must be a JSON object.
  EXPECT_THROW(decodeRecord<ConnectorStatus>("[1]"), RecordDecodingError);
  EXPECT_THROW(decodeRecord<ScriptRequest>(R"({"protocolVersion":1,"gatewaySession":"S","requestId":"R"})"),
               RecordDecodingError)
      << "a claim needs all four keys";
}

TEST(MailboxRecords, Utf16Length) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("abc"), 3u);
  // The two BMP characters count one unit each; U+1F600 needs a surrogate pair.
  EXPECT_EQ(utf16Length("\u4e2d\u6587"), 2u);
  EXPECT_EQ(utf16Length("\U0001F600"), 2u) << "outside the BMP counts two";
}

TEST(MailboxRecords, HealthKeys) {
  // Keys come out in alphabetical order, and a missing message leaves out its key.
  EXPECT_EQ(encodeRecord(GatewayHealth{"aftereffects", "connected", std::nullopt}),
            R"({"backend":"connected","serviceId":"aftereffects"})");
  EXPECT_EQ(encodeRecord(GatewayHealth{"aftereffects", "not_connected", "m"}),
            R"({"backend":"not_connected","message":"m","serviceId":"aftereffects"})");
}

}  // namespace
}  // namespace tarrow::framewarden
