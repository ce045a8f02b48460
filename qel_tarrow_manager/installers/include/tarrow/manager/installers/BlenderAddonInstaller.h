// Finds the Blender version folders under the user's "Library/Application
// Support/Blender", classifies what sits at each version's add-on path, installs the
// qel_tarrow_blender add-on through a staging folder (the previous copy is kept until
// the new one is in place), removes it again, and keeps the install record. Plain
// synchronous functions, run on a background task by the controller; nothing locked.
#pragma once

#include "tarrow/manager/installers/FileOperations.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarrow::manager {

namespace fs = std::filesystem;

enum class BlenderInstallStatus { empty, ours, unrecognized };
const char* rawValue(BlenderInstallStatus status);

struct BlenderVersionListing {
  std::string versionName;
  fs::path addonsURL;
  fs::path addonURL;
  BlenderInstallStatus status = BlenderInstallStatus::empty;
  bool operator==(const BlenderVersionListing&) const = default;
};

struct BlenderInstallOutcome {
  enum class Kind { installed, uninstalled, failed };
  Kind kind = Kind::failed;
  std::vector<std::string> versions;
  std::string failure;

  static BlenderInstallOutcome installed(std::vector<std::string> versions) {
    return {Kind::installed, std::move(versions), {}};
  }
  static BlenderInstallOutcome uninstalled(std::vector<std::string> versions) {
    return {Kind::uninstalled, std::move(versions), {}};
  }
  static BlenderInstallOutcome failed(std::string message) { return {Kind::failed, {}, std::move(message)}; }

  bool isFailed() const { return kind == Kind::failed; }
  std::string message() const;
  bool operator==(const BlenderInstallOutcome&) const = default;
};

struct BlenderInstallRecord {
  std::string schema;
  std::string serviceID;
  std::string installedAt;
  std::vector<std::string> paths;
  bool operator==(const BlenderInstallRecord&) const = default;
};

inline const std::vector<std::string>& blenderPayloadFiles() {
  static const std::vector<std::string> names{"__init__.py", "protocol.py"};
  return names;
}

// home + Library/Application Support/qel-tarrow/blender/install-record.json.
fs::path blenderInstallRecordURL(const fs::path& home);

std::vector<BlenderVersionListing> scanBlenderVersions(const fs::path& home, const fs::path& recordURL);
BlenderInstallStatus classifyBlenderAddon(const fs::path& addonURL, const std::set<std::string>& recordedPaths);
BlenderInstallOutcome installBlenderAddon(const fs::path& servicesRoot, const std::string& payload,
                                          const std::vector<std::string>& selected, const fs::path& home,
                                          const fs::path& recordURL,
                                          const FileOperations& operations = FileOperations::standard());
BlenderInstallOutcome uninstallBlenderAddon(const std::vector<std::string>& selected, const fs::path& home,
                                            const fs::path& recordURL,
                                            const FileOperations& operations = FileOperations::standard());

// A record whose schema and service id are this installer's; none otherwise.
std::optional<BlenderInstallRecord> readBlenderInstallRecord(const fs::path& recordURL);
// Creates the record's folder and replaces the file; throws std::system_error.
void writeBlenderInstallRecord(const BlenderInstallRecord& record, const fs::path& recordURL,
                               const FileOperations& operations = FileOperations::standard());
std::vector<std::string> uniqueRecordedPaths(const std::vector<std::string>& paths);

}  // namespace tarrow::manager
