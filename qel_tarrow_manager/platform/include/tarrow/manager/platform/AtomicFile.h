// Whole-file replacement for files the manager writes: the reader sees either the
// old or the new content, never a torn one. Thread-safe (no shared state).
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace tarrow::manager {

// Writes `bytes` to a new temporary file beside `target` with `mode`, syncs it and
// renames it over `target`. Throws std::system_error; the temporary file is removed
// on every failure.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600);

// Creates `folder` and missing parents with mode 0700. Throws std::system_error.
void createPrivateFolders(const std::filesystem::path& folder);

}  // namespace tarrow::manager
