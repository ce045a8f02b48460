/*
 * Runs a callback once, on its own thread, when the given parent process ends. The constructor
 * opens a process descriptor for the parent, keeps errno if that fails, creates an eventfd for
 * waking and starts watch(). Without a descriptor, watch() polls only the eventfd, every 500 ms,
 * and compares getppid() with the parent. cancel() raises the flag, signals the eventfd and joins,
 * and the destructor does the same before closing the eventfd.
 */
#include "tarrow/meshwarden/ParentWatch.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarrow::meshwarden {

ParentWatch::ParentWatch(pid_t parent, std::function<void()> onExit)
    : parent_(parent),
      onExit_(std::move(onExit)),
      pidFd_(posix::openProcessDescriptor(parent)),
      pidFdError_(pidFd_ ? 0 : errno) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { watch(); });
}

ParentWatch::~ParentWatch() {
  cancel();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ParentWatch::cancel() {
  cancelled_.store(true);
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
  }
  // Joining from the watch thread itself would throw std::system_error, so a cancel made from
  // inside onExit_ skips the join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ParentWatch::watch() {
  // ESRCH from pidfd_open means the parent was already gone.
  bool parentGone = !pidFd_ && pidFdError_ == ESRCH;
  while (!parentGone && !cancelled_.load()) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {pidFd_.get(), POLLIN, 0}};
    // Without a pidfd the fallback compares getppid() every half second.
    bool havePidFd = pidFd_.valid();
    int ready = ::poll(fds, havePidFd ? 2 : 1, havePidFd ? -1 : 500);
    if (cancelled_.load()) return;
    if (havePidFd) {
      parentGone = ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    } else {
      parentGone = ::getppid() != parent_;
    }
  }
  if (parentGone && !cancelled_.load()) onExit_();
}

}  // namespace tarrow::meshwarden
