// Starting a child program with pipes and watching it end.
//
// `ChildProcess::spawn` starts a program with posix_spawn. The child gets:
//   - every signal disposition back at its default and an empty signal mask,
//     whatever the parent ignores or blocks (an ignored SIGPIPE would
//     otherwise survive exec and change how the child's pipelines end);
//   - optionally a process group of its own, so that the caller can signal
//     the program together with everything it started (`signalGroup`);
//   - for each standard stream: the parent's own, /dev/null, or a fresh pipe
//     whose other end the parent holds (close-on-exec, blocking);
//   - no other descriptor of the parent: everything from 3 up is closed.
//
// The exit is watched through a pidfd: `hasExited` and `waitFor` look at it
// without reaping, so the process id (and with it the process group id) stays
// reserved until `reap` or the destructor collects the status. That makes a
// group signal after the leader's exit safe from pid reuse.
//
// Thread-safety: a ChildProcess is one owner's object. `signalProcess`,
// `signalGroup` and `hasExited` may be called from other threads while the
// owner is not reaping; everything else belongs to the owner.
#pragma once

#include "tarrow/posix/UniqueFd.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarrow::posix {

// posix_spawn or its preparation failed; what() is the system's description
// of the error (for example "No such file or directory"), `code` the errno.
class SpawnError : public std::runtime_error {
 public:
  SpawnError(int code, const std::string& description)
      : std::runtime_error(description), code(code) {}
  int code;
};

enum class StdioMode { Inherit, Null, Pipe };

struct SpawnOptions {
  std::string program;                 // absolute path; the search path is not consulted
  std::vector<std::string> arguments;  // argv[1...]; argv[0] is `program`
  // The complete environment of the child; absent: the parent's.
  std::optional<std::vector<std::string>> environment;
  std::optional<std::string> workingDirectory;  // absent: the parent's
  StdioMode standardInput = StdioMode::Inherit;
  StdioMode standardOutput = StdioMode::Inherit;
  StdioMode standardError = StdioMode::Inherit;
  bool newProcessGroup = false;  // the child leads a group whose id is its pid
};

// How a reaped child ended.
struct ExitStatus {
  bool signaled = false;
  int code = 0;  // exit status, or the signal number when `signaled`
  // The number a caller reports as "the termination status": the exit status
  // or the terminating signal.
  int terminationStatus() const { return code; }
};

class ChildProcess {
 public:
  // Throws SpawnError.
  static ChildProcess spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child that was never reaped is killed (its group too, when it leads
  // one) and reaped, so that no zombie or stray group outlives its owner.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool leadsGroup() const { return leadsGroup_; }

  // The parent's ends of the pipes asked for (invalid otherwise). The caller
  // may take them over (std::move) and close them whenever it likes.
  UniqueFd& standardInput() { return stdin_; }
  UniqueFd& standardOutput() { return stdout_; }
  UniqueFd& standardError() { return stderr_; }

  // True once the process has ended (reaped or not). Never blocks.
  bool hasExited() const;
  // Sends `signal` to the process while it has not been reaped; false when
  // it has been or the kill failed.
  bool signalProcess(int signal) const;
  // Sends `signal` to the child's process group (only when it leads one;
  // otherwise to the process). Members that outlived the leader are reached
  // as long as the leader has not been reaped.
  bool signalGroup(int signal) const;

  // A descriptor that polls readable (POLLIN) once the process has ended, for
  // callers that wait on it together with their pipes; -1 when the kernel
  // offers none (then poll with a time-out and ask hasExited()).
  int exitDescriptor() const { return pidfd_.get(); }

  // Waits up to `timeout` for the exit without reaping; true when it ended.
  bool waitFor(std::chrono::milliseconds timeout) const;
  // Blocks until the process has ended, reaps it and returns how it ended.
  // Later calls return the same status.
  ExitStatus reap();
  std::optional<ExitStatus> exitStatus() const { return status_; }

  // Gives the child up without signalling or reaping it, for owners that must
  // let a program outlive them (one that ignores SIGTERM is left to run on).
  // Its pipes and exit descriptor close; the object is then empty.
  void abandon();

 private:
  ChildProcess() = default;
  void release();

  pid_t pid_ = -1;
  bool leadsGroup_ = false;
  UniqueFd pidfd_;
  UniqueFd stdin_, stdout_, stderr_;
  std::optional<ExitStatus> status_;
};

// Sets or clears O_NONBLOCK; false on failure.
bool setNonBlocking(int fd, bool on = true);

// A program run to its end: how it ended and what it wrote to a standard
// output that was asked for as a pipe (empty otherwise).
struct FinishedRun {
  ExitStatus status;
  std::string output;
  bool exitedWith(int code) const { return !status.signaled && status.code == code; }
};

// Starts `options`, reads its standard output until end of file when it is a
// pipe, and reaps it. Absent when it cannot be started. Blocks; a program that
// never ends or never closes its output blocks the caller as long.
std::optional<FinishedRun> runToEnd(const SpawnOptions& options);

// Waits up to `timeout` for a process that need not be our child to end;
// true when it has ended or no such process exists. An ended child of ours
// that has not been reaped counts as ended. Does not reap.
bool waitForProcessExit(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace tarrow::posix
