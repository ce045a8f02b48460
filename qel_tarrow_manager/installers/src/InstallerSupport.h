// Small helpers shared by the installers. Private to this library.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarrow::manager {

namespace fs = std::filesystem;

// Version names joined with "、" for the outcome texts.
std::string joinVersions(const std::vector<std::string>& versions);

// The entries of a folder (no recursion); none when it cannot be listed. Names that
// begin with "." are left out unless `includeHidden`.
std::optional<std::vector<fs::path>> listFolder(const fs::path& folder, bool includeHidden);

// The current time as the install records write it: 2025-01-31T08:15:30Z.
std::string installTimeText();

inline constexpr const char* installRecordSchema = "qel-plugin-install/v1";

}  // namespace tarrow::manager
