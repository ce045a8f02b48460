// The Houdini package logic. Houdini loads the plug-in through a package pointer (a
// small JSON file in each version's "packages" folder) that names the manager's payload
// copy; the reading side finds the version folders and decides whose each pointer is,
// the writing side copies the payload, writes the marker, the pointers and the install
// record, and removes them again.
//
// Everything is synchronous, keeps no state between calls and runs on whatever thread
// calls it (a background task of the package controller). Every file written is
// replaced atomically, so a concurrent scan sees old or new whole files.
#pragma once

#include "tarrow/manager/installers/FileOperations.h"

#include <nlohmann/json_fwd.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarrow::manager {

namespace fs = std::filesystem;

enum class HoudiniPointerStatus { empty, ours, unrecognized };
const char* rawValue(HoudiniPointerStatus status);

struct HoudiniVersionListing {
  std::string versionName;
  fs::path pointerURL;
  HoudiniPointerStatus status = HoudiniPointerStatus::empty;
  bool operator==(const HoudiniVersionListing&) const = default;
};

struct HoudiniScanResult {
  std::vector<HoudiniVersionListing> versions;
  std::vector<std::string> recordedPointerPaths;
  bool operator==(const HoudiniScanResult&) const = default;
};

struct HoudiniInstallRecord {
  struct Source {
    std::string payload;
    std::string from;
    bool operator==(const Source&) const = default;
  };
  std::string schema;
  std::string serviceId;
  std::string installedAt;
  std::string payloadDir;
  std::vector<std::string> packageFiles;
  Source source;
  bool operator==(const HoudiniInstallRecord&) const = default;
};

struct HoudiniPackageOutcome {
  enum class Kind { installSucceeded, installFailed, uninstallSucceeded, uninstallFailed };
  enum class Failure { none, sourceNotFound, io, noVersionDirectories, noneSelected, unrecognizedUnchecked, noRecord,
                       noneRemovable };
  Kind kind = Kind::installFailed;
  Failure failure = Failure::none;
  std::vector<std::string> paths;  // written (install) or removed (uninstall)
  std::string recordPath;
  std::string payloadDir;
  std::string text;  // the tried path of sourceNotFound, the message of io

  static HoudiniPackageOutcome installSucceeded(std::vector<std::string> written, std::string recordPath,
                                                std::string payloadDir) {
    return {Kind::installSucceeded, Failure::none, std::move(written), std::move(recordPath), std::move(payloadDir), {}};
  }
  static HoudiniPackageOutcome installFailed(Failure failure, std::string text = {}) {
    return {Kind::installFailed, failure, {}, {}, {}, std::move(text)};
  }
  static HoudiniPackageOutcome uninstallSucceeded(std::vector<std::string> removed) {
    return {Kind::uninstallSucceeded, Failure::none, std::move(removed), {}, {}, {}};
  }
  static HoudiniPackageOutcome uninstallFailed(Failure failure, std::string text = {}) {
    return {Kind::uninstallFailed, failure, {}, {}, {}, std::move(text)};
  }

  bool isFailure() const { return kind == Kind::installFailed || kind == Kind::uninstallFailed; }
  std::string message() const;
  bool operator==(const HoudiniPackageOutcome&) const = default;
};

struct HoudiniPackageCore {
  HoudiniPackageCore() = delete;

  // Reading side.
  static HoudiniScanResult scan(const fs::path& stateFolder, const fs::path& preferencesRoot,
                                const std::optional<fs::path>& developmentExecutor);
  static HoudiniVersionListing listing(const fs::path& versionFolder, const fs::path& copyFolder,
                                       const std::optional<std::string>& recordedPayloadDir,
                                       const std::optional<fs::path>& developmentExecutor);
  static bool isOwnPointer(const fs::path& pointer, const fs::path& copyFolder,
                           const std::optional<std::string>& recordedPayloadDir,
                           const std::optional<fs::path>& developmentExecutor);
  static std::vector<std::string> ownedPointerPaths(const fs::path& stateFolder, const fs::path& preferencesRoot,
                                                    const std::optional<fs::path>& developmentExecutor);

  // Writing side.
  // An absolute `path` is taken as it is (the payload check then refuses it unless it
  // lies inside the services root); a relative one is appended piece by piece.
  static fs::path joinPath(std::string_view path, const fs::path& base);
  // None when the payload source is usable; otherwise the standardized path tried.
  static std::optional<std::string> checkPayloadSource(const fs::path& servicesRoot, const std::string& payload);
  static HoudiniPackageOutcome install(const fs::path& stateFolder, const fs::path& preferencesRoot,
                                       const fs::path& servicesRoot, const std::string& payload,
                                       const fs::path& sourceFolder, const std::vector<std::string>& selection,
                                       const std::optional<fs::path>& developmentExecutor,
                                       const FileOperations& operations = FileOperations::standard());
  static HoudiniPackageOutcome uninstall(const fs::path& stateFolder, const fs::path& preferencesRoot,
                                         const std::vector<std::string>& selection,
                                         const std::optional<fs::path>& developmentExecutor,
                                         const FileOperations& operations = FileOperations::standard());
  // None on success, else the failure text.
  static std::optional<std::string> copyPayload(const fs::path& sourceFolder, const fs::path& stateFolder,
                                                const FileOperations& operations = FileOperations::standard());
  // Pretty-printed, keys sorted, every "/" escaped, final line feed, atomic.
  static void writeJSONObject(const nlohmann::json& object, const fs::path& target,
                              const FileOperations& operations = FileOperations::standard());
  static bool isRemovablePayloadCopy(const fs::path& folder, const fs::path& stateFolder);
};

// The version folders directly inside the Houdini preferences root (names beginning
// with a number character), standardized, in plain text order of their names.
std::vector<fs::path> scanHoudiniVersions(const fs::path& preferencesRoot);
std::optional<HoudiniInstallRecord> readHoudiniInstallRecord(const fs::path& stateFolder);

// Locations derived from the state folder.
fs::path houdiniPayloadCopy(const fs::path& stateFolder);
fs::path houdiniInstallRecordFile(const fs::path& stateFolder);

}  // namespace tarrow::manager
