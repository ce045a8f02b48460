/*
 * Opens a pidfd through the raw pidfd_open system call; the result is invalid on failure with
 * errno set, and ENOSYS where the headers lack the call.
 */
#include "tarrow/posix/ProcessDescriptor.h"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarrow::posix {

UniqueFd openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
#else
  (void)pid;
  errno = ENOSYS;
  return UniqueFd();
#endif
}

}  // namespace tarrow::posix
