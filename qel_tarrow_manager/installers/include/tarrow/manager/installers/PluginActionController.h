// The observable model behind the Houdini package installer: listings, selection with
// the overwrite confirmation, the recorded pointer paths of the last scan, busy state
// and result text. Three injected works reach the package core on background tasks;
// the controller awaits them on the event loop.
//
// A QObject of the main thread, used only there; every property is announced through
// `changed()`. Operations take an optional `done` (run at once when ignored, never if
// the controller is destroyed first).
#pragma once

#include "tarrow/manager/installers/HoudiniPackageCore.h"

#include "tarrow/manager/installers/InstallerControllerBase.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <set>

namespace tarrow::manager {

struct PluginActionWorks {
  std::function<QFuture<HoudiniScanResult>()> listWork;
  std::function<QFuture<HoudiniPackageOutcome>(fs::path servicesRoot, std::string payload,
                                               std::vector<std::string> versions)>
      installWork;
  std::function<QFuture<HoudiniPackageOutcome>(std::vector<std::string> versions)> uninstallWork;
};

class PluginActionController : public ConfirmingInstallerController {
  Q_OBJECT

 public:
  explicit PluginActionController(PluginActionWorks works, QObject* parent = nullptr);

  const std::vector<HoudiniVersionListing>& listings() const { return listings_; }
  const std::set<std::string>& recordedPointerPaths() const { return recordedPointerPaths_; }

  int installedCount() const override;
  int unrecognizedCount() const override;
  int installCount() const override;
  // Ticked own versions whose pointer the install record lists.
  int uninstallCount() const override;

  // "扫描到 N 个版本 · 已安装 N 个 · 未识别 N 个".
  static QString scanSummary(qint64 scanned, qint64 installed, qint64 unrecognized);

  void refresh(Done done = {});
  void resetSelection();
  void setSelected(const std::string& versionName, bool isOn);
  void dismissResult();

  void install(std::optional<fs::path> servicesRoot, std::optional<std::string> payload, Done done = {});
  void uninstall(Done done = {});

 private:
  void applyScan(HoudiniScanResult result);
  void finish(const QString& message, bool isWarning, Done done);
  void selectInstalled();

  PluginActionWorks works_;
  std::vector<HoudiniVersionListing> listings_;
  std::set<std::string> recordedPointerPaths_;
};

}  // namespace tarrow::manager
