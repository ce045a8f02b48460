// A descriptor for watching a process end: a pidfd.
//
// It polls readable (POLLIN) once the process has ended, and works for any
// process the caller may see, not only its own children: a gateway watches
// its parent with it, a test its gateway. It does not reap; a child still
// has to be waited for.
//
// Stateless; thread-safe.
#pragma once

#include "tarrow/posix/UniqueFd.h"

#include <sys/types.h>

namespace tarrow::posix {

// An invalid descriptor when there is none to have; errno then says why:
// ESRCH when no such process exists (it has already ended), ENOSYS when the
// kernel offers no pidfds.
UniqueFd openProcessDescriptor(pid_t pid);

}  // namespace tarrow::posix
