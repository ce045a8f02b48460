// Whole-file replacement for files the manager writes: the reader sees either the
// old or the new content, never a torn one. Thread-safe (no shared state).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace tarrow::manager {

struct FileOwner {
  uid_t user;
  gid_t group;
};

// Writes `bytes` to a new temporary file beside `target` with `mode`, syncs it and
// renames it over `target`. With `owner`, the new file is handed to that user and
// group before the rename where the process may do so (a refused change of owner is
// no error: the file then stays the writer's). Throws std::system_error; the
// temporary file is removed on every failure.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600,
                         std::optional<FileOwner> owner = std::nullopt);

// Creates `folder` and missing parents with mode 0700. Throws std::system_error.
void createPrivateFolders(const std::filesystem::path& folder);

}  // namespace tarrow::manager
