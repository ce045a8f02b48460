#include "tarrow/manager/TerminalDeveloperToolsStatus.h"

#include <QString>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarrow::manager::TerminalDeveloperTools {

namespace {

bool isExecutableFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

struct ChildOutcome {
  bool started = false;
  int waitStatus = 0;
  std::string output;
};

// Starts `argv` with default signal handling, standard input inherited, standard error
// to the null device and standard output into a pipe (captured) or the null device.
// `environment` null: the manager's own. Waits for the end.
ChildOutcome runChild(const std::vector<std::string>& argv, char* const* environment, bool captureOutput) {
  ChildOutcome outcome;
  int fds[2] = {-1, -1};
  if (captureOutput && ::pipe2(fds, O_CLOEXEC) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (captureOutput) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copies = argv;
  std::vector<char*> args;
  for (auto& arg : copies) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int error = posix_spawn(&pid, copies[0].c_str(), &actions, &attr, args.data(), environment ? environment : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (captureOutput) ::close(fds[1]);
  if (error != 0) {
    if (captureOutput) ::close(fds[0]);
    return outcome;
  }
  outcome.started = true;
  if (captureOutput) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      outcome.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
  }
  while (::waitpid(pid, &outcome.waitStatus, 0) < 0 && errno == EINTR) {
  }
  return outcome;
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
  std::string socketVariable = "SSH_AUTH_SOCK=" + *sshAuthSock;
  std::string pathVariable = "PATH=/usr/bin:/bin";
  char* environment[] = {socketVariable.data(), pathVariable.data(), nullptr};
  ChildOutcome outcome = runChild({sshAdd.string(), "-l"}, environment, true);
  if (!outcome.started) return TerminalDeveloperToolsStatus::SSHAgent::unavailable();
  // A child ended by a signal has no exit status; it counts as a failure.
  std::int32_t exitStatus = WIFEXITED(outcome.waitStatus) ? WEXITSTATUS(outcome.waitStatus) : -1;
  return sshAgentState(exitStatus, QString::fromUtf8(outcome.output).toStdString());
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
  ChildOutcome outcome = runChild({xcodeSelect.string(), "--install"}, nullptr, false);
  return outcome.started && WIFEXITED(outcome.waitStatus) && WEXITSTATUS(outcome.waitStatus) == 0;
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
