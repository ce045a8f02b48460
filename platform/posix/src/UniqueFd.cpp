#include "tarrow/posix/UniqueFd.h"

#include <unistd.h>

namespace tarrow::posix {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // never retried on EINTR: Linux has already released the number
  fd_ = fd;
}

}  // namespace tarrow::posix
