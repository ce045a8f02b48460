// Which processes listen on a TCP port: IPv4 sockets in the LISTEN state bound to
// the given address or to 0.0.0.0, mapped to their owners through /proc. Keeps no
// state; thread-safe.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace tarrow::posix {

// Writes at most `capacity` distinct process ids, in the order found, to `pids`.
// Answers the number written, or -1 when the arguments are unusable (no output, a
// capacity below 1, an address that is not dotted IPv4) or /proc cannot be read.
int findListeningPIDs(const char* address, std::uint16_t port, pid_t* pids, int capacity);

}  // namespace tarrow::posix
