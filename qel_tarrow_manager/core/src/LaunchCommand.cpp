/*
 * Turns a service's configured start argv into a launch command whose first element is an existing
 * file the process may execute. resolveLaunchCommand places the port option, appends extra
 * arguments and hands the argv to resolveCommandLine. resolveCommandLine resolves the first
 * element through resolveExecutable. resolveExecutable tries an absolute name as given, then the
 * name's last component inside the executables folder, and on failure returns every path it tried.
 */
#include "tarrow/manager/LaunchCommand.h"

#include <algorithm>
#include <unistd.h>

namespace tarrow::manager {

// Filesystem errors count as absent. access with X_OK checks execute permission for the real user.
bool isExecutableRegularFile(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(path, error) || fs::is_directory(path, error)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::variant<std::string, std::vector<std::string>> resolveExecutable(const std::string& name,
                                                                      const fs::path& executablesFolder) {
  std::vector<std::string> candidates;
  if (!name.empty() && name[0] == '/') {
    candidates.push_back(name);
    if (isExecutableRegularFile(name)) return name;
  }
  // Trailing slashes are dropped and only the last component is kept, so /opt/x/bin/ and tools/bin
  // both look for bin in the folder. A name of just / stays /.
  std::string lastComponent = name;
  while (lastComponent.size() > 1 && lastComponent.back() == '/') lastComponent.pop_back();
  if (auto slash = lastComponent.rfind('/'); slash != std::string::npos && lastComponent.size() > 1)
    lastComponent = lastComponent.substr(slash + 1);
  std::string inBundle = (executablesFolder / lastComponent).string();
  candidates.push_back(inBundle);
  if (isExecutableRegularFile(inBundle)) return inBundle;
  return candidates;
}

LaunchCommandOutcome resolveCommandLine(const std::vector<std::string>& argv, const fs::path& executablesFolder) {
  if (argv.empty() || argv.front().empty()) return InvalidCommand{};
  auto executable = resolveExecutable(argv.front(), executablesFolder);
  // Every candidate path tried is carried back for the error message.
  if (auto* candidates = std::get_if<std::vector<std::string>>(&executable)) return ExecutableNotFound{*candidates};
  LaunchCommand command{{std::get<std::string>(executable)}};
  command.argv.insert(command.argv.end(), argv.begin() + 1, argv.end());
  return command;
}

LaunchCommandOutcome resolveLaunchCommand(const ServerDefinition& definition, qint64 port,
                                          const std::vector<std::string>& extraArguments,
                                          const fs::path& executablesFolder) {
  std::vector<std::string> argv = definition.start.argv;
  const auto& option = definition.start.portArgument;
  // The port option is appended with the port if argv lacks it, and the element after it is
  // replaced if it has one. If it is the last element, the port is appended. Example: [srv,
  // --port, 80] with port 9000 gives [srv, --port, 9000].
  if (option && !option->empty()) {
    std::string portText = std::to_string(port);
    auto it = std::find(argv.begin(), argv.end(), *option);
    if (it == argv.end()) {
      argv.push_back(*option);
      argv.push_back(portText);
    } else if (it + 1 != argv.end()) {
      *(it + 1) = portText;
    } else {
      argv.push_back(portText);
    }
  }
  // Extra arguments come after the port handling, so an option inside them is never rewritten.
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  return resolveCommandLine(argv, executablesFolder);
}

}  // namespace tarrow::manager
