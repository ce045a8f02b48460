// A gateway child process: started with posix_spawn, watched through a pidfd.
//
// The child inherits the manager's environment, working folder, standard output and
// standard error, and starts with default signal dispositions and an empty signal
// mask whatever the manager itself ignores or blocks. Its standard input is either the
// manager's own or the reading end of a pipe whose writing end is handed back as an
// `InputPipe`. The end of the child is announced by `exited()` on the thread that
// created the object (the main thread), through the event loop.
//
// Main thread only.
#pragma once

#include "tarrow/posix/UniqueFd.h"

#include <QObject>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;

namespace tarrow::manager {

// The writing end of a child's standard-input pipe.
class InputPipe {
 public:
  explicit InputPipe(posix::UniqueFd fd) : fd_(std::move(fd)) {}
  // Writes all of `bytes` in one write. Answers false when the write fails or is
  // short, for example because the reader has already ended; SIGPIPE is never
  // raised in the manager.
  bool write(std::string_view bytes);
  int fd() const { return fd_.get(); }

 private:
  posix::UniqueFd fd_;
};

class SpawnError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ChildProcess : public QObject {
  Q_OBJECT
 public:
  struct Launched {
    std::shared_ptr<ChildProcess> process;
    std::unique_ptr<InputPipe> standardInput;  // only when asked for
  };

  // Starts `argv[0]` (an absolute path) with the rest as arguments. Throws SpawnError
  // whose message is the system's description of the failure.
  static Launched launch(const std::vector<std::string>& argv, bool pipeStandardInput);

  ~ChildProcess() override;

  pid_t pid() const { return pid_; }
  // Whether the child has not ended yet (collects its exit status once it has).
  bool isRunning();
  // Waits at most `milliseconds` for the end of the child; true when it has ended.
  bool waitForExit(int milliseconds);
  // Sends SIGTERM unless the child has already ended.
  void terminate();
  std::optional<int> waitStatus() const { return waitStatus_; }

 signals:
  void exited();

 private:
  ChildProcess(pid_t pid, posix::UniqueFd pidfd);
  void collect(bool block);

  pid_t pid_;
  posix::UniqueFd pidfd_;
  QSocketNotifier* notifier_ = nullptr;
  std::optional<int> waitStatus_;
  bool announced_ = false;
};

// Whether a process with this id exists and is not a zombie waiting to be collected.
bool processExists(pid_t pid);

}  // namespace tarrow::manager
