/*
 * Reads the gateway's startup settings and turns HTTP request bodies into script text.
 * Configuration::parse starts from the runtime folder that mailboxRoot builds under the home
 * folder. A non-empty QEL_AFTEREFFECTS_RUNTIME overrides it, and command-line options override
 * both. parseCode returns either the trimmed body or the trimmed "code" string of a JSON object,
 * depending on the Content-Type values.
 */
#include "tarrow/framewarden/Framewarden.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tarrow/json/Read.h"
#include "tarrow/posix/HomeFolder.h"
#include "tarrow/text/Graphemes.h"
#include "tarrow/text/SignedInteger.h"
#include "tarrow/text/Text.h"

namespace tarrow::framewarden {
namespace {

// Relative paths are joined to the current working folder; if getcwd fails, the result starts with
// "./" and stays relative.
std::string absolute(std::string path) {
  if (!path.empty() && path.front() == '/') return path;
  char buffer[PATH_MAX];
  std::string cwd = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
  return cwd + "/" + path;
}

std::optional<double> parseDouble(const std::string& text) {
  // strtod itself skips leading whitespace, so this check is what rejects " 5"; the end check
  // below rejects trailing text such as "5s".
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Trailing slashes are stripped, so HOME="/home/u/" gives "/home/u/Library/..." with one slash;
// without HOME, homeFolder receives nullopt.
std::string mailboxRoot(const std::map<std::string, std::string>& environment) {
  auto variable = environment.find("HOME");
  std::string home = posix::homeFolder(variable != environment.end() ? std::optional<std::string_view>(variable->second)
                                                                      : std::nullopt);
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
  // i moves past a value only when the value is accepted. With "--port x --timeout 5", the
  // rejected "x" is then examined as an option and skipped, and "--timeout 5" still applies.
  // Unknown options also step by one.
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

std::optional<std::string> parseCode(std::string_view body, const std::vector<std::string_view>& contentTypes) {
  // Several header values are joined before the split. ["text/plain", "application/json"] gives
  // the media type "text/plain, application/json", which is not JSON, so the raw body is used.
  // ["Application/JSON; charset=utf-8"] gives "application/json".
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
    return std::string(text::trimWhitespaceAndNewlines(code->get_ref<const std::string&>()));
  }
  return std::string(text::trimWhitespaceAndNewlines(body));
}

}  // namespace tarrow::framewarden
