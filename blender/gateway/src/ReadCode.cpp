/*
 * Extracts script text from a request body, choosing the reading by the joined content type. Only
 * a media type that, once trimmed and lowercased, is exactly "application/json" is read as JSON,
 * taking its string member "code". Any other body goes through text::repairUtf8 and is used whole.
 * Blank text gives empty. Malformed JSON or a missing or non-string "code" gives missingCode.
 */
#include "tarrow/meshwarden/ReadCode.h"

#include <nlohmann/json.hpp>

#include "tarrow/json/Read.h"
#include "tarrow/text/Graphemes.h"
#include "tarrow/text/Text.h"

namespace tarrow::meshwarden {

ReadCode readCode(const std::vector<std::string_view>& contentTypes, const std::string& body) {
  std::string contentType;
  // Several header values are joined with ", ", so "application/json" and "text/plain" give
  // "application/json, text/plain", which is then not read as JSON.
  for (std::size_t i = 0; i < contentTypes.size(); ++i) {
    if (i > 0) contentType += ", ";
    contentType.append(contentTypes[i]);
  }
  std::string_view mediaType = contentType;
  mediaType = mediaType.substr(0, mediaType.find(';'));
  bool isJson = text::asciiLower(text::trimWhitespaceAndNewlines(mediaType)) == "application/json";

  if (!isJson) {
    std::string code = text::repairUtf8(body);
    if (text::isBlank(code)) return {ReadCode::Kind::empty, {}};
    return {ReadCode::Kind::code, std::move(code)};
  }

  if (!text::isValidUtf8(body)) return {ReadCode::Kind::missingCode, {}};
  nlohmann::json parsed = tarrow::json::parse(body, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {ReadCode::Kind::missingCode, {}};
  auto member = parsed.find("code");
  if (member == parsed.end() || !member->is_string()) return {ReadCode::Kind::missingCode, {}};
  std::string code = member->get<std::string>();
  if (text::isBlank(code)) return {ReadCode::Kind::empty, {}};
  return {ReadCode::Kind::code, std::move(code)};
}

}  // namespace tarrow::meshwarden
