/*
 * Lists and probes processes through a /proc-style tree given as procRoot. For each numeric
 * folder, listProcesses reads the status file for the uid and the state, the exe link and the
 * first cmdline argument. A process whose status cannot be read is left out, while a missing exe
 * or cmdline only leaves that field empty. processIsRunning pairs kill(pid, 0) with the State
 * line, so a zombie counts as ended.
 */
#include "tarrow/posix/ProcessList.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <utility>
#include <unistd.h>

#include "tarrow/posix/ReadFile.h"

namespace tarrow::posix {
namespace {

// Reads a small /proc file whole; absent when it cannot be opened or read.
// Nothing we read is near the bound; it only keeps the cost bounded.
std::optional<std::string> readSmallFile(const std::string& path) {
  auto read = readFileBounded(path, 1u << 20);
  if (!read) return std::nullopt;
  return std::move(read->content);
}

std::optional<std::string> readLink(const std::string& path) {
  // readlink neither terminates its result nor reports a cut, so a result that fills the buffer
  // may be truncated and is retried with twice the room, up to 65536 bytes; a 300-byte target
  // fills 256 bytes, then fits in 512.
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (buffer.size() >= 65536) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

// The value after "<field>:" on its line of /proc/<pid>/status.
std::optional<std::string_view> statusField(std::string_view status, std::string_view field) {
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    // The name must be followed directly by ':', so "Tgid" does not match a line that starts
    // "TgidX:".
    if (line.size() > field.size() && line.substr(0, field.size()) == field &&
        line[field.size()] == ':') {
      std::string_view value = line.substr(field.size() + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      return value;
    }
    at = end + 1;
  }
  return std::nullopt;
}

bool isTerminatedState(std::string_view status) {
  auto state = statusField(status, "State");
  // Only the state's first letter is tested: Z is a zombie and X a dead process.
  return state && !state->empty() && (state->front() == 'Z' || state->front() == 'X');
}

}  // namespace

std::vector<ProcessEntry> listProcesses(const std::string& procRoot) {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir(procRoot.c_str());
  if (dir == nullptr) return out;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string base = procRoot + "/" + std::string(name);
    auto status = readSmallFile(base + "/status");
    if (!status) continue;  // gone meanwhile
    ProcessEntry process;
    process.pid = static_cast<pid_t>(std::strtol(std::string(name).c_str(), nullptr, 10));
    if (auto uid = statusField(*status, "Uid")) {
      // strtoul stops at the first blank, so only the first id on the Uid line, the real uid, is
      // kept.
      process.uid = static_cast<uid_t>(std::strtoul(std::string(*uid).c_str(), nullptr, 10));
    }
    process.isTerminated = isTerminatedState(*status);
    process.executablePath = readLink(base + "/exe");
    if (auto cmdline = readSmallFile(base + "/cmdline")) {
      // cmdline separates arguments with NUL bytes; the text before the first one is argv0, which
      // stays absent when it is empty.
      std::string first = cmdline->substr(0, cmdline->find('\0'));
      if (!first.empty()) process.argv0 = std::move(first);
    }
    out.push_back(std::move(process));
  }
  ::closedir(dir);
  return out;
}

bool processIsRunning(pid_t pid, const std::string& procRoot) {
  // kill treats 0 and negative pids as process groups, so they are refused before it is called.
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  // kill succeeds on a zombie, and EPERM (another user's process) still means
  // it exists: the state line tells.
  auto status = readSmallFile(procRoot + "/" + std::to_string(pid) + "/status");
  return status && !isTerminatedState(*status);
}

}  // namespace tarrow::posix
