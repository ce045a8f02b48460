#include "tarrow/manager/TerminalDeveloperToolsStatus.h"

#include "tarrow/posix/Spawn.h"

#include <QString>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdlib>
#include <sys/utsname.h>
#include <unistd.h>

namespace tarrow::manager::TerminalDeveloperTools {

namespace {

bool isExecutableFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Starts `argv` with standard input inherited, standard error to the null device and
// standard output into a pipe (captured) or the null device, and waits for the end.
// `environment` absent: the manager's own.
std::optional<posix::FinishedRun> runChild(const std::vector<std::string>& argv,
                                           std::optional<std::vector<std::string>> environment, bool captureOutput) {
  posix::SpawnOptions options;
  options.program = argv[0];
  options.arguments.assign(argv.begin() + 1, argv.end());
  options.environment = std::move(environment);
  options.standardOutput = captureOutput ? posix::StdioMode::Pipe : posix::StdioMode::Null;
  options.standardError = posix::StdioMode::Null;
  return posix::runToEnd(options);
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

QFuture<TerminalDeveloperToolsStatus> detect(const DetectionTools& tools) {
  // Read on the calling thread, at every detection: the agent may have been started
  // (or its socket moved) since the manager came up.
  std::optional<std::string> socket;
  if (const char* value = std::getenv("SSH_AUTH_SOCK")) socket = value;
  return QtConcurrent::run([socket, tools] { return detectDeveloperTools(socket, tools); });
}

TerminalDeveloperToolsStatus detectDeveloperTools(const std::optional<std::string>& sshAuthSock,
                                                  const DetectionTools& tools) {
  TerminalDeveloperToolsStatus status;
  if (auto directory = TerminalServiceConfiguration::probeDeveloperDirectory(tools.locations)) {
    if (auto withGit = developerDirectoryWithGit(*directory)) status.developerDirectory = withoutTrailingSlash(withGit->string());
  }
  if (auto prefix = TerminalServiceConfiguration::probeHomebrewPrefix(tools.locations)) {
    status.homebrewPrefix = withoutTrailingSlash(prefix->string());
  }
  status.sshAgent = probeSSHAgent(sshAuthSock, tools.sshAdd);
  return status;
}

std::optional<fs::path> developerDirectoryWithGit(const fs::path& directory) {
  if (isExecutableFile(directory / "usr" / "bin" / "git")) return directory;
  return std::nullopt;
}

TerminalDeveloperToolsStatus::SSHAgent probeSSHAgent(const std::optional<std::string>& sshAuthSock,
                                                     const fs::path& sshAdd) {
  if (!sshAuthSock || sshAuthSock->empty() || (*sshAuthSock)[0] != '/') {
    return TerminalDeveloperToolsStatus::SSHAgent::unavailable();
  }
  // Only the socket and a fixed search path: nothing else of the manager's
  // environment should steer ssh-add.
  std::vector<std::string> environment = {"SSH_AUTH_SOCK=" + *sshAuthSock, "PATH=/usr/bin:/bin"};
  auto run = runChild({sshAdd.string(), "-l"}, std::move(environment), true);
  if (!run) return TerminalDeveloperToolsStatus::SSHAgent::unavailable();
  // A child ended by a signal has no exit status; it counts as a failure.
  std::int32_t exitStatus = run->status.signaled ? -1 : run->status.code;
  return sshAgentState(exitStatus, QString::fromUtf8(run->output).toStdString());
}

TerminalDeveloperToolsStatus::SSHAgent sshAgentState(std::int32_t exitStatus, const std::string& output) {
  if (exitStatus == 1) return TerminalDeveloperToolsStatus::SSHAgent::noKeys();
  if (exitStatus != 0) return TerminalDeveloperToolsStatus::SSHAgent::unavailable();
  std::int64_t lines = 0;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (end > start) ++lines;
    start = end + 1;
  }
  return TerminalDeveloperToolsStatus::SSHAgent::keys(lines);
}

bool launchCommandLineToolsInstaller(const fs::path& xcodeSelect) {
  auto run = runChild({xcodeSelect.string(), "--install"}, std::nullopt, false);
  return run && run->exitedWith(0);
}

bool isAppleSilicon() {
  struct utsname name {};
  if (::uname(&name) != 0) return false;
  std::string machine = name.machine;
  return machine == "arm64" || machine == "aarch64";
}

void removePackageFolder(const fs::path& packageFile) {
  fs::path folder = packageFile.parent_path();
  // Only ever the private download folder: a stray path must not take a whole
  // folder of the user's with it.
  if (folder.filename().string().rfind("qel-homebrew-", 0) != 0) return;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace tarrow::manager::TerminalDeveloperTools
