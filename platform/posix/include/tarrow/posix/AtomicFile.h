// Whole-file replacement: a reader sees either the old or the new content,
// never a torn one, and after a crash the new content is on disk or the old
// one is. Thread-safe (no shared state).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace tarrow::posix {

struct FileOwner {
  uid_t user;
  gid_t group;
};

// The step of a replacement that failed, for callers whose messages tell
// them apart.
enum class AtomicWriteStep { create, write, rename };

class AtomicWriteError : public std::system_error {
 public:
  AtomicWriteError(AtomicWriteStep step, int code, const std::string& what)
      : std::system_error(code, std::generic_category(), what), step(step) {}
  AtomicWriteStep step;
};

// Writes `bytes` to a new temporary file beside `target` (created exclusively,
// so never through a link someone placed there) with `mode`, syncs it and
// renames it over `target`; a file or a symbolic link at `target` is replaced,
// not followed. With `owner`, the new file is handed to that user and group
// before the rename where the process may do so (a refused change of owner is
// no error: the file then stays the writer's). Throws AtomicWriteError; the
// temporary file is removed on every failure.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600,
                         std::optional<FileOwner> owner = std::nullopt);

// Creates `folder` and missing parents with mode 0700. Throws std::system_error.
void createPrivateFolders(const std::filesystem::path& folder);

}  // namespace tarrow::posix
