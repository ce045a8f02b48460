/*
 * Finds Blender version folders in the user's Blender support folder, classifies the add-on folder
 * in each, and installs or removes the add-on while keeping an install record of add-on paths. An
 * add-on counts as ours only if its __init__.py carries one of two marker texts and the record
 * lists its path. Install handles one version at a time. It copies the payload into a staging
 * folder beside the add-ons, moves any existing add-on into that staging folder, moves the fresh
 * copy into place and rewrites the record. If a step fails, it tries to put the previous add-on
 * back. Uninstall deletes only add-ons classified as ours, then rewrites the record or deletes it.
 */
#include "tarrow/manager/installers/BlenderAddonInstaller.h"

#include "InstallerSupport.h"
#include "JsonFiles.h"
#include "tarrow/manager/installers/InstallerTexts.h"
#include "tarrow/manager/installers/NaturalOrder.h"
#include "tarrow/manager/installers/StandardizedPath.h"
#include "tarrow/posix/AtomicFile.h"
#include "tarrow/text/Text.h"

#include <algorithm>

namespace tarrow::manager {

namespace texts = installer_texts;

namespace {

constexpr const char* kServiceId = "blender";
constexpr const char* kAddonFolder = "qel_tarrow_blender";

// Accepts digits, one dot, digits: "4.1" passes. "4.1.2" fails because the second part holds a
// dot, and ".1", "4." and "4" fail on the position checks.
bool isVersionName(const std::string& name) {
  size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) return false;
  auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string_view view(name);
  return digits(view.substr(0, dot)) && digits(view.substr(dot + 1));
}

std::set<std::string> recordedPaths(const std::optional<BlenderInstallRecord>& record) {
  return record ? standardizedPathSet(record->paths) : std::set<std::string>{};
}

}  // namespace

const char* rawValue(BlenderInstallStatus status) {
  switch (status) {
    case BlenderInstallStatus::empty: return "empty";
    case BlenderInstallStatus::ours: return "ours";
    case BlenderInstallStatus::unrecognized: return "unrecognized";
  }
  return "unrecognized";
}

std::string BlenderInstallOutcome::message() const {
  switch (kind) {
    case Kind::installed: return texts::blenderInstalledBefore + joinVersions(versions) + texts::blenderInstalledAfter;
    case Kind::uninstalled:
      return texts::blenderUninstalledBefore + joinVersions(versions) + texts::blenderUninstalledAfter;
    case Kind::failed: return failure;
  }
  return failure;
}

fs::path blenderInstallRecordURL(const fs::path& home) {
  return home / "Library" / "Application Support" / "qel-tarrow" / "blender" / "install-record.json";
}

// Unlike the After Effects reader, this one uses the keys "serviceID" and "paths", and it also
// rejects a record whose schema or service ID differs from the expected values.
std::optional<BlenderInstallRecord> readBlenderInstallRecord(const fs::path& recordURL) {
  auto json = readJsonFile(recordURL);
  if (!json || !json->is_object()) return std::nullopt;
  const auto& object = *json;
  for (const char* key : {"schema", "serviceID", "installedAt"}) {
    if (!object.contains(key) || !object[key].is_string()) return std::nullopt;
  }
  if (!object.contains("paths") || !object["paths"].is_array()) return std::nullopt;
  BlenderInstallRecord record;
  record.schema = object["schema"].get<std::string>();
  record.serviceID = object["serviceID"].get<std::string>();
  record.installedAt = object["installedAt"].get<std::string>();
  for (const auto& entry : object["paths"]) {
    if (!entry.is_string()) return std::nullopt;
    record.paths.push_back(entry.get<std::string>());
  }
  if (record.schema != installRecordSchema || record.serviceID != kServiceId) return std::nullopt;
  return record;
}

// Creates the record's private folder itself, and writes with no final line feed, mode 0600,
// through the given operations.
void writeBlenderInstallRecord(const BlenderInstallRecord& record, const fs::path& recordURL,
                               const FileOperations& operations) {
  posix::createPrivateFolders(recordURL.parent_path());
  nlohmann::json json = {{"installedAt", record.installedAt},
                         {"paths", record.paths},
                         {"schema", record.schema},
                         {"serviceID", record.serviceID}};
  writeJsonFile(operations, recordURL, json, {.escapeSlashes = false, .finalLineFeed = false}, 0600);
}

// Keeps the first occurrence of each path in its original text, comparing paths in standardized
// form, so reinstalling a version does not grow the record.
std::vector<std::string> uniqueRecordedPaths(const std::vector<std::string>& paths) {
  std::set<std::string> seen;
  std::vector<std::string> unique;
  for (const auto& path : paths) {
    if (seen.insert(standardizedPath(path)).second) unique.push_back(path);
  }
  return unique;
}

// Checks run in this order. A symlink is unrecognized even if its target is ours. A missing item
// is empty, and a non-folder is unrecognized. An __init__.py that is unreadable, not UTF-8, or
// lacks both marker texts is unrecognized. Only then does the record decide between ours and
// unrecognized.
BlenderInstallStatus classifyBlenderAddon(const fs::path& addonURL, const std::set<std::string>& recordedPaths) {
  std::error_code error;
  fs::file_status own = fs::symlink_status(addonURL, error);
  // If the symlink status cannot be read, the error is ignored and the remaining checks decide.
  if (!error && fs::is_symlink(own)) return BlenderInstallStatus::unrecognized;
  if (!fileExists(addonURL)) return BlenderInstallStatus::empty;
  if (!isFolder(addonURL)) return BlenderInstallStatus::unrecognized;
  auto text = readWholeFile(addonURL / "__init__.py");
  if (!text || !tarrow::text::isValidUtf8(*text)) return BlenderInstallStatus::unrecognized;
  if (text->find("qel-agent") == std::string::npos && text->find("Tarrow for Blender") == std::string::npos) {
    return BlenderInstallStatus::unrecognized;
  }
  return recordedPaths.count(standardizedPath(addonURL)) != 0 ? BlenderInstallStatus::ours
                                                              : BlenderInstallStatus::unrecognized;
}

// Only folders named like "4.1" are listed; a missing Blender folder gives an empty list.
std::vector<BlenderVersionListing> scanBlenderVersions(const fs::path& home, const fs::path& recordURL) {
  auto entries = listFolder(home / "Library" / "Application Support" / "Blender", false);
  if (!entries) return {};
  std::set<std::string> recorded = recordedPaths(readBlenderInstallRecord(recordURL));
  std::vector<BlenderVersionListing> listings;
  for (const auto& entry : *entries) {
    std::string name = entry.filename().string();
    if (!isVersionName(name) || !isFolder(entry)) continue;
    BlenderVersionListing listing;
    listing.versionName = name;
    // The addons folder need not exist yet; install creates it.
    listing.addonsURL = entry / "scripts" / "addons";
    listing.addonURL = listing.addonsURL / kAddonFolder;
    listing.status = classifyBlenderAddon(listing.addonURL, recorded);
    listings.push_back(std::move(listing));
  }
  std::stable_sort(listings.begin(), listings.end(), [](const auto& a, const auto& b) {
    return localizedStandardLess(a.versionName, b.versionName);
  });
  return listings;
}

BlenderInstallOutcome installBlenderAddon(const fs::path& servicesRoot, const std::string& payload,
                                          const std::vector<std::string>& selected, const fs::path& home,
                                          const fs::path& recordURL, const FileOperations& operations) {
  // The payload is joined piece by piece and must stay inside the services root.
  auto payloadFolder = payloadFolderWithin(servicesRoot, payload);
  fs::path shownFolder = payloadFolder ? *payloadFolder : appendComponents(servicesRoot, payload);
  // Every payload file must be present. The message shows the payload folder rather than the
  // missing file.
  for (const auto& name : blenderPayloadFiles()) {
    if (!payloadFolder || !fileExists(*payloadFolder / name)) {
      return BlenderInstallOutcome::failed(texts::blenderPayloadMissing + shownFolder.string());
    }
  }

  auto chosen = chosenListings(scanBlenderVersions(home, recordURL), selected);
  if (chosen.empty()) return BlenderInstallOutcome::failed(texts::selectBlenderToInstall);
  // One unrecognized version among the chosen blocks the whole install before any version is
  // changed.
  for (const auto& listing : chosen) {
    if (listing.status == BlenderInstallStatus::unrecognized) {
      return BlenderInstallOutcome::failed(texts::blenderUnrecognized + listing.addonURL.string());
    }
  }

  auto record = readBlenderInstallRecord(recordURL);
  // Entries build up across the loop, so the record written after each version also lists the
  // versions installed before it.
  std::vector<std::string> entries = record ? record->paths : std::vector<std::string>{};

  auto failed = [] { return BlenderInstallOutcome::failed(texts::blenderInstallFailed + describeCurrentException()); };

  // Versions are handled one after another. A failure returns at once, leaving earlier versions
  // installed and recorded.
  for (const auto& listing : chosen) {
    fs::path staging;
    try {
      fs::create_directories(listing.addonsURL);
      // The staging folder is a hidden, uniquely named folder inside the same addons folder, so
      // every later move stays within it.
      staging = listing.addonsURL / (".tarrow-" + tarrow::text::makeUuid());
      fs::create_directories(staging);
    } catch (...) {
      return failed();
    }
    fs::path fresh = staging / kAddonFolder;
    fs::path previous = staging / "previous";
    try {
      // Symlinks in the payload are copied as links, not followed.
      fs::copy(*payloadFolder, fresh, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      // The existing add-on is moved into staging only after the copy succeeds. If the copy fails,
      // the original is still in place, and removing staging discards only the partial copy.
      if (itemExists(listing.addonURL)) operations.moveItem(listing.addonURL, previous);
    } catch (...) {
      auto outcome = failed();
      removeItemQuietly(staging);
      return outcome;
    }
    try {
      operations.moveItem(fresh, listing.addonURL);
      entries.push_back(standardizedPath(listing.addonURL));
      writeBlenderInstallRecord({installRecordSchema, kServiceId, installTimeText(), uniqueRecordedPaths(entries)},
                                recordURL, operations);
    } catch (...) {
      // Rollback: the new add-on is removed, then the previous one is moved back if it had been
      // set aside.
      auto outcome = failed();
      removeItemQuietly(listing.addonURL);
      if (itemExists(previous)) {
        try {
          operations.moveItem(previous, listing.addonURL);
        } catch (...) {
          // The previous copy could not go back: the staging folder is now the only
          // place that still holds the user's add-on, so it stays where it is.
          return failed();
        }
      }
      removeItemQuietly(staging);
      return outcome;
    }
    // On success, staging is deleted, and with it the previous add-on it holds.
    removeItemQuietly(staging);
  }

  std::vector<std::string> names;
  for (const auto& listing : chosen) names.push_back(listing.versionName);
  return BlenderInstallOutcome::installed(names);
}

BlenderInstallOutcome uninstallBlenderAddon(const std::vector<std::string>& selected, const fs::path& home,
                                            const fs::path& recordURL, const FileOperations& operations) {
  auto record = readBlenderInstallRecord(recordURL);
  // Any valid Blender record is accepted; which paths may be removed is decided by each listing's
  // status.
  if (!record) return BlenderInstallOutcome::failed(texts::noBlenderRecord);
  auto chosen = chosenListings(scanBlenderVersions(home, recordURL), selected);
  if (chosen.empty()) return BlenderInstallOutcome::failed(texts::selectBlenderToUninstall);

  std::vector<std::string> remaining = record->paths;
  std::vector<std::string> removed;
  for (const auto& listing : chosen) {
    // Only versions classified as ours whose add-on still exists are removed; the rest are skipped
    // silently.
    if (listing.status != BlenderInstallStatus::ours || !itemExists(listing.addonURL)) continue;
    std::string path = standardizedPath(listing.addonURL);
    std::erase_if(remaining, [&](const std::string& entry) { return standardizedPath(entry) == path; });
    try {
      fs::remove_all(listing.addonURL);
    } catch (...) {
      return BlenderInstallOutcome::failed(texts::blenderUninstallFailed + describeCurrentException());
    }
    removed.push_back(listing.versionName);
  }
  if (removed.empty()) return BlenderInstallOutcome::failed(texts::nothingBlenderToUninstall);

  try {
    if (!remaining.empty()) {
      writeBlenderInstallRecord({record->schema, record->serviceID, record->installedAt, remaining}, recordURL,
                                operations);
    } else {
      // With no entries left, the record file is deleted. This call throws on failure, which the
      // catch turns into a failed outcome.
      fs::remove(recordURL);
    }
  } catch (...) {
    return BlenderInstallOutcome::failed(texts::blenderUninstallFailed + describeCurrentException());
  }
  return BlenderInstallOutcome::uninstalled(removed);
}

}  // namespace tarrow::manager
