// The reading side of the Houdini package: version folders, pointer ownership, record.
#include "tarrow/manager/installers/HoudiniPackageCore.h"

#include "InstallerSupport.h"
#include "JsonFiles.h"
#include "tarrow/manager/installers/InstallerTexts.h"
#include "tarrow/manager/installers/StandardizedPath.h"

#include <algorithm>
#include <utf8proc.h>

namespace tarrow::manager {

namespace texts = installer_texts;

namespace {

constexpr const char* kPointerName = "qel-tarrow-plugin-houdini.json";

// True when the first code point is any Unicode number (decimal digit, letter number or other
// number). So "19.5" passes, while "houdini" or an empty name does not.
bool beginsWithNumberCharacter(const std::string& name) {
  if (name.empty()) return false;
  utf8proc_int32_t codepoint = -1;
  auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                 static_cast<utf8proc_ssize_t>(name.size()), &codepoint);
  if (length <= 0 || codepoint < 0) return false;
  auto category = utf8proc_category(codepoint);
  return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL || category == UTF8PROC_CATEGORY_NO;
}

// What the ownership rule reads of a pointer file; none when it is unreadable.
struct ExistingPointer {
  // Both fields stay empty when their key is missing or null.
  std::optional<std::string> path;
  std::optional<std::string> markerServiceId;
};

std::optional<ExistingPointer> readExistingPointer(const fs::path& file) {
  auto json = readJsonFile(file);
  if (!json || !json->is_object()) return std::nullopt;
  ExistingPointer pointer;
  // A key of the wrong type makes the whole file unreadable rather than just skipping the key, and
  // isOwnPointer then treats the pointer as not ours.
  if (auto it = json->find("path"); it != json->end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    pointer.path = it->get<std::string>();
  }
  if (auto it = json->find("qelTarrow"); it != json->end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    if (auto id = it->find("serviceId"); id != it->end() && !id->is_null()) {
      if (!id->is_string()) return std::nullopt;
      pointer.markerServiceId = id->get<std::string>();
    }
  }
  return pointer;
}

}  // namespace

const char* rawValue(HoudiniPointerStatus status) {
  switch (status) {
    case HoudiniPointerStatus::empty: return "empty";
    case HoudiniPointerStatus::ours: return "ours";
    case HoudiniPointerStatus::unrecognized: return "unrecognized";
  }
  // Any value outside the three listed cases reads as "unrecognized".
  return "unrecognized";
}

std::string HoudiniPackageOutcome::message() const {
  // Failures take priority over kind. Only with Failure::none does kind pick the success text, and
  // any kind other than installSucceeded reads as uninstalled.
  switch (failure) {
    case Failure::none: break;
    case Failure::sourceNotFound: return texts::houdiniSourceNotFound + text;
    case Failure::io: return text;
    case Failure::noVersionDirectories: return texts::houdiniNoVersionDirectories;
    case Failure::noneSelected: return texts::houdiniNoneSelected;
    case Failure::unrecognizedUnchecked: return texts::houdiniUnrecognizedUnchecked;
    case Failure::noRecord: return texts::houdiniNoRecord;
    case Failure::noneRemovable: return texts::houdiniNoneRemovable;
  }
  if (kind == Kind::installSucceeded) {
    return texts::houdiniInstalledBefore + std::to_string(paths.size()) + texts::houdiniInstalledAfter;
  }
  return texts::houdiniUninstalled;
}

fs::path houdiniPayloadCopy(const fs::path& stateFolder) { return stateFolder / "payloads" / "houdini"; }

fs::path houdiniInstallRecordFile(const fs::path& stateFolder) { return stateFolder / "installs" / "houdini.json"; }

std::vector<fs::path> scanHoudiniVersions(const fs::path& preferencesRoot) {
  auto entries = listFolder(preferencesRoot, true);
  // A root that cannot be listed yields no versions rather than an error.
  if (!entries) return {};
  std::vector<fs::path> folders;
  for (const auto& entry : *entries) {
    // Keeps only entries whose name starts with a number character and that are folders; isFolder
    // follows links.
    if (!beginsWithNumberCharacter(entry.filename().string()) || !isFolder(entry)) continue;
    folders.push_back(standardized(entry));
  }
  // Names are compared byte by byte, not numerically: "19.5" comes before "20.0", but "9.0" comes
  // after both.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return folders;
}

std::optional<HoudiniInstallRecord> readHoudiniInstallRecord(const fs::path& stateFolder) {
  auto json = readJsonFile(houdiniInstallRecordFile(stateFolder));
  if (!json || !json->is_object()) return std::nullopt;
  const auto& object = *json;
  // Every required field is checked for presence and type before anything is read. A record
  // missing any of them, or with a non-string packageFiles entry, reads as none rather than
  // half-filled.
  for (const char* key : {"schema", "serviceId", "installedAt", "payloadDir"}) {
    if (!object.contains(key) || !object[key].is_string()) return std::nullopt;
  }
  if (!object.contains("packageFiles") || !object["packageFiles"].is_array()) return std::nullopt;
  if (!object.contains("source") || !object["source"].is_object()) return std::nullopt;
  const auto& source = object["source"];
  for (const char* key : {"payload", "from"}) {
    if (!source.contains(key) || !source[key].is_string()) return std::nullopt;
  }
  HoudiniInstallRecord record;
  record.schema = object["schema"].get<std::string>();
  record.serviceId = object["serviceId"].get<std::string>();
  record.installedAt = object["installedAt"].get<std::string>();
  record.payloadDir = object["payloadDir"].get<std::string>();
  for (const auto& entry : object["packageFiles"]) {
    if (!entry.is_string()) return std::nullopt;
    record.packageFiles.push_back(entry.get<std::string>());
  }
  record.source = {source["payload"].get<std::string>(), source["from"].get<std::string>()};
  return record;
}

bool HoudiniPackageCore::isOwnPointer(const fs::path& pointer, const fs::path& copyFolder,
                                      const std::optional<std::string>& recordedPayloadDir,
                                      const std::optional<fs::path>& developmentExecutor) {
  // Ownership is decided in order. An unreadable file is not ours. A qelTarrow.serviceId of
  // "houdini" is ours whatever the path says. Otherwise the standardized path must equal the
  // payload copy, the recorded payload folder or the development executor.
  if (!fileExists(pointer)) return false;
  auto existing = readExistingPointer(pointer);
  if (!existing) return false;
  if (existing->markerServiceId && *existing->markerServiceId == "houdini") return true;
  if (!existing->path) return false;
  std::string named = standardizedPath(*existing->path);
  if (named == standardizedPath(copyFolder)) return true;
  if (recordedPayloadDir && named == standardizedPath(*recordedPayloadDir)) return true;
  if (developmentExecutor && named == standardizedPath(*developmentExecutor)) return true;
  return false;
}

HoudiniVersionListing HoudiniPackageCore::listing(const fs::path& versionFolder, const fs::path& copyFolder,
                                                  const std::optional<std::string>& recordedPayloadDir,
                                                  const std::optional<fs::path>& developmentExecutor) {
  HoudiniVersionListing listing;
  // The pointer lives at <version>/packages/qel-tarrow-plugin-houdini.json, and versionName is the
  // version folder's own name.
  listing.pointerURL = versionFolder / "packages" / kPointerName;
  listing.versionName = versionFolder.filename().string();
  // fileExists follows links, so a dangling link here reads as empty.
  if (!fileExists(listing.pointerURL)) {
    listing.status = HoudiniPointerStatus::empty;
  } else {
    listing.status = isOwnPointer(listing.pointerURL, copyFolder, recordedPayloadDir, developmentExecutor)
                         ? HoudiniPointerStatus::ours
                         : HoudiniPointerStatus::unrecognized;
  }
  return listing;
}

namespace {

std::vector<HoudiniVersionListing> listAll(const fs::path& stateFolder, const fs::path& preferencesRoot,
                                           const std::optional<fs::path>& developmentExecutor,
                                           const std::optional<HoudiniInstallRecord>& record) {
  // When an install record exists, its payload folder is accepted as a pointer target alongside
  // the current copy location.
  fs::path copy = houdiniPayloadCopy(stateFolder);
  std::optional<std::string> recordedPayloadDir;
  if (record) recordedPayloadDir = record->payloadDir;
  std::vector<HoudiniVersionListing> listings;
  for (const auto& folder : scanHoudiniVersions(preferencesRoot)) {
    listings.push_back(HoudiniPackageCore::listing(folder, copy, recordedPayloadDir, developmentExecutor));
  }
  return listings;
}

}  // namespace

HoudiniScanResult HoudiniPackageCore::scan(const fs::path& stateFolder, const fs::path& preferencesRoot,
                                           const std::optional<fs::path>& developmentExecutor) {
  auto record = readHoudiniInstallRecord(stateFolder);
  HoudiniScanResult result;
  result.versions = listAll(stateFolder, preferencesRoot, developmentExecutor, record);
  if (record) {
    // Recorded pointer paths go through standardizedPath so they compare equal to listing paths.
    for (const auto& entry : record->packageFiles) result.recordedPointerPaths.push_back(standardizedPath(entry));
  }
  return result;
}

std::vector<std::string> HoudiniPackageCore::ownedPointerPaths(const fs::path& stateFolder,
                                                               const fs::path& preferencesRoot,
                                                               const std::optional<fs::path>& developmentExecutor) {
  std::vector<std::string> paths;
  // Reads the record afresh on every call, so a call made after writes reflects the pointers now
  // on disk.
  for (const auto& listing :
       listAll(stateFolder, preferencesRoot, developmentExecutor, readHoudiniInstallRecord(stateFolder))) {
    if (listing.status == HoudiniPointerStatus::ours) paths.push_back(standardizedPath(listing.pointerURL));
  }
  return paths;
}

}  // namespace tarrow::manager
