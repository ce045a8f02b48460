/*
 * Finds the bundle folder by climbing three levels up from an executable path, and offers
 * Contents/Resources only when it is an existing folder.
 */
#include "tarrow/manager/platform/AppBundle.h"

#include <system_error>

namespace tarrow::manager {

std::optional<std::filesystem::path> AppBundle::resourcesFolder() const {
  auto folder = bundleFolder / "Contents" / "Resources";
  std::error_code error;
  // A stat error goes into `error`, so any failure gives none.
  if (std::filesystem::is_directory(folder, error)) return folder;
  return std::nullopt;
}

AppBundle AppBundle::ofExecutable(const std::filesystem::path& executable) {
  return AppBundle{executable.parent_path().parent_path().parent_path()};
}

AppBundle AppBundle::ofRunningExecutable() {
  std::error_code error;
  auto real = std::filesystem::canonical("/proc/self/exe", error);
  // If resolving fails, /proc/self/exe itself is climbed, giving "/".
  return ofExecutable(error ? std::filesystem::path("/proc/self/exe") : real);
}

}  // namespace tarrow::manager
