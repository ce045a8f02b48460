// A snapshot of the processes running on this machine, read from /proc.
//
// Each entry carries what the gateways need to recognise a program: the
// process id, the real user, the path the kernel reports for its executable,
// the first argument it was started with and whether it has already ended
// (a zombie that its parent has not reaped). Entries of processes that vanish
// while the list is read are left out. Stateless functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarrow::posix {

struct ProcessEntry {
  pid_t pid = 0;
  uid_t uid = 0;
  // The target of /proc/<pid>/exe: the resolved path of the running
  // executable; absent when it cannot be read (kernel threads, other users).
  std::optional<std::string> executablePath;
  // argv[0] as the process was started; absent when empty or unreadable.
  std::optional<std::string> argv0;
  // The process has ended and only waits to be reaped.
  bool isTerminated = false;
};

// Lists every process under `procRoot` (normally "/proc").
std::vector<ProcessEntry> listProcesses(const std::string& procRoot = "/proc");

// Whether process `pid` exists and has not ended: a zombie waiting to be
// reaped does not count. For processes that are not our children, whose end
// we cannot collect ourselves.
bool processIsRunning(pid_t pid, const std::string& procRoot = "/proc");

}  // namespace tarrow::posix
