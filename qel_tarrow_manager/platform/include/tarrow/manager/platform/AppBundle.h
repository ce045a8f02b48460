// Where the manager's application bundle lies: the folder whose Contents/MacOS holds
// the manager and the gateways. Value type; thread-safe.
#pragma once

#include <filesystem>
#include <optional>

namespace tarrow::manager {

struct AppBundle {
  std::filesystem::path bundleFolder;  // ".../Tarrow.app"

  std::filesystem::path executablesFolder() const { return bundleFolder / "Contents" / "MacOS"; }
  // Contents/Resources when it exists as a folder; none otherwise.
  std::optional<std::filesystem::path> resourcesFolder() const;

  // The bundle around the running executable, found from its real path
  // (/proc/self/exe): three folders up from Contents/MacOS/<program>.
  static AppBundle ofRunningExecutable();
  static AppBundle ofExecutable(const std::filesystem::path& executable);
};

}  // namespace tarrow::manager
