#include "meshwarden/ReadCode.h"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "tarrow/json/Read.h"
#include "tarrow/text/Graphemes.h"
#include "tarrow/text/Text.h"

namespace tarrow::meshwarden {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `i`, or the length of its
// maximal invalid prefix as a negative number (at least one byte).
int sequenceAt(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) length = 2;
  else if (c == 0xE0) { length = 3; low = 0xA0; }
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) length = 3;
  else if (c == 0xED) { length = 3; high = 0x9F; }
  else if (c == 0xF0) { length = 4; low = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) length = 4;
  else if (c == 0xF4) { length = 4; high = 0x8F; }
  else return -1;
  for (int k = 1; k < length; ++k) {
    if (i + k >= s.size()) return -k;
    unsigned char next = byte(i + k);
    unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (next < lo || next > hi) return -k;
  }
  return length;
}

std::uint32_t decodeAt(std::string_view s, std::size_t i, int length) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
  switch (length) {
    case 1: return byte(i);
    case 2: return ((byte(i) & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    case 3: return ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    default:
      return ((byte(i) & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
             (byte(i + 3) & 0x3F);
  }
}

bool isWhiteSpaceOrLineBreak(std::uint32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    int length = sequenceAt(bytes, i);
    if (length > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      out.append(replacementCharacter);
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

bool isBlank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    int length = sequenceAt(text, i);
    if (length <= 0) return false;
    if (!isWhiteSpaceOrLineBreak(decodeAt(text, i, length))) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

ReadCode readCode(const std::vector<std::string_view>& contentTypes, const std::string& body) {
  std::string contentType;
  for (std::size_t i = 0; i < contentTypes.size(); ++i) {
    if (i > 0) contentType += ", ";
    contentType.append(contentTypes[i]);
  }
  std::string_view mediaType = contentType;
  mediaType = mediaType.substr(0, mediaType.find(';'));
  bool isJson = text::asciiLower(text::trimWhitespaceAndNewlines(mediaType)) == "application/json";

  if (!isJson) {
    std::string code = repairUtf8(body);
    if (isBlank(code)) return {ReadCode::Kind::empty, {}};
    return {ReadCode::Kind::code, std::move(code)};
  }

  if (!text::isValidUtf8(body)) return {ReadCode::Kind::missingCode, {}};
  nlohmann::json parsed = tarrow::json::parse(body, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {ReadCode::Kind::missingCode, {}};
  auto member = parsed.find("code");
  if (member == parsed.end() || !member->is_string()) return {ReadCode::Kind::missingCode, {}};
  std::string code = member->get<std::string>();
  if (isBlank(code)) return {ReadCode::Kind::empty, {}};
  return {ReadCode::Kind::code, std::move(code)};
}

}  // namespace tarrow::meshwarden
