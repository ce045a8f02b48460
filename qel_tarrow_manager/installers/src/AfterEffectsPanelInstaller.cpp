/*
 * Finds After Effects installations under application folders, classifies the ScriptUI Panels
 * folder of each against an install record, and installs or removes the panel files while keeping
 * that record current. Both install and uninstall scan again, which rereads the record at the
 * given URL, and then pick listings by the selected version names. Install checks that the payload
 * stays inside the services root and holds every current panel file. It then writes those files
 * and removes recorded legacy ones through AfterEffectsFileAccess, and rewrites the record so it
 * merges the old entries with the written paths. Uninstall removes only recorded panel files that
 * sit directly in a chosen panels folder, and deletes the record once no entry remains.
 */
#include "tarrow/manager/installers/AfterEffectsPanelInstaller.h"

#include "InstallerSupport.h"
#include "JsonFiles.h"
#include "tarrow/manager/installers/FileOperations.h"
#include "tarrow/manager/installers/InstallerTexts.h"
#include "tarrow/manager/installers/NaturalOrder.h"
#include "tarrow/manager/installers/StandardizedPath.h"
#include "tarrow/posix/AtomicFile.h"

#include <algorithm>

namespace tarrow::manager {

namespace texts = installer_texts;

namespace {

// Written into every record that install produces; uninstall refuses a record whose serviceId
// differs.
constexpr const char* kServiceId = "aftereffects";
// The folder name must start with this exact text, case included. The rest is the version name, so
// "Adobe After Effects 24.1" gives "24.1".
constexpr const char* kInstallationPrefix = "Adobe After Effects ";

// With no record the set is empty, so any panel file found counts as unrecorded and the folder
// cannot be classified as ours.
std::set<std::string> recordedPaths(const std::optional<AfterEffectsInstallRecord>& record) {
  return record ? standardizedPathSet(record->files) : std::set<std::string>{};
}

// Used by uninstall so that only entries named like a current or legacy panel file are ever
// removed, whatever else the record lists.
bool isPanelFileName(const std::string& name) {
  const auto& current = currentPanelFiles();
  const auto& legacy = legacyPanelFiles();
  return std::find(current.begin(), current.end(), name) != current.end() ||
         std::find(legacy.begin(), legacy.end(), name) != legacy.end();
}

}  // namespace

// The final return covers values outside the three enumerators.
const char* rawValue(AfterEffectsInstallStatus status) {
  switch (status) {
    case AfterEffectsInstallStatus::empty: return "empty";
    case AfterEffectsInstallStatus::ours: return "ours";
    case AfterEffectsInstallStatus::unrecognized: return "unrecognized";
  }
  return "unrecognized";
}

// A failed outcome, or a kind outside the switch, shows only its failure text.
std::string AfterEffectsInstallOutcome::message() const {
  switch (kind) {
    case Kind::installed:
      return texts::afterEffectsInstalledBefore + joinVersions(versions) + texts::afterEffectsInstalledAfter;
    case Kind::uninstalled:
      return texts::afterEffectsUninstalledBefore + joinVersions(versions) + texts::afterEffectsUninstalledAfter;
    case Kind::failed: return failure;
  }
  return failure;
}

fs::path afterEffectsSupportFolder(const fs::path& home) {
  return home / "Library" / "Application Support" / "qel-tarrow" / "aftereffects";
}

fs::path afterEffectsInstallRecordURL(const fs::path& home) {
  return afterEffectsSupportFolder(home) / "install-record.json";
}

// Order matters: scanning skips a version already found, so the applications folder wins over the
// home Applications folder when both hold the same version.
std::vector<fs::path> afterEffectsRoots(const fs::path& applications, const fs::path& home) {
  return {applications, home / "Applications"};
}

// The whole record is rejected as absent if any of schema, serviceId or installedAt is missing or
// not a string, if files is not an array, or if any file entry is not a string. The stored schema
// and serviceId values are not checked here.
std::optional<AfterEffectsInstallRecord> readAfterEffectsInstallRecord(const fs::path& recordURL) {
  auto json = readJsonFile(recordURL);
  if (!json || !json->is_object()) return std::nullopt;
  const auto& object = *json;
  for (const char* key : {"schema", "serviceId", "installedAt"}) {
    if (!object.contains(key) || !object[key].is_string()) return std::nullopt;
  }
  if (!object.contains("files") || !object["files"].is_array()) return std::nullopt;
  AfterEffectsInstallRecord record;
  record.schema = object["schema"].get<std::string>();
  record.serviceId = object["serviceId"].get<std::string>();
  record.installedAt = object["installedAt"].get<std::string>();
  for (const auto& entry : object["files"]) {
    if (!entry.is_string()) return std::nullopt;
    record.files.push_back(entry.get<std::string>());
  }
  return record;
}

// Keys are written in alphabetical order, with unescaped slashes, a final line feed and mode 0600.
// The parent folder is not created here; install creates it before it calls this.
void writeAfterEffectsInstallRecord(const AfterEffectsInstallRecord& record, const fs::path& recordURL) {
  nlohmann::json json = {{"files", record.files},
                         {"installedAt", record.installedAt},
                         {"schema", record.schema},
                         {"serviceId", record.serviceId}};
  writeJsonFile(FileOperations::standard(), recordURL, json, {.escapeSlashes = false, .finalLineFeed = true}, 0600);
}

// The result is empty when no current or legacy panel file exists. It is ours only when every
// present file is recorded and at least one of the two name lists is fully present; otherwise it
// is unrecognized. For example, with current names {a, b} and only a present and recorded, neither
// list is complete, so the result is unrecognized.
AfterEffectsInstallStatus afterEffectsPanelStatus(const fs::path& panelFolder,
                                                  const std::set<std::string>& recordedPaths) {
  std::vector<std::string> present;
  for (const auto* names : {&currentPanelFiles(), &legacyPanelFiles()}) {
    for (const auto& name : *names) {
      if (fileExists(panelFolder / name)) present.push_back(name);
    }
  }
  if (present.empty()) return AfterEffectsInstallStatus::empty;
  bool allRecorded = std::all_of(present.begin(), present.end(), [&](const std::string& name) {
    return recordedPaths.count(standardizedPath(panelFolder / name)) != 0;
  });
  auto complete = [&](const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
      return std::find(present.begin(), present.end(), name) != present.end();
    });
  };
  if (allRecorded && (complete(currentPanelFiles()) || complete(legacyPanelFiles()))) {
    return AfterEffectsInstallStatus::ours;
  }
  return AfterEffectsInstallStatus::unrecognized;
}

std::vector<AfterEffectsVersionListing> scanAfterEffectsVersions(const std::vector<fs::path>& roots,
                                                                 const fs::path& recordURL) {
  std::set<std::string> recorded = recordedPaths(readAfterEffectsInstallRecord(recordURL));
  std::set<std::string> listed;
  std::vector<AfterEffectsVersionListing> listings;
  const std::string prefix = kInstallationPrefix;
  for (const auto& root : roots) {
    auto entries = listFolder(root, false);
    if (!entries) continue;
    // Sorting each root's entries by file name keeps the scan order independent of the order the
    // folder lists them in.
    std::sort(entries->begin(), entries->end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const auto& entry : *entries) {
      std::string name = entry.filename().string();
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      std::string version = name.substr(prefix.size());
      // An empty suffix is skipped, and so is a version already listed from an earlier root.
      if (version.empty() || listed.count(version) != 0) continue;
      // The folder must hold an application bundle named after itself, such as "Adobe After
      // Effects 24.1/Adobe After Effects 24.1.app".
      if (!isFolder(entry / (name + ".app"))) continue;
      // Standardized so it can be compared with the standardized record entries. The folder need
      // not exist: a missing one yields empty status here, and install rejects it later.
      fs::path panels = standardized(entry / "Scripts" / "ScriptUI Panels");
      listings.push_back({version, panels, afterEffectsPanelStatus(panels, recorded)});
      listed.insert(version);
    }
  }
  // Natural order, so "9" comes before "10". The stable sort keeps root order for equal names.
  std::stable_sort(listings.begin(), listings.end(), [](const auto& a, const auto& b) {
    return localizedStandardLess(a.versionName, b.versionName);
  });
  return listings;
}

AfterEffectsInstallOutcome installAfterEffectsPanel(const fs::path& servicesRoot, const std::string& payload,
                                                    const std::vector<std::string>& selected,
                                                    const std::vector<fs::path>& roots, const fs::path& recordURL,
                                                    const AfterEffectsFileAccess::Environment& access) {
  // The payload is joined piece by piece and must stay inside the services root: an
  // absolute or climbing payload path never reaches files elsewhere.
  auto payloadFolder = payloadFolderWithin(servicesRoot, payload);
  // Used only to show a path in the message when the payload cannot be resolved inside the
  // services root.
  fs::path shownFolder = payloadFolder ? *payloadFolder : appendComponents(servicesRoot, payload);
  // Every current panel file must exist in the payload; legacy names are not needed.
  for (const auto& name : currentPanelFiles()) {
    if (!payloadFolder || !fileExists(*payloadFolder / name)) {
      return AfterEffectsInstallOutcome::failed(texts::panelPayloadMissing + (shownFolder / name).string());
    }
  }

  auto listings = scanAfterEffectsVersions(roots, recordURL);
  if (listings.empty()) return AfterEffectsInstallOutcome::failed(texts::noAfterEffectsVersions);
  if (selected.empty()) return AfterEffectsInstallOutcome::failed(texts::selectAfterEffectsToInstall);
  // Selected names that match no scanned listing leave nothing chosen and give the same message as
  // an empty selection.
  auto chosen = chosenListings(listings, selected);
  if (chosen.empty()) return AfterEffectsInstallOutcome::failed(texts::selectAfterEffectsToInstall);
  // Every chosen panels folder is checked before anything is written, so a missing folder fails
  // with no partial changes.
  for (const auto& listing : chosen) {
    if (!isFolder(listing.scriptUIPanelsURL)) {
      return AfterEffectsInstallOutcome::failed(texts::panelsFolderMissingBefore + listing.versionName +
                                                texts::panelsFolderMissingAfter + listing.scriptUIPanelsURL.string());
    }
  }

  auto record = readAfterEffectsInstallRecord(recordURL);
  std::set<std::string> recorded = recordedPaths(record);
  // Original entry text is kept so that entries which are not rewritten go back into the record
  // unchanged.
  std::vector<std::string> oldEntries = record ? record->files : std::vector<std::string>{};

  // A legacy file is removed only if the record lists it and it still exists. Unrecorded legacy
  // files are left alone.
  std::vector<fs::path> removals;
  for (const auto& listing : chosen) {
    for (const auto& name : legacyPanelFiles()) {
      fs::path file = listing.scriptUIPanelsURL / name;
      if (recorded.count(standardizedPath(file)) != 0 && itemExists(file)) removals.push_back(file);
    }
  }

  try {
    std::vector<AfterEffectsFileAccess::Write> writes;
    for (const auto& listing : chosen) {
      for (const auto& name : currentPanelFiles()) {
        // Every payload file is read into memory before any change is made, so a read failure
        // throws before a single destination is touched.
        writes.push_back({readWholeFileOrThrow(*payloadFolder / name), listing.scriptUIPanelsURL / name});
      }
    }
    // The record's folder is created before the panel changes, so a failure here stops the install
    // with no panel file changed.
    posix::createPrivateFolders(recordURL.parent_path());
    AfterEffectsFileAccess::applyPanelFileChanges(writes, removals, access);

    // The new record lists the old entries, minus any path just written or removed, followed by
    // the written paths. Duplicates are dropped by exact text. For example, old [X/legacy, Y/a]
    // with X chosen and current files a and b gives [Y/a, X/a, X/b].
    std::vector<std::string> written;
    for (const auto& write : writes) written.push_back(standardizedPath(write.destination));
    std::set<std::string> removed;
    for (const auto& removal : removals) removed.insert(standardizedPath(removal));
    std::set<std::string> writtenSet(written.begin(), written.end());

    std::vector<std::string> files;
    std::set<std::string> seen;
    auto add = [&](const std::string& text) {
      if (seen.insert(text).second) files.push_back(text);
    };
    for (const auto& entry : oldEntries) {
      std::string path = standardizedPath(entry);
      // Matching uses standardized paths, but a kept entry retains its original spelling.
      if (writtenSet.count(path) == 0 && removed.count(path) == 0) add(entry);
    }
    for (const auto& path : written) add(path);
    // installedAt is refreshed on every install, even when old entries are kept.
    writeAfterEffectsInstallRecord({installRecordSchema, kServiceId, installTimeText(), files}, recordURL);
  } catch (...) {
    return AfterEffectsInstallOutcome::failed(texts::afterEffectsInstallFailed + describeCurrentException());
  }

  std::vector<std::string> names;
  for (const auto& listing : chosen) names.push_back(listing.versionName);
  return AfterEffectsInstallOutcome::installed(names);
}

AfterEffectsInstallOutcome uninstallAfterEffectsPanel(const std::vector<std::string>& selected,
                                                      const std::vector<fs::path>& roots, const fs::path& recordURL,
                                                      const AfterEffectsFileAccess::Environment& access) {
  auto record = readAfterEffectsInstallRecord(recordURL);
  // A missing or unreadable record, or one for another service, means there is nothing this code
  // may remove.
  if (!record || record->serviceId != kServiceId) return AfterEffectsInstallOutcome::failed(texts::noAfterEffectsRecord);
  if (selected.empty()) return AfterEffectsInstallOutcome::failed(texts::selectAfterEffectsToUninstall);
  // Chosen from a fresh scan, so selected versions that are no longer installed drop out.
  auto chosen = chosenListings(scanAfterEffectsVersions(roots, recordURL), selected);

  std::vector<fs::path> removals;
  for (const auto& entry : record->files) {
    fs::path file = standardized(entry);
    if (!isPanelFileName(file.filename().string())) continue;
    std::string folder = standardizedPath(file.parent_path());
    // The entry's parent must equal a chosen panels folder exactly; files in subfolders do not
    // match.
    bool inChosen = std::any_of(chosen.begin(), chosen.end(), [&](const AfterEffectsVersionListing& listing) {
      return standardizedPath(listing.scriptUIPanelsURL) == folder;
    });
    // An entry whose file is already gone is skipped and therefore stays in the record, since only
    // actual removals are dropped from it.
    if (!inChosen || !itemExists(file)) continue;
    removals.push_back(file);
  }
  if (removals.empty()) return AfterEffectsInstallOutcome::failed(texts::nothingAfterEffectsToUninstall);

  try {
    // Removal only, with no writes.
    AfterEffectsFileAccess::applyPanelFileChanges({}, removals, access);
    std::set<std::string> removed;
    for (const auto& removal : removals) removed.insert(standardizedPath(removal));
    std::vector<std::string> remaining;
    for (const auto& entry : record->files) {
      if (removed.count(standardizedPath(entry)) == 0) remaining.push_back(entry);
    }
    // Remaining entries keep the original schema, serviceId and installedAt.
    if (!remaining.empty()) {
      writeAfterEffectsInstallRecord({record->schema, record->serviceId, record->installedAt, remaining}, recordURL);
    } else {
      std::error_code ignored;
      // The error is ignored, so a record that cannot be deleted stays on disk, and the uninstall
      // still reports success.
      fs::remove(recordURL, ignored);
    }
  } catch (...) {
    return AfterEffectsInstallOutcome::failed(texts::afterEffectsUninstallFailed + describeCurrentException());
  }

  std::vector<std::string> names;
  for (const auto& listing : chosen) {
    std::string folder = standardizedPath(listing.scriptUIPanelsURL);
    bool touched = std::any_of(removals.begin(), removals.end(), [&](const fs::path& removal) {
      std::string path = standardizedPath(removal);
      // The trailing "/" stops a folder such as ".../Panels" from matching ".../Panels2". A
      // version is reported only if something under its folder was removed.
      return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
    });
    if (touched) names.push_back(listing.versionName);
  }
  return AfterEffectsInstallOutcome::uninstalled(names);
}

}  // namespace tarrow::manager
