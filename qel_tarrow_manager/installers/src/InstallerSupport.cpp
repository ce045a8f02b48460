/*
 * Helpers for the installers: joining version names for outcome texts, listing one folder level,
 * stamping install times in UTC, and turning recorded entries into standardized paths for
 * comparison.
 */
#include "InstallerSupport.h"

#include "tarrow/manager/installers/InstallerTexts.h"
#include "tarrow/manager/installers/StandardizedPath.h"
#include "tarrow/text/Text.h"

#include <chrono>

namespace tarrow::manager {

std::string joinVersions(const std::vector<std::string>& versions) {
  std::string text;
  for (size_t i = 0; i < versions.size(); ++i) {
    if (i > 0) text += installer_texts::versionSeparator;
    text += versions[i];
  }
  return text;
}

// Uses the error_code overloads so nothing throws; any error while opening or stepping returns
// none rather than a partial listing.
std::optional<std::vector<fs::path>> listFolder(const fs::path& folder, bool includeHidden) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    std::string name = it->path().filename().string();
    if (!includeHidden && !name.empty() && name.front() == '.') continue;
    entries.push_back(it->path());
  }
  if (error) return std::nullopt;
  return entries;
}

std::string installTimeText() { return tarrow::text::iso8601Utc(std::chrono::system_clock::now()); }

std::set<std::string> standardizedPathSet(const std::vector<std::string>& entries) {
  std::set<std::string> paths;
  // The set merges entries that standardize alike, such as "/a/b/" and "/a/./b".
  for (const auto& entry : entries) paths.insert(standardizedPath(entry));
  return paths;
}

}  // namespace tarrow::manager
