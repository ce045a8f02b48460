/*
 * Builds the gateway configuration from command-line options and the policy file they name. parse
 * reads exactly four option/value pairs and checks paths, file access and port range. It then
 * loads the policy JSON and derives the workspace, workspaces, homes, home mode, allowed rules and
 * brew settings. Invalid input raises ConfigurationError, while failures to examine, read or parse
 * the policy file raise PlatformError.
 */
#include "tarrow/terminal/TerminalConfiguration.h"

#include "tarrow/terminal/JsonDocument.h"
#include "tarrow/terminal/ShellwardenTexts.h"
#include "tarrow/text/SignedInteger.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrow::terminal {
namespace {

using ConfigurationError = TerminalConfiguration::ConfigurationError;
using PlatformError = TerminalConfiguration::PlatformError;

bool isAbsoluteWithoutNul(const std::string& path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

// Reads the whole file in binary mode. Only a failed open or a bad stream is an error; reaching
// end of file is not.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PlatformError("The file \"" + path + "\" couldn't be read: " + std::strerror(errno));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw PlatformError("The file \"" + path + "\" couldn't be read.");
  return out.str();
}

// All or nothing: one non-string element makes the whole result absent, and an empty array gives
// an empty vector.
std::optional<std::vector<std::string>> stringArray(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

// Accepts true or a number equal to 1, such as 1 or 1.0; a string like "true" yields false.
bool convertsToTrue(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number() && !value.is_boolean()) return value.get<double>() == 1.0;
  return false;
}

}  // namespace

// Skips the program name and reads pairs from index 1, so "prog --node /x ..." maps "--node" to
// "/x". An unknown option, a repeated option or a missing value throws with the option appended; a
// missing option throws usage.
TerminalConfiguration TerminalConfiguration::parse(const std::vector<std::string>& arguments) {
  static const char* const options[] = {"--listen-port", "--node", "--runner", "--policy"};
  std::map<std::string, std::string> given;
  for (std::size_t i = 1; i < arguments.size(); i += 2) {
    const std::string& option = arguments[i];
    bool known = false;
    for (const char* o : options) known = known || option == o;
    if (!known || given.count(option) || i + 1 >= arguments.size())
      throw ConfigurationError(texts::invalidArgument + option);
    given[option] = arguments[i + 1];
  }

  TerminalConfiguration c;
  for (const char* o : options)
    if (!given.count(o)) throw ConfigurationError(texts::usage);
  auto port = text::parseSignedInteger(given["--listen-port"]);
  if (!port) throw ConfigurationError(texts::usage);
  // Only ports 1024 through 65535 are accepted.
  if (*port < 1024 || *port > 65535) throw ConfigurationError(texts::usage);
  c.listenPort = static_cast<int>(*port);
  c.nodePath = given["--node"];
  c.runnerPath = given["--runner"];
  c.policyPath = given["--policy"];
  for (const std::string* path : {&c.nodePath, &c.runnerPath, &c.policyPath})
    if (!isAbsoluteWithoutNul(*path)) throw ConfigurationError(texts::usage);

  // The node path must be executable, and the runner and policy paths must be readable.
  if (::access(c.nodePath.c_str(), X_OK) != 0 || ::access(c.runnerPath.c_str(), R_OK) != 0 ||
      ::access(c.policyPath.c_str(), R_OK) != 0)
    throw ConfigurationError(texts::fileAccess);

  struct stat info{};
  if (::stat(c.policyPath.c_str(), &info) != 0)
    throw PlatformError("The file \"" + c.policyPath + "\" couldn't be examined: " + std::strerror(errno));
  // The size is checked before reading, so an oversized policy is never loaded.
  if (static_cast<long long>(info.st_size) > maxPolicyBytes) throw ConfigurationError(texts::policyTooLarge);

  nlohmann::json policy;
  try {
    policy = parseJsonDocument(readWholeFile(c.policyPath));
  } catch (const JsonSyntaxError& e) {
    throw PlatformError(e.what());
  }

  if (!policy.is_object() || !policy.contains("workspace") || !policy["workspace"].is_string() ||
      !isAbsoluteWithoutNul(policy["workspace"].get<std::string>()))
    throw ConfigurationError(texts::workspaceNotAbsolute);
  c.workspace = policy["workspace"].get<std::string>();
  struct stat folder{};
  // The workspace must exist and be a directory.
  if (::stat(c.workspace.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
    throw ConfigurationError(texts::workspaceMissing);

  // If workspaces is absent or not a string array, the list falls back to the workspace alone.
  // Every entry must be absolute, and the list must contain the workspace itself.
  auto workspaces = policy.contains("workspaces") ? stringArray(policy["workspaces"]) : std::nullopt;
  c.workspaces = workspaces ? *workspaces : std::vector<std::string>{c.workspace};
  bool includesWorkspace = false;
  for (const auto& w : c.workspaces) {
    if (!isAbsoluteWithoutNul(w)) throw ConfigurationError(texts::workspacesInvalid);
    includesWorkspace = includesWorkspace || w == c.workspace;
  }
  if (!includesWorkspace) throw ConfigurationError(texts::workspacesInvalid);

  // homes must be an object of strings with an entry keyed by the workspace path; that entry
  // becomes the default home.
  const nlohmann::json* homes = policy.contains("homes") ? &policy["homes"] : nullptr;
  if (!homes || !homes->is_object()) throw ConfigurationError(texts::homesInvalid);
  for (const auto& [key, value] : homes->items())
    if (!value.is_string()) throw ConfigurationError(texts::homesInvalid);
  auto home = homes->find(c.workspace);
  if (home == homes->end()) throw ConfigurationError(texts::homesInvalid);
  c.defaultHome = home->get<std::string>();

  // home_mode defaults to "shared" when it is absent or not a string. An allowed_rules value that
  // is not a string array is ignored.
  c.homeMode = policy.contains("home_mode") && policy["home_mode"].is_string()
                   ? policy["home_mode"].get<std::string>()
                   : "shared";
  if (policy.contains("allowed_rules"))
    if (auto rules = stringArray(policy["allowed_rules"])) c.allowedRules = *rules;
  // Brew install can be enabled only when homebrew_prefix is a string.
  if (policy.contains("homebrew_prefix") && policy["homebrew_prefix"].is_string()) {
    c.homebrewPrefix = policy["homebrew_prefix"].get<std::string>();
    c.allowsBrewInstall = policy.contains("allow_brew_install") && convertsToTrue(policy["allow_brew_install"]);
  }
  return c;
}

}  // namespace tarrow::terminal
