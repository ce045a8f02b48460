// The writing side of the Houdini package: payload copy, marker, pointers, record.
#include "tarrow/manager/installers/HoudiniPackageCore.h"

#include "InstallerSupport.h"
#include "JsonFiles.h"
#include "tarrow/manager/installers/InstallerTexts.h"
#include "tarrow/manager/installers/StandardizedPath.h"
#include "tarrow/posix/AtomicFile.h"

#include <set>

namespace tarrow::manager {

namespace texts = installer_texts;

namespace {

constexpr const char* kServiceId = "houdini";
constexpr const char* kPointerName = "qel-tarrow-plugin-houdini.json";
constexpr const char* kMarkerName = "qel-tarrow.json";

std::string ioText(const char* prefix, const fs::path& path, const std::string& description) {
  // Builds "<prefix><path><full-width colon><description>" with the path standardized.
  return prefix + standardizedPath(path) + texts::fullWidthColon + description;
}

void writeInstallRecord(const HoudiniInstallRecord& record, const fs::path& stateFolder,
                        const FileOperations& operations) {
  fs::path file = houdiniInstallRecordFile(stateFolder);
  // The record's folder is created private and the file is written 0600, unlike the 0644 used for
  // package JSON. Slashes are left unescaped here.
  posix::createPrivateFolders(file.parent_path());
  nlohmann::json json = {{"installedAt", record.installedAt},
                         {"packageFiles", record.packageFiles},
                         {"payloadDir", record.payloadDir},
                         {"schema", record.schema},
                         {"serviceId", record.serviceId},
                         {"source", {{"from", record.source.from}, {"payload", record.source.payload}}}};
  writeJsonFile(operations, file, json, {.escapeSlashes = false, .finalLineFeed = true}, 0600);
}

void writePayloadMarker(const fs::path& marker, const fs::path& sourceFolder, const std::string& installedAt,
                        const FileOperations& operations) {
  nlohmann::json json = {
      {"installedAt", installedAt}, {"serviceId", kServiceId}, {"source", standardizedPath(sourceFolder)}};
  HoudiniPackageCore::writeJSONObject(json, marker, operations);
}

void writePackagePointer(const fs::path& pointer, const fs::path& copy, const FileOperations& operations) {
  // The env entry prepends the copy's python folder to PYTHONPATH, and path names the copy.
  // qelTarrow.serviceId is the first thing isOwnPointer checks to recognise these pointers.
  nlohmann::json json = {
      {"env", nlohmann::json::array(
                  {{{"PYTHONPATH",
                     {{"method", "prepend"}, {"value", nlohmann::json::array({standardizedPath(copy / "python")})}}}}})},
      {"path", standardizedPath(copy)},
      {"qelTarrow", {{"schema", installRecordSchema}, {"serviceId", kServiceId}}}};
  HoudiniPackageCore::writeJSONObject(json, pointer, operations);
}

}  // namespace

fs::path HoudiniPackageCore::joinPath(std::string_view path, const fs::path& base) {
  // A leading '/' makes the payload absolute and base is ignored; anything else is appended to
  // base by appendComponents.
  if (!path.empty() && path.front() == '/') return standardized(fs::path(std::string(path)));
  return appendComponents(base, path);
}

std::optional<std::string> HoudiniPackageCore::checkPayloadSource(const fs::path& servicesRoot,
                                                                  const std::string& payload) {
  // An empty payload means the services root itself. On failure the standardized path that was
  // tried is returned for the message; nullopt means the source is usable.
  fs::path candidate = payload.empty() ? standardized(servicesRoot) : joinPath(payload, servicesRoot);
  std::string tried = standardizedPath(candidate);
  if (!isWithin(candidate, servicesRoot)) return tried;
  if (!isFolder(candidate)) return tried;
  // A usable source must be a folder within the services root that holds
  // python/qel_tarrow_plugin_houdini.py.
  if (!fileExists(candidate / "python" / "qel_tarrow_plugin_houdini.py")) return tried;
  return std::nullopt;
}

void HoudiniPackageCore::writeJSONObject(const nlohmann::json& object, const fs::path& target,
                                         const FileOperations& operations) {
  // Package JSON escapes slashes, unlike the install record.
  writeJsonFile(operations, target, object, {.escapeSlashes = true, .finalLineFeed = true}, 0644);
}

bool HoudiniPackageCore::isRemovablePayloadCopy(const fs::path& folder, const fs::path& stateFolder) {
  // Both conditions must hold, so only a marked copy below <state>/payloads is ever treated as
  // removable.
  return isStrictlyInside(folder, stateFolder / "payloads") && fileExists(folder / kMarkerName);
}

std::optional<std::string> HoudiniPackageCore::copyPayload(const fs::path& sourceFolder, const fs::path& stateFolder,
                                                           const FileOperations& operations) {
  fs::path payloads = stateFolder / "payloads";
  fs::path copy = houdiniPayloadCopy(stateFolder);
  fs::path staging = payloads / "houdini.new";
  fs::path aside = payloads / "houdini.previous";

  // The payload is copied into houdini.new first, so the live copy stays untouched if copying
  // fails. A staging folder left over from an earlier run is removed before copying. copy_symlinks
  // copies links as links.
  try {
    posix::createPrivateFolders(payloads);
    if (itemExists(staging)) fs::remove_all(staging);
    fs::copy(sourceFolder, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  } catch (...) {
    std::string description = currentSystemDescription();
    // A partial staging folder is removed before the failure is reported.
    if (itemExists(staging)) removeItemQuietly(staging);
    return ioText(texts::houdiniCannotCopyTo, staging, description);
  }

  // The old copy is moved aside, not deleted, until the new one is in place: every
  // installed pointer names this folder, and a failed move must not leave them
  // pointing at nothing.
  try {
    // moveItem refuses to replace, so any leftover houdini.previous must go before the current
    // copy can be moved there.
    if (itemExists(aside)) fs::remove_all(aside);
    bool hadCopy = itemExists(copy);
    if (hadCopy) operations.moveItem(copy, aside);
    try {
      operations.moveItem(staging, copy);
    } catch (...) {
      if (hadCopy) {
        try {
          // The rollback puts the old copy back. A failure here is swallowed so that the original
          // error is the one reported.
          operations.moveItem(aside, copy);
        } catch (...) {
        }
      }
      throw;
    }
  } catch (...) {
    std::string description = currentSystemDescription();
    // On any failure in the swap, staging is cleared and the error names the copy location.
    if (itemExists(staging)) removeItemQuietly(staging);
    return ioText(texts::houdiniCannotReplaceCopy, copy, description);
  }
  // The old copy is deleted, quietly, only after the new one is in place.
  removeItemQuietly(aside);
  return std::nullopt;
}

HoudiniPackageOutcome HoudiniPackageCore::install(const fs::path& stateFolder, const fs::path& preferencesRoot,
                                                  const fs::path& servicesRoot, const std::string& payload,
                                                  const fs::path& sourceFolder,
                                                  const std::vector<std::string>& selection,
                                                  const std::optional<fs::path>& developmentExecutor,
                                                  const FileOperations& operations) {
  using Failure = HoudiniPackageOutcome::Failure;
  fs::path copy = houdiniPayloadCopy(stateFolder);
  fs::path recordFile = houdiniInstallRecordFile(stateFolder);
  // The recorded payload folder lets pointers to an older copy location still count as ours.
  auto record = readHoudiniInstallRecord(stateFolder);
  std::optional<std::string> recordedPayloadDir;
  if (record) recordedPayloadDir = record->payloadDir;

  std::vector<HoudiniVersionListing> listings;
  for (const auto& folder : scanHoudiniVersions(preferencesRoot)) {
    listings.push_back(listing(folder, copy, recordedPayloadDir, developmentExecutor));
  }
  // Fails before touching anything when there are no version folders or nothing is selected.
  if (listings.empty()) return HoudiniPackageOutcome::installFailed(Failure::noVersionDirectories);
  std::set<std::string> selected(selection.begin(), selection.end());
  if (selected.empty()) return HoudiniPackageOutcome::installFailed(Failure::noneSelected);

  std::vector<HoudiniVersionListing> targets;
  for (const auto& item : listings) {
    // A listing is selected by its version name or by its standardized pointer path. Its status
    // does not exclude it, so a selected unrecognized pointer is overwritten.
    if (selected.count(item.versionName) != 0 || selected.count(standardizedPath(item.pointerURL)) != 0) {
      targets.push_back(item);
    }
  }
  if (targets.empty()) {
    // When nothing matched and every version holds a pointer that is not ours, the failure reports
    // that instead of an empty selection.
    bool allUnrecognized = std::all_of(listings.begin(), listings.end(), [](const HoudiniVersionListing& item) {
      return item.status == HoudiniPointerStatus::unrecognized;
    });
    return HoudiniPackageOutcome::installFailed(allUnrecognized ? Failure::unrecognizedUnchecked
                                                                : Failure::noneSelected);
  }

  // The payload copy and its marker are in place before any pointer names them, and the record is
  // written last.
  if (auto failure = copyPayload(sourceFolder, stateFolder, operations)) {
    return HoudiniPackageOutcome::installFailed(Failure::io, *failure);
  }
  std::string installedAt = installTimeText();
  try {
    writePayloadMarker(copy / kMarkerName, sourceFolder, installedAt, operations);
  } catch (...) {
    return HoudiniPackageOutcome::installFailed(Failure::io,
                                                ioText(texts::houdiniCannotWriteMarker, copy, currentSystemDescription()));
  }

  std::vector<std::string> written;
  for (const auto& target : targets) {
    try {
      // The packages folder is created on demand. The first failing pointer ends the install,
      // leaving pointers already written in place and no new record.
      fs::create_directories(target.pointerURL.parent_path());
      writePackagePointer(target.pointerURL, copy, operations);
    } catch (...) {
      return HoudiniPackageOutcome::installFailed(
          Failure::io, ioText(texts::houdiniCannotWrite, target.pointerURL, currentSystemDescription()));
    }
    written.push_back(standardizedPath(target.pointerURL));
  }

  HoudiniInstallRecord newRecord;
  newRecord.schema = installRecordSchema;
  newRecord.serviceId = kServiceId;
  newRecord.installedAt = installedAt;
  newRecord.payloadDir = standardizedPath(copy);
  // packageFiles comes from a fresh scan rather than from written, so pointers from earlier
  // installs that are still ours stay recorded.
  newRecord.packageFiles = ownedPointerPaths(stateFolder, preferencesRoot, developmentExecutor);
  newRecord.source = {payload, standardizedPath(servicesRoot)};
  try {
    writeInstallRecord(newRecord, stateFolder, operations);
  } catch (...) {
    return HoudiniPackageOutcome::installFailed(
        Failure::io, ioText(texts::houdiniCannotWriteRecord, recordFile, currentSystemDescription()));
  }
  return HoudiniPackageOutcome::installSucceeded(written, standardizedPath(recordFile), standardizedPath(copy));
}

HoudiniPackageOutcome HoudiniPackageCore::uninstall(const fs::path& stateFolder, const fs::path& preferencesRoot,
                                                    const std::vector<std::string>& selection,
                                                    const std::optional<fs::path>& developmentExecutor,
                                                    const FileOperations& operations) {
  using Failure = HoudiniPackageOutcome::Failure;
  fs::path recordFile = houdiniInstallRecordFile(stateFolder);
  auto record = readHoudiniInstallRecord(stateFolder);
  // Uninstall works only from a record naming the houdini service; without one, nothing is
  // touched.
  if (!record || record->serviceId != kServiceId) return HoudiniPackageOutcome::uninstallFailed(Failure::noRecord);
  fs::path copy = houdiniPayloadCopy(stateFolder);
  std::set<std::string> selected(selection.begin(), selection.end());

  std::vector<std::string> removed;
  for (const auto& entry : record->packageFiles) {
    fs::path pointer = standardized(entry);
    // Each recorded path must still end in the pointer file name. For
    // ".../19.5/packages/qel-tarrow-plugin-houdini.json", the version name taken from two levels
    // up is "19.5".
    if (pointer.filename() != kPointerName) continue;
    std::string versionName = pointer.parent_path().parent_path().filename().string();
    // An entry is selected by its full path or its version name. It must then exist, lie within
    // the preferences root and pass isOwnPointer, or it is left alone.
    if (selected.count(pointer.string()) == 0 && selected.count(versionName) == 0) continue;
    if (!fileExists(pointer)) continue;
    if (!isWithin(pointer, preferencesRoot)) continue;
    if (!isOwnPointer(pointer, copy, record->payloadDir, developmentExecutor)) continue;
    try {
      fs::remove(pointer);
    } catch (...) {
      return HoudiniPackageOutcome::uninstallFailed(Failure::io,
                                                    ioText(texts::houdiniCannotDelete, pointer, currentSystemDescription()));
    }
    removed.push_back(pointer.string());
  }
  // Removing nothing, including when no selection matched, is reported as a failure.
  if (removed.empty()) return HoudiniPackageOutcome::uninstallFailed(Failure::noneRemovable);

  // If any owned pointers remain, the record is rewritten with only those and the payload copy
  // stays, since those pointers still name it.
  auto remaining = ownedPointerPaths(stateFolder, preferencesRoot, developmentExecutor);
  if (!remaining.empty()) {
    HoudiniInstallRecord kept = *record;
    kept.packageFiles = remaining;
    try {
      writeInstallRecord(kept, stateFolder, operations);
    } catch (...) {
      return HoudiniPackageOutcome::uninstallFailed(
          Failure::io, ioText(texts::houdiniCannotWriteRecord, recordFile, currentSystemDescription()));
    }
    return HoudiniPackageOutcome::uninstallSucceeded(removed);
  }

  fs::path payloadDir = fs::path(record->payloadDir);
  // Otherwise the recorded payload folder is deleted only if it is a marked copy inside the state
  // folder's payloads, and then the record file itself is removed.
  if (itemExists(payloadDir) && isRemovablePayloadCopy(payloadDir, stateFolder)) {
    try {
      fs::remove_all(payloadDir);
    } catch (...) {
      return HoudiniPackageOutcome::uninstallFailed(
          Failure::io, ioText(texts::houdiniCannotDelete, payloadDir, currentSystemDescription()));
    }
  }
  try {
    fs::remove(recordFile);
  } catch (...) {
    return HoudiniPackageOutcome::uninstallFailed(
        Failure::io, ioText(texts::houdiniCannotDelete, recordFile, currentSystemDescription()));
  }
  return HoudiniPackageOutcome::uninstallSucceeded(removed);
}

}  // namespace tarrow::manager
