// What the Mac offers the terminal service's commands: the active developer
// directory (only when it carries git), Homebrew in its one supported prefix, and the
// state of the user's ssh-agent. Also the operations that find these out and the
// small platform steps of the developer-tools card (the command-line tools launcher,
// the processor test, the removal of a downloaded package).
//
// `TerminalDeveloperToolsStatus` is a plain value. The detection functions start child
// processes and wait for them: call them off the main thread (`detect` does that).
#pragma once

#include "tarrow/manager/TerminalServiceConfiguration.h"

#include <QFuture>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarrow::manager {

struct TerminalDeveloperToolsStatus {
  struct SSHAgent {
    enum class Kind { keys, unavailable, noKeys };
    Kind kind = Kind::unavailable;
    std::int64_t keyCount = 0;  // only for `keys`

    static SSHAgent keys(std::int64_t count) { return {Kind::keys, count}; }
    static SSHAgent unavailable() { return {Kind::unavailable, 0}; }
    static SSHAgent noKeys() { return {Kind::noKeys, 0}; }
    bool operator==(const SSHAgent&) const = default;
  };

  std::optional<std::string> developerDirectory;  // absolute, no trailing slash
  std::optional<std::string> homebrewPrefix;
  SSHAgent sshAgent;

  bool operator==(const TerminalDeveloperToolsStatus&) const = default;
};

namespace TerminalDeveloperTools {

namespace fs = std::filesystem;

// Where detection and the launcher find their tools; tests point them elsewhere.
struct DetectionTools {
  TerminalServiceConfiguration::ToolLocations locations;  // xcode-select, Homebrew prefix
  fs::path sshAdd = "/usr/bin/ssh-add";
};

// Runs the detection on a background thread for the SSH_AUTH_SOCK the manager has now.
QFuture<TerminalDeveloperToolsStatus> detect(const DetectionTools& tools = {});

// Blocking; never fails (absent tools give none or `unavailable`).
TerminalDeveloperToolsStatus detectDeveloperTools(const std::optional<std::string>& sshAuthSock,
                                                  const DetectionTools& tools = {});
std::optional<fs::path> developerDirectoryWithGit(const fs::path& directory);
// Blocking: runs `ssh-add -l` against the socket with nothing else of our environment.
TerminalDeveloperToolsStatus::SSHAgent probeSSHAgent(const std::optional<std::string>& sshAuthSock,
                                                     const fs::path& sshAdd = "/usr/bin/ssh-add");
TerminalDeveloperToolsStatus::SSHAgent sshAgentState(std::int32_t exitStatus, const std::string& output);

// Blocking: `xcode-select --install`; true when it exited with status 0.
bool launchCommandLineToolsInstaller(const fs::path& xcodeSelect = "/usr/bin/xcode-select");
// Whether this machine's processor is a 64-bit ARM one (the Homebrew package needs it).
bool isAppleSilicon();
// Removes the private download folder around a package, errors ignored.
void removePackageFolder(const fs::path& packageFile);

}  // namespace TerminalDeveloperTools

}  // namespace tarrow::manager
