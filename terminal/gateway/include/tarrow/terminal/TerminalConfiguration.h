// Shellwarden's configuration: the four command-line options and what it
// reads of the per-start policy file.
//
// Built once by `parse` and then shared read-only by the service, the task
// backend, every task record, every runner job and the tool inventory, so it
// needs no lock.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarrow::terminal {

struct TerminalConfiguration {
  int listenPort = 0;
  std::string nodePath;
  std::string runnerPath;
  std::string policyPath;
  std::string workspace;
  std::vector<std::string> workspaces;
  std::string homeMode;
  std::string defaultHome;
  std::vector<std::string> allowedRules;
  std::optional<std::string> homebrewPrefix;
  bool allowsBrewInstall = false;

  // A refusal of the command line or of the policy file; what() is the text
  // for standard error.
  class ConfigurationError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
    const char* description() const noexcept { return what(); }
  };
  // The policy file could not be examined, read or parsed; what() is the
  // system's own description.
  class PlatformError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Takes the whole argument vector (element 0, the program path, is
  // ignored). Throws ConfigurationError or PlatformError.
  static TerminalConfiguration parse(const std::vector<std::string>& arguments);

  static constexpr long long maxPolicyBytes = 1048576;
};

}  // namespace tarrow::terminal
