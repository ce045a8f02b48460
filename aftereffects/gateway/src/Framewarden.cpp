#include "tarrow/framewarden/Framewarden.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tarrow/json/Read.h"
#include "tarrow/text/SignedInteger.h"
#include "tarrow/text/Text.h"

namespace tarrow::framewarden {
namespace Framewarden {
namespace {

std::string absolute(std::string path) {
  if (!path.empty() && path.front() == '/') return path;
  char buffer[PATH_MAX];
  std::string cwd = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
  return cwd + "/" + path;
}

std::optional<double> parseDouble(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// Decodes one code point of valid UTF-8 starting at `at`; returns its length.
std::size_t decodeAt(std::string_view s, std::size_t at, std::uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[at]);
  std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len && at + k < s.size(); ++k) cp = (cp << 6) | (s[at + k] & 0x3F);
  return len;
}

bool isWhitespaceOrNewline(std::uint32_t cp) {
  if (cp >= 0x09 && cp <= 0x0D) return true;
  switch (cp) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::string mailboxRoot(const std::map<std::string, std::string>& environment) {
  std::string home;
  if (auto it = environment.find("HOME"); it != environment.end() && !it->second.empty()) {
    home = it->second;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  } else {
    home = "/";
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + "/Library/Application Support/qel-tarrow/aftereffects/runtime";
}

Configuration Configuration::parse(const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment) {
  Configuration config;
  config.runtime = mailboxRoot(environment);
  if (auto it = environment.find("QEL_AFTEREFFECTS_RUNTIME"); it != environment.end() && !it->second.empty()) {
    config.runtime = absolute(it->second);
  }
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (i + 1 >= arguments.size()) break;  // an option without a value is ignored
    const std::string& value = arguments[i + 1];
    if (option == "--port") {
      if (auto port = text::parseSignedInteger(value)) {
        config.port = *port;
        ++i;
      }
    } else if (option == "--runtime") {
      config.runtime = absolute(value);
      ++i;
    } else if (option == "--timeout") {
      if (auto seconds = parseDouble(value); seconds && *seconds > 0) {
        config.timeout = *seconds;
        ++i;
      }
    } else if (option == "--instances") {
      config.aeInstances = value == "none" ? AEInstances::none
                           : value == "multiple" ? AEInstances::multiple
                                                 : AEInstances::unknown;
      ++i;
    }
  }
  return config;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::uint32_t cp;
    std::size_t len = decodeAt(text, begin, cp);
    if (!isWhitespaceOrNewline(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::uint32_t cp;
    decodeAt(text, start, cp);
    if (!isWhitespaceOrNewline(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> parseCode(std::string_view body, const std::vector<std::string_view>& contentTypes) {
  std::string joined;
  for (std::size_t i = 0; i < contentTypes.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += contentTypes[i];
  }
  // The first non-empty piece between semicolons, as it stands (no trimming).
  std::size_t start = joined.find_first_not_of(';');
  std::string mediaType;
  if (start != std::string::npos) {
    std::size_t end = joined.find(';', start);
    mediaType = text::asciiLower(joined.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }

  if (!text::isValidUtf8(body)) return std::nullopt;
  if (mediaType == "application/json") {
    nlohmann::json value = tarrow::json::parse(body, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    auto code = value.find("code");
    if (code == value.end() || !code->is_string()) return std::nullopt;
    return trimWhitespaceAndNewlines(code->get_ref<const std::string&>());
  }
  return trimWhitespaceAndNewlines(body);
}

}  // namespace Framewarden

}  // namespace tarrow::framewarden
