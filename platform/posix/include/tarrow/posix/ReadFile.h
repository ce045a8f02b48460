// Reads a whole small file through one descriptor, with a bound on how much is
// read so that a huge or endless file cannot exhaust memory. Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tarrow::posix {

struct BoundedRead {
  std::string content;  // at most the bound plus one read's worth
  bool exceeded = false;  // the file had more than `maxBytes` bytes; reading stopped there
};

// Opens `path` read-only with `extraOpenFlags` added (for example O_NONBLOCK, so
// that a FIFO in place of the file never blocks) and reads until end of file or
// until more than `maxBytes` bytes were read. Absent when the file cannot be
// opened or read; EINTR is retried.
std::optional<BoundedRead> readFileBounded(const std::string& path, std::size_t maxBytes, int extraOpenFlags = 0);

}  // namespace tarrow::posix
