#include "request_environment.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tarrow/posix/UniqueFd.h>
#include <tarrow/text/Text.h>
#include <tolvane/error.h>

#include <array>
#include <chrono>
#include <cstdlib>

#include "messages.h"

namespace riskwarden {
namespace {

using tarrow::posix::UniqueFd;

std::string trim(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

// Spawns the child with a cleared environment in `cwd`; stdin and stderr on
// the null device, stdout to `out`.
pid_t spawn_git(const std::string& program, const std::filesystem::path& cwd, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::array<const char*, 8> argv{program.c_str(), "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                                  "rev-parse", "--abbrev-ref", "HEAD"};
  std::array<char*, 9> args{};
  for (std::size_t i = 0; i < argv.size(); ++i) args[i] = const_cast<char*>(argv[i]);
  std::array<char*, 5> envp{const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("GIT_CONFIG_NOSYSTEM=1"),
                            const_cast<char*>("GIT_CONFIG_GLOBAL=/dev/null"),
                            const_cast<char*>("GIT_OPTIONAL_LOCKS=0"), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<std::string> RequestEnvironment::var(const std::string& name) const {
  static const std::array<std::string_view, 6> allowed{"EUID", "SSH_TTY", "NODE_ENV", "RAILS_ENV", "ENVIRONMENT",
                                                       "SSH_CONNECTION"};
  bool known = false;
  for (const auto item : allowed) known = known || item == name;
  if (!known) return std::nullopt;
  const char* value = std::getenv(name.c_str());
  if (!value || !tarrow::text::isValidUtf8(value)) return std::nullopt;
  return std::string(value);
}

bool RequestEnvironment::path_exists(const std::filesystem::path& path) const {
  const std::filesystem::path full = path.is_absolute() ? path : cwd_ / path;
  struct stat info {};
  return ::stat(full.c_str(), &info) == 0;
}

std::string RequestEnvironment::read_file(const std::filesystem::path&) const {
  throw tolvane::Error::io(text::kPolicyReadsDisabled);
}

std::optional<std::string> RequestEnvironment::run_command(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           std::uint64_t timeout_ms) const {
  if (program != "git" || args != std::vector<std::string>{"rev-parse", "--abbrev-ref", "HEAD"}) return std::nullopt;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  const pid_t pid = spawn_git(git_program_, cwd_, write_end.get());
  write_end.reset();
  if (pid < 0) return std::nullopt;

  UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    kill_and_reap(pid);
    return std::nullopt;
  }
  fcntl(read_end.get(), F_SETFL, O_NONBLOCK);

  // Read while waiting, so that a child writing more than a pipe holds cannot
  // stall until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(timeout_ms, query_cap_ms_));
  std::string output;
  bool exited = false;
  bool eof = false;
  char buffer[4096];
  while (!exited) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watch[2] = {{pidfd.get(), POLLIN, 0}, {read_end.get(), POLLIN, 0}};
    const int ready = poll(watch, eof ? 1 : 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!eof && (watch[1].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = read(read_end.get(), buffer, sizeof buffer);
      if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
      if (n == 0) eof = true;
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        kill_and_reap(pid);
        return std::nullopt;
      }
    }
    if (watch[0].revents & POLLIN) exited = true;
  }
  if (!exited) {
    kill_and_reap(pid);
    return std::nullopt;
  }
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // The child is gone; whatever it wrote is in the pipe now.
  while (!eof) {
    const ssize_t n = read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno == EAGAIN) {
      eof = true;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  return trim(output);
}

}  // namespace riskwarden
