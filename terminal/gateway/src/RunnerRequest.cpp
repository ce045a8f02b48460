/*
 * Validates the JSON bodies of the two task routes and builds a RunnerRequest from them, throwing
 * InvalidRequest with a fixed text for any bad field. parse accepts a free-form command.
 * parseBrewInstall builds a fixed install command from checked formula names. Both use integer()
 * for numeric limits and refuse unknown keys; wait_ms is allowed in the body but is read by the
 * service, not stored here. line() serializes the request into the single JSON line the runner
 * reads on stdin.
 */
#include "tarrow/terminal/RunnerRequest.h"

#include "tarrow/json/Write.h"
#include "tarrow/terminal/JsonDocument.h"
#include "tarrow/terminal/ShellwardenTexts.h"
#include "tarrow/text/Graphemes.h"

#include <cmath>
#include <set>

namespace tarrow::terminal {
namespace {

// An object with no keys passes.
bool onlyKeys(const nlohmann::json& object, std::initializer_list<const char*> allowed) {
  for (const auto& item : object.items()) {
    bool ok = false;
    for (const char* key : allowed) ok = ok || item.key() == key;
    if (!ok) return false;
  }
  return true;
}

bool isFormulaName(const std::string& name) {
  if (name.empty() || name.size() > 100) return false;
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lowerOrDigit(name.front())) return false;
  for (char c : name)
    if (!lowerOrDigit(c) && c != '+' && c != '-' && c != '.' && c != '@' && c != '_') return false;
  return true;
}

}  // namespace

std::int64_t RunnerRequest::integer(const nlohmann::json& object, std::int64_t fallback, std::int64_t upperBound,
                                    const std::string& name, bool allowZero) {
  auto found = object.find(name);
  if (found == object.end()) return fallback;
  std::int64_t low = allowZero ? 0 : 1;
  const nlohmann::json& value = *found;
  auto refuse = [&]() {
    return InvalidRequest(name + texts::integerMiddle + std::to_string(low) + "..." + std::to_string(upperBound));
  };
  if (!isIntegralNumber(value)) throw refuse();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u < static_cast<std::uint64_t>(low) || u > static_cast<std::uint64_t>(upperBound)) throw refuse();
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < low || v > upperBound) throw refuse();
    return v;
  }
  double d = value.get<double>();
  if (d < static_cast<double>(low) || d > static_cast<double>(upperBound)) throw refuse();
  return static_cast<std::int64_t>(d);
}

// The command must be a string of at most maxCommandBytes with no NUL that is not blank. cwd
// defaults to the workspace; if given, it must be an absolute path without NUL and is not compared
// with the configured workspaces here. timeout_ms defaults to 0, and max_output_bytes must be at
// least 1.
RunnerRequest RunnerRequest::parse(std::string_view body, const std::string& workspace) {
  nlohmann::json value = parseJsonDocument(body);
  if (!value.is_object() || !onlyKeys(value, {"command", "cwd", "timeout_ms", "max_output_bytes", "wait_ms"}))
    throw InvalidRequest(texts::badCommand);
  auto command = value.find("command");
  if (command == value.end() || !command->is_string()) throw InvalidRequest(texts::badCommand);
  const auto& text = command->get_ref<const std::string&>();
  if (text.size() > maxCommandBytes || text.find('\0') != std::string::npos || tarrow::text::isBlank(text))
    throw InvalidRequest(texts::badCommand);

  RunnerRequest request;
  request.command = text;
  request.cwd = workspace;
  if (auto cwd = value.find("cwd"); cwd != value.end()) {
    if (!cwd->is_string()) throw InvalidRequest(texts::badCwd);
    const auto& path = cwd->get_ref<const std::string&>();
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
      throw InvalidRequest(texts::badCwd);
    request.cwd = path;
  }
  request.timeout_ms = integer(value, 0, maxTimeoutMS, "timeout_ms");
  request.max_output_bytes = integer(value, defaultMaxOutputBytes, maxOutputBytesLimit, "max_output_bytes", false);
  return request;
}

// Takes 1 to 20 names. Duplicates are dropped, keeping first-seen order, so ["wget","jq","wget"]
// becomes "brew install --formula homebrew/core/wget homebrew/core/jq". cwd is always the
// workspace, and brew_install keeps the deduplicated names.
RunnerRequest RunnerRequest::parseBrewInstall(std::string_view body, const std::string& workspace) {
  nlohmann::json value = parseJsonDocument(body);
  if (!value.is_object() || value.empty() ||
      !onlyKeys(value, {"formulae", "timeout_ms", "max_output_bytes", "wait_ms"}))
    throw InvalidRequest(texts::badFormulae);
  auto formulae = value.find("formulae");
  if (formulae == value.end() || !formulae->is_array() || formulae->empty() || formulae->size() > 20)
    throw InvalidRequest(texts::badFormulae);
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto& element : *formulae) {
    if (!element.is_string() || !isFormulaName(element.get_ref<const std::string&>()))
      throw InvalidRequest(texts::badFormulae);
    if (seen.insert(element.get<std::string>()).second) names.push_back(element.get<std::string>());
  }
  RunnerRequest request;
  request.command = "brew install --formula";
  for (const auto& name : names) request.command += " homebrew/core/" + name;
  request.cwd = workspace;
  request.timeout_ms = integer(value, 0, maxTimeoutMS, "timeout_ms");
  request.max_output_bytes = integer(value, defaultMaxOutputBytes, maxOutputBytesLimit, "max_output_bytes", false);
  request.brew_install = names;
  return request;
}

// ordered_json keeps keys in insertion order, and the trailing line feed ends the one line the
// runner reads. brew_install appears only for install requests.
std::string RunnerRequest::line() const {
  nlohmann::ordered_json object;
  object["command"] = command;
  object["cwd"] = cwd;
  object["timeout_ms"] = timeout_ms;
  object["max_output_bytes"] = max_output_bytes;
  object["stream"] = stream;
  if (brew_install) object["brew_install"] = *brew_install;
  return json::write(object) + "\n";
}

}  // namespace tarrow::terminal
