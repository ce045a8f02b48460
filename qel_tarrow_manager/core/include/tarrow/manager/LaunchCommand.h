// Turning a catalog launch command into the argument vector of the child process.
// Pure functions over the file system; thread-safe.
#pragma once

#include "tarrow/manager/ServerDefinition.h"

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace tarrow::manager {

namespace fs = std::filesystem;

struct LaunchCommand {
  std::vector<std::string> argv;  // first element the absolute path of the executable
  bool operator==(const LaunchCommand&) const = default;
};
struct ExecutableNotFound {
  std::vector<std::string> candidates;  // in the order tried
  bool operator==(const ExecutableNotFound&) const = default;
};
struct InvalidCommand {
  bool operator==(const InvalidCommand&) const = default;
};
using LaunchCommandOutcome = std::variant<LaunchCommand, ExecutableNotFound, InvalidCommand>;

bool isExecutableRegularFile(const fs::path& path);
// The executable's path, or the candidates tried.
std::variant<std::string, std::vector<std::string>> resolveExecutable(const std::string& name,
                                                                      const fs::path& executablesFolder);
LaunchCommandOutcome resolveCommandLine(const std::vector<std::string>& argv, const fs::path& executablesFolder);
// The catalog command with the port written in and the extra arguments appended.
LaunchCommandOutcome resolveLaunchCommand(const ServerDefinition& definition, qint64 port,
                                          const std::vector<std::string>& extraArguments,
                                          const fs::path& executablesFolder);

}  // namespace tarrow::manager
