// The few file operations the installers may need to replace in a test (a move that
// fails, a write that fails), and the small file helpers they share. The operations
// are value members; the default set is thread-safe.
#pragma once

#include "tarrow/posix/AtomicFile.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tarrow::manager {

namespace fs = std::filesystem;

struct FileOperations {
  // Moves the item at `from` to `to` in one rename; refuses when anything already
  // exists at `to`. Throws std::system_error.
  std::function<void(const fs::path& from, const fs::path& to)> moveItem;
  // Replaces `target` with `bytes` through a temporary file and a rename; the new file
  // gets `owner` where the process may give it. Throws std::system_error.
  std::function<void(const fs::path& target, std::string_view bytes, mode_t mode, std::optional<posix::FileOwner> owner)>
      writeFile;

  static FileOperations standard();
};

// The text an installer shows after its own prefix for a failed file operation:
// "<path>: <system message>" for file-system errors, the message for the rest.
std::string describeError(const std::exception& error);
// The same for the exception being handled (call inside a catch block).
std::string describeCurrentException();
// The system's description of the error alone, for texts that name the path
// themselves or must carry nothing else: "Not a directory", not "<path>: Not a
// directory".
std::string systemDescription(const std::exception& error);
// The same for the exception being handled (call inside a catch block).
std::string currentSystemDescription();

// Something exists at `path`, a dangling symbolic link included.
bool itemExists(const fs::path& path);
// Something exists at `path` after following symbolic links.
bool fileExists(const fs::path& path);
// Follows symbolic links.
bool isFolder(const fs::path& path);

// The whole file, or none when it cannot be read.
std::optional<std::string> readWholeFile(const fs::path& path);
// The whole file; throws std::system_error naming the path.
std::string readWholeFileOrThrow(const fs::path& path);

// Removes the item at `path` with everything in it, ignoring every error.
void removeItemQuietly(const fs::path& path) noexcept;

}  // namespace tarrow::manager
