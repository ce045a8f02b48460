/*
 * Reads a file into memory in 8 KiB reads, stopping at end of file or once the content passes
 * maxBytes.
 */
#include "tarrow/posix/ReadFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "tarrow/posix/UniqueFd.h"

namespace tarrow::posix {

std::optional<BoundedRead> readFileBounded(const std::string& path, std::size_t maxBytes, int extraOpenFlags) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraOpenFlags));
  if (!fd) return std::nullopt;
  BoundedRead result;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    result.content.append(buffer, static_cast<std::size_t>(n));
    // The check comes after the append, so with a maxBytes of 10 a first read of 8192 bytes is
    // kept whole and marks the result as exceeded.
    if (result.content.size() > maxBytes) {
      result.exceeded = true;
      break;
    }
  }
  return result;
}

}  // namespace tarrow::posix
