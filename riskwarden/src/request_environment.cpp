/*
 * Gives the rule library a narrowed view of the machine for one request. var exposes only six
 * named variables, and only when they are set and valid UTF-8. path_exists resolves relative paths
 * against the canonical cwd. read_file always throws. run_command answers only the exact query git
 * rev-parse --abbrev-ref HEAD. That query spawns the configured git with a fixed environment,
 * watches its exit descriptor and stdout pipe together until it exits or the deadline passes, and
 * yields nullopt on any failure, timeout or nonzero exit.
 */
#include "tarrow/riskwarden/request_environment.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tarrow/posix/Spawn.h>
#include <tarrow/text/Graphemes.h>
#include <tarrow/text/Text.h>
#include "tarrow/tolvane/error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "tarrow/riskwarden/messages.h"

namespace tarrow::riskwarden {

std::optional<std::string> RequestEnvironment::var(const std::string& name) const {
  static const std::array<std::string_view, 6> allowed{"EUID", "SSH_TTY", "NODE_ENV", "RAILS_ENV", "ENVIRONMENT",
                                                       "SSH_CONNECTION"};
  bool known = false;
  for (const auto item : allowed) known = known || item == name;
  if (!known) return std::nullopt;
  const char* value = std::getenv(name.c_str());
  // An unset variable and one whose value is not valid UTF-8 both read as absent.
  if (!value || !tarrow::text::isValidUtf8(value)) return std::nullopt;
  return std::string(value);
}

bool RequestEnvironment::path_exists(const std::filesystem::path& path) const {
  const std::filesystem::path full = path.is_absolute() ? path : cwd_ / path;
  struct stat info {};
  // stat follows symbolic links, so a link whose target is missing counts as not existing.
  return ::stat(full.c_str(), &info) == 0;
}

std::string RequestEnvironment::read_file(const std::filesystem::path&) const {
  // This surfaces as a tolvane Error, which run reports as an error line.
  throw tarrow::tolvane::Error::io(text::kPolicyReadsDisabled);
}

std::optional<std::string> RequestEnvironment::run_command(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           std::uint64_t timeout_ms) const {
  // Any other program or argument list reads as a command that produced nothing.
  if (program != "git" || args != std::vector<std::string>{"rev-parse", "--abbrev-ref", "HEAD"}) return std::nullopt;

  tarrow::posix::SpawnOptions options;
  options.program = git_program_;
  options.arguments = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "rev-parse", "--abbrev-ref", "HEAD"};
  // This list replaces the inherited environment; together with the -c options it keeps system and
  // user git config, hooks and fsmonitor out of the query.
  options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "GIT_CONFIG_NOSYSTEM=1",
                                                 "GIT_CONFIG_GLOBAL=/dev/null", "GIT_OPTIONAL_LOCKS=0"};
  options.workingDirectory = cwd_.string();
  options.standardInput = tarrow::posix::StdioMode::Null;
  options.standardOutput = tarrow::posix::StdioMode::Pipe;
  options.standardError = tarrow::posix::StdioMode::Null;
  std::optional<tarrow::posix::ChildProcess> child;
  try {
    child.emplace(tarrow::posix::ChildProcess::spawn(options));
  } catch (const tarrow::posix::SpawnError&) {
    return std::nullopt;
  }
  // Every early return below leaves the child to its destructor, which kills
  // and reaps it.
  if (child->exitDescriptor() < 0) return std::nullopt;
  const int output_fd = child->standardOutput().get();
  if (!tarrow::posix::setNonBlocking(output_fd)) return std::nullopt;

  // Read while waiting, so that a child writing more than a pipe holds cannot
  // stall until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(timeout_ms, git_query_cap_ms_));
  std::string output;
  bool exited = false;
  bool eof = false;
  char buffer[4096];
  while (!exited) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watch[2] = {{child->exitDescriptor(), POLLIN, 0}, {output_fd, POLLIN, 0}};
    // After end of file, only the exit descriptor is watched, so a closed pipe does not wake poll
    // again and again.
    const int ready = poll(watch, eof ? 1 : 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A hang-up is read as well, and the resulting zero-byte read marks end of file.
    if (!eof && (watch[1].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = read(output_fd, buffer, sizeof buffer);
      if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
      if (n == 0) eof = true;
      // EAGAIN only means the non-blocking pipe is empty for now.
      if (n < 0 && errno != EAGAIN && errno != EINTR) return std::nullopt;
    }
    if (watch[0].revents & POLLIN) exited = true;
  }
  // A timed-out child is left to the destructor, and the branch reads as unknown.
  if (!exited) return std::nullopt;
  const tarrow::posix::ExitStatus status = child->reap();
  if (status.signaled || status.code != 0) return std::nullopt;
  // The child is gone; whatever it wrote is in the pipe now.
  while (!eof) {
    const ssize_t n = read(output_fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno == EAGAIN) {
      eof = true;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  // git ends its answer with a newline, which the trim removes.
  return std::string(tarrow::text::trimWhitespaceAndNewlines(output));
}

}  // namespace tarrow::riskwarden
