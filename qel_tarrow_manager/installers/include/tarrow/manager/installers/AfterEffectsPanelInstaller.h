// Finds the After Effects installations, classifies the panel files in each "ScriptUI
// Panels" folder, installs the qel-agent panel into chosen versions, removes it again,
// and keeps the install record that tells this manager's panel files from anybody
// else's. Plain synchronous functions, run on a background task by the controller;
// nothing is locked (the controller runs one install or uninstall at a time).
#pragma once

#include "tarrow/manager/installers/AfterEffectsFileAccess.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarrow::manager {

namespace fs = std::filesystem;

enum class AfterEffectsInstallStatus { empty, ours, unrecognized };
const char* rawValue(AfterEffectsInstallStatus status);

struct AfterEffectsVersionListing {
  std::string versionName;
  fs::path scriptUIPanelsURL;
  AfterEffectsInstallStatus status = AfterEffectsInstallStatus::empty;
  bool operator==(const AfterEffectsVersionListing&) const = default;
};

struct AfterEffectsInstallOutcome {
  enum class Kind { installed, uninstalled, failed };
  Kind kind = Kind::failed;
  std::vector<std::string> versions;  // installed or uninstalled
  std::string failure;                // the message of a failed outcome

  static AfterEffectsInstallOutcome installed(std::vector<std::string> versions) {
    return {Kind::installed, std::move(versions), {}};
  }
  static AfterEffectsInstallOutcome uninstalled(std::vector<std::string> versions) {
    return {Kind::uninstalled, std::move(versions), {}};
  }
  static AfterEffectsInstallOutcome failed(std::string message) { return {Kind::failed, {}, std::move(message)}; }

  bool isFailed() const { return kind == Kind::failed; }
  std::string message() const;
  bool operator==(const AfterEffectsInstallOutcome&) const = default;
};

struct AfterEffectsInstallRecord {
  std::string schema;
  std::string serviceId;
  std::string installedAt;
  std::vector<std::string> files;
  bool operator==(const AfterEffectsInstallRecord&) const = default;
};

inline const std::vector<std::string>& currentPanelFiles() {
  static const std::vector<std::string> names{"qel-agent.jsx", "qel-agent.jsxinc"};
  return names;
}
inline const std::vector<std::string>& legacyPanelFiles() {
  static const std::vector<std::string> names{"qel-aftereffects.jsx", "qel-aftereffects.jsxinc"};
  return names;
}

// home + Library/Application Support/qel-tarrow/aftereffects[/install-record.json].
fs::path afterEffectsSupportFolder(const fs::path& home);
fs::path afterEffectsInstallRecordURL(const fs::path& home);
// The installation roots, in search order: `applications` ("/Applications") and the
// home folder's "Applications".
std::vector<fs::path> afterEffectsRoots(const fs::path& applications, const fs::path& home);

std::vector<AfterEffectsVersionListing> scanAfterEffectsVersions(const std::vector<fs::path>& roots,
                                                                 const fs::path& recordURL);
AfterEffectsInstallStatus afterEffectsPanelStatus(const fs::path& panelFolder,
                                                  const std::set<std::string>& recordedPaths);
AfterEffectsInstallOutcome installAfterEffectsPanel(const fs::path& servicesRoot, const std::string& payload,
                                                    const std::vector<std::string>& selected,
                                                    const std::vector<fs::path>& roots, const fs::path& recordURL,
                                                    const AfterEffectsFileAccess::Environment& access);
AfterEffectsInstallOutcome uninstallAfterEffectsPanel(const std::vector<std::string>& selected,
                                                      const std::vector<fs::path>& roots, const fs::path& recordURL,
                                                      const AfterEffectsFileAccess::Environment& access);

std::optional<AfterEffectsInstallRecord> readAfterEffectsInstallRecord(const fs::path& recordURL);
// Throws std::system_error.
void writeAfterEffectsInstallRecord(const AfterEffectsInstallRecord& record, const fs::path& recordURL);

}  // namespace tarrow::manager
