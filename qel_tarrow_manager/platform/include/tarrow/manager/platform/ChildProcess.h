// A gateway child process whose end is announced through the event loop.
//
// The child is a posix::ChildProcess: it inherits the manager's environment,
// working folder, standard output and standard error, no other descriptor, and
// starts with default signal dispositions and an empty signal mask whatever the
// manager itself ignores or blocks. Its standard input is either the manager's own
// or the reading end of a pipe whose writing end is handed back as an `InputPipe`.
// The end of the child is announced by `exited()` on the thread that created the
// object (the main thread). A child still running when the object goes is left to
// run: the manager never kills a gateway.
//
// Main thread only.
#pragma once

#include "tarrow/posix/Spawn.h"
#include "tarrow/posix/UniqueFd.h"

#include <QObject>
#include <memory>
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

// what() is the system's description of the failure.
using SpawnError = posix::SpawnError;

class ChildProcess : public QObject {
  Q_OBJECT
 public:
  struct Launched {
    std::shared_ptr<ChildProcess> process;
    std::unique_ptr<InputPipe> standardInput;  // only when asked for
  };

  // Starts `argv[0]` (an absolute path) with the rest as arguments. Throws SpawnError.
  static Launched launch(const std::vector<std::string>& argv, bool pipeStandardInput);

  ~ChildProcess() override;

  pid_t pid() const { return process_.pid(); }
  // Whether the child has not ended yet (collects its exit status once it has).
  bool isRunning();
  // Waits at most `milliseconds` for the end of the child; true when it has ended.
  bool waitForExit(int milliseconds);
  // Sends SIGTERM unless the child has already ended.
  void terminate();

 signals:
  void exited();

 private:
  ChildProcess(posix::ChildProcess process, posix::UniqueFd exitWatch);

  posix::ChildProcess process_;
  // A copy of the exit descriptor that outlives the reap (which closes the
  // child's own), so that an end collected by isRunning() is still announced.
  posix::UniqueFd exitWatch_;
  QSocketNotifier* notifier_ = nullptr;
  bool announced_ = false;
};

}  // namespace tarrow::manager
