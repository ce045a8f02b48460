/*
 * Turns the launch inputs into a sandbox policy file and runner arguments for one terminal
 * session. The steps run in order: validate the folders and runtime files, find the developer
 * directory and Homebrew, collect read paths and forbidden roots, then validate the workspaces
 * against those roots. After that it reads the git identity, picks the SSH socket, prepares one
 * tool home per folder, and writes the policy atomically into the private policies folder. Every
 * failure surfaces as ConfigurationError. runTool, shared with the detection and package checks,
 * returns trimmed standard output only for a run that exits 0 with valid UTF-8.
 */
#include "tarrow/json/Write.h"
#include "tarrow/manager/TerminalServiceConfiguration.h"
#include "tarrow/posix/AtomicFile.h"
#include "tarrow/posix/Spawn.h"
#include "tarrow/text/Graphemes.h"
#include "tarrow/text/Text.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrow::manager {

namespace TerminalServiceConfiguration {

namespace {

bool isExecutableFile(const fs::path& path) {
  std::error_code error;
  // Accepts any existing non-directory that access() reports as executable; filesystem errors
  // simply count as false.
  return fs::exists(path, error) && !fs::is_directory(path, error) && ::access(path.c_str(), X_OK) == 0;
}

bool isReadable(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && ::access(path.c_str(), R_OK) == 0;
}

fs::path resolvedLinks(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  // fs::canonical fails on missing paths, and the path is then returned unchanged.
  return error ? path : resolved;
}

// The nearest ancestor-or-self named "*.app" (the application around a developer
// folder), else the folder itself.
fs::path developerRoot(const fs::path& developerDirectory) {
  // Walks up until an ancestor ends in ".app", for example
  // "/Applications/Xcode.app/Contents/Developer" gives "/Applications/Xcode.app". It stops at the
  // root or an empty path.
  for (fs::path current = developerDirectory; !current.empty() && current != current.root_path();
       current = current.parent_path()) {
    if (current.extension() == ".app") return current;
    if (current.parent_path() == current) break;
  }
  return developerDirectory;
}

}  // namespace

std::optional<fs::path> probeDeveloperDirectory(const ToolLocations& tools) {
  auto output = runTool(tools.xcodeSelect, {"-p"});
  // Only an absolute path that names an existing directory is accepted.
  if (!output || output->empty() || (*output)[0] != '/') return std::nullopt;
  std::error_code error;
  if (!fs::is_directory(*output, error)) return std::nullopt;
  return fs::path(*output);
}

std::optional<fs::path> probeHomebrewPrefix(const ToolLocations& tools) {
  if (isExecutableFile(tools.homebrewPrefix / "bin" / "brew")) return tools.homebrewPrefix;
  return std::nullopt;
}

std::optional<GitIdentity> readGitIdentity(const fs::path& developerDirectory) {
  fs::path git = developerDirectory / "usr" / "bin" / "git";
  if (!isExecutableFile(git)) return std::nullopt;
  auto name = runTool(git, {"config", "--global", "user.name"});
  // Both a name and an email are required; either one missing or empty yields no identity.
  if (!name || name->empty()) return std::nullopt;
  auto email = runTool(git, {"config", "--global", "user.email"});
  if (!email || email->empty()) return std::nullopt;
  return GitIdentity{*name, *email};
}

Launch buildTerminalLaunch(const LaunchInputs& in) {
  using namespace terminal_texts;
  // 1. The folder list.
  if (in.workspacePaths.empty()) throw ConfigurationError(noFolders);
  for (const auto& path : in.workspacePaths) {
    // Every folder must be absolute, non-empty and free of NUL bytes.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) throw ConfigurationError(noFolders);
  }
  // 2. The runtime files.
  fs::path node = resolvedLinks(in.terminalRuntimeFolder / "bin" / "node");
  fs::path riskwarden = resolvedLinks(in.terminalRuntimeFolder / "bin" / "riskwarden");
  fs::path runner = resolvedLinks(in.terminalRuntimeFolder / "runner" / "run.mjs");
  // The manifest is not resolved through links; it only has to be readable.
  fs::path manifest = in.terminalRuntimeFolder / "runner" / "node_modules" / "@qel" / "terminal-sandbox" / "package.json";
  if (!isExecutableFile(node) || !isExecutableFile(riskwarden) || !isReadable(runner) || !isReadable(manifest))
    throw ConfigurationError(componentsMissing);
  // 3. Developer directory.
  std::optional<fs::path> developerDirectory = in.developerDirectory ? in.developerDirectory : probeDeveloperDirectory(in.tools);
  if (developerDirectory) developerDirectory = resolvedLinks(*developerDirectory);
  // 4. Read-path candidates and forbidden roots.
  std::vector<fs::path> candidates = {"/bin", "/sbin", "/usr", "/System/Library", "/Library/Apple",
                                      in.terminalRuntimeFolder};
  // Each workspace is validated against this list, which the developer root and each existing read
  // path join below.
  std::vector<fs::path> forbidden = {in.installationRoot, in.terminalRuntimeFolder, in.policiesFolder,
                                     in.toolHomesFolder, node, riskwarden, runner};
  if (developerDirectory) {
    fs::path root = developerRoot(*developerDirectory);
    // The whole surrounding application is readable and forbidden, not only its Developer folder.
    candidates.push_back(root);
    forbidden.push_back(root);
  }
  // 5. Homebrew.
  std::optional<fs::path> homebrewPrefix = in.homebrewPrefix ? in.homebrewPrefix : probeHomebrewPrefix(in.tools);
  if (homebrewPrefix) {
    homebrewPrefix = resolvedLinks(*homebrewPrefix);
    candidates.push_back(*homebrewPrefix);
  }
  // 6. Read paths that exist.
  std::vector<std::string> readPaths;
  for (const auto& candidate : candidates) {
    std::error_code error;
    // Missing candidates are left out of both the read paths and the forbidden roots.
    if (!fs::exists(candidate, error)) continue;
    readPaths.push_back(candidate.string());
    forbidden.push_back(candidate);
  }
  // 7. The folders themselves.
  std::vector<fs::path> folders;
  for (const auto& path : in.workspacePaths) folders.push_back(validateWorkspace(path, forbidden));
  checkOverlap(folders);
  // 8. Git identity.
  std::optional<GitIdentity> identity;
  if (developerDirectory) identity = readGitIdentity(*developerDirectory);
  // 9. SSH agent socket.
  std::optional<std::string> socket;
  if (in.settings.allowsSSHAgent) {
    // An explicit socket wins over the environment, and a non-absolute or empty value is dropped.
    if (in.sshAgentSocket) {
      socket = *in.sshAgentSocket;
    } else if (auto it = in.environment.find("SSH_AUTH_SOCK"); it != in.environment.end()) {
      socket = it->second;
    }
    if (socket && (socket->empty() || (*socket)[0] != '/')) socket.reset();
  }
  // 10. Tool homes.
  nlohmann::json homes = nlohmann::json::object();
  for (const auto& folder : folders) {
    fs::path home = toolHomeFor(in.toolHomesFolder, in.settings.homeMode, folder);
    // Identity fields are passed only when both were read.
    prepareToolHome(home, identity ? std::optional(identity->name) : std::nullopt,
                    identity ? std::optional(identity->email) : std::nullopt, developerDirectory);
    if (socket) writeToolHomeSSHConfig(home, in.userSSHFolder);
    // Keyed by the validated folder and mapped to the home with its links resolved.
    homes[folder.string()] = resolvedLinks(home).string();
  }
  // 11. The policy.
  std::sort(readPaths.begin(), readPaths.end());
  // Sorting first lets unique drop every duplicate, such as a Homebrew prefix that resolves to an
  // existing candidate.
  readPaths.erase(std::unique(readPaths.begin(), readPaths.end()), readPaths.end());
  nlohmann::json workspaces = nlohmann::json::array();
  for (const auto& folder : folders) workspaces.push_back(folder.string());
  nlohmann::json policy = {
      {"workspace", folders.front().string()},
      {"workspaces", workspaces},
      {"homes", homes},
      {"home_mode", in.settings.homeMode == TerminalHomeMode::perWorkspace ? "per_workspace" : "shared"},
      {"allowed_rules", in.settings.allowedRules()},
      {"allow_git_config", in.settings.allowedItems.count("git-config") != 0},
      {"read_paths", readPaths},
      {"tolvane_path", riskwarden.string()},
      {"allow_network", true},
      {"allow_loopback", true},
      {"installation_root", resolvedLinks(in.installationRoot).string()},
  };
  if (developerDirectory) policy["developer_dir"] = developerDirectory->string();
  if (homebrewPrefix) {
    policy["homebrew_prefix"] = homebrewPrefix->string();
    if (in.settings.allowsBrewInstall) policy["allow_brew_install"] = true;
  }
  if (socket) policy["ssh_auth_sock"] = *socket;
  // 12.-14. Write it.
  try {
    posix::createPrivateFolders(in.policiesFolder);
  } catch (const std::system_error& error) {
    throw ConfigurationError(error.what());
  }
  std::string text = tarrow::json::write(policy, {.escapeSlashes = true, .indent = 2});
  // A fresh UUID gives each session its own policy file, and mode 0600 keeps it readable by the
  // owner only.
  fs::path policyFile = in.policiesFolder / ("session-" + tarrow::text::makeUuid() + ".json");
  try {
    posix::writeFileAtomically(policyFile, text, 0600);
  } catch (const std::system_error&) {
    throw ConfigurationError(cannotSavePolicy);
  }
  // The policy path is returned alongside the arguments so the caller can find the file later.
  return Launch{{"--node", node.string(), "--runner", runner.string(), "--policy", policyFile.string()}, policyFile};
}

}  // namespace TerminalServiceConfiguration

std::optional<std::string> runTool(const fs::path& executable, const std::vector<std::string>& arguments) {
  posix::SpawnOptions options;
  options.program = executable.string();
  options.arguments = arguments;
  options.standardOutput = posix::StdioMode::Pipe;
  options.standardError = posix::StdioMode::Null;
  auto run = posix::runToEnd(options);
  if (!run || !run->exitedWith(0)) return std::nullopt;
  if (!tarrow::text::isValidUtf8(run->output)) return std::nullopt;
  // Whitespace and newlines are trimmed from both ends, so a single-line answer comes back without
  // its trailing newline.
  return std::string(tarrow::text::trimWhitespaceAndNewlines(run->output));
}

}  // namespace tarrow::manager
