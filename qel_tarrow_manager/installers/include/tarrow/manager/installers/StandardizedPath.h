// Path questions the installers ask over and over: the standardized form of a path
// ("." and ".." resolved by text, symbolic links left alone, no trailing "/"), joins
// that never let an absolute piece replace the base, and containment tests.
// Pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow::manager {

namespace fs = std::filesystem;

fs::path standardized(const fs::path& path);
std::string standardizedPath(const fs::path& path);

// Appends every "/"-separated piece of `relative` to `base` (empty pieces dropped, so a
// leading "/" does not make the result leave `base`), then standardizes. ".." pieces
// can still climb out; callers that need containment check it with isWithin.
fs::path appendComponents(const fs::path& base, std::string_view relative);

// `url` equals `root` or lies below it, comparing standardized paths as text:
// /a/b is within /a and /a/b, /a/bc is not within /a/b.
bool isWithin(const fs::path& url, const fs::path& root);
// `url` lies below `root` and is not `root` itself.
bool isStrictlyInside(const fs::path& url, const fs::path& root);

// The payload folder of a catalog entry: `payload` appended to the services root piece
// by piece; none when the result leaves the services root.
std::optional<fs::path> payloadFolderWithin(const fs::path& servicesRoot, std::string_view payload);

}  // namespace tarrow::manager
