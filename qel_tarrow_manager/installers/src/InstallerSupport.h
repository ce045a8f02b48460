// Small helpers shared by the installers. Private to this library.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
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

// The standardized paths of an install record's entries: what the scans compare with.
std::set<std::string> standardizedPathSet(const std::vector<std::string>& entries);

// The listings, in listing order, whose version name is selected; selected names that
// are not listed are ignored.
template <class Listing>
std::vector<Listing> chosenListings(const std::vector<Listing>& listings, const std::vector<std::string>& selected) {
  std::set<std::string> names(selected.begin(), selected.end());
  std::vector<Listing> chosen;
  for (const auto& listing : listings) {
    if (names.count(listing.versionName) != 0) chosen.push_back(listing);
  }
  return chosen;
}

}  // namespace tarrow::manager
