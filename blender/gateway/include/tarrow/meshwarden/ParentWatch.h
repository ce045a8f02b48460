// Watches the parent process and reacts to its exit from a thread of its own.
//
// Linux has no process-event source of the dispatch kind; a pidfd of the
// parent, polled by one owned thread, stands in for it. Where pidfd_open is not
// available the thread checks getppid() twice a second instead.
//
// Thread-safe: cancel() may be called from any thread except the watch's own.
#pragma once

#include "tarrow/posix/ProcessDescriptor.h"

#include <atomic>
#include <functional>
#include <thread>

#include <sys/types.h>

namespace tarrow::meshwarden {

class ParentWatch {
 public:
  // Starts watching `parent`; `onExit` runs once on the watch thread when it
  // ends. `onExit` is expected not to return (it ends the process); if it
  // does, the watch simply stops.
  ParentWatch(pid_t parent, std::function<void()> onExit);
  ~ParentWatch();  // cancels and joins
  ParentWatch(const ParentWatch&) = delete;
  ParentWatch& operator=(const ParentWatch&) = delete;

  // Stops watching; onExit will not run after this returns.
  void cancel();

 private:
  void watch();

  pid_t parent_;
  std::function<void()> onExit_;
  posix::UniqueFd pidFd_;
  int pidFdError_ = 0;
  int wakeFd_ = -1;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

}  // namespace tarrow::meshwarden
