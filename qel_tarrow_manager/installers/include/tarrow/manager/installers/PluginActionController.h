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

class PluginActionController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList selectedVersions READ selectedVersionList NOTIFY changed)
  Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)
  Q_PROPERTY(std::optional<QString> resultMessage READ resultMessage NOTIFY changed)
  Q_PROPERTY(bool resultIsWarning READ resultIsWarning NOTIFY changed)
  Q_PROPERTY(std::optional<QString> pendingUnrecognized READ pendingUnrecognized WRITE setPendingUnrecognized NOTIFY changed)
  Q_PROPERTY(int installedCount READ installedCount NOTIFY changed)
  Q_PROPERTY(int unrecognizedCount READ unrecognizedCount NOTIFY changed)
  Q_PROPERTY(int installCount READ installCount NOTIFY changed)
  Q_PROPERTY(int uninstallCount READ uninstallCount NOTIFY changed)

 public:
  using Done = std::function<void()>;

  explicit PluginActionController(PluginActionWorks works, QObject* parent = nullptr);

  const std::vector<HoudiniVersionListing>& listings() const { return listings_; }
  const std::set<std::string>& selectedVersions() const { return selectedVersions_; }
  QStringList selectedVersionList() const;
  bool isBusy() const { return isBusy_; }
  const std::optional<QString>& resultMessage() const { return resultMessage_; }
  bool resultIsWarning() const { return resultIsWarning_; }
  const std::optional<QString>& pendingUnrecognized() const { return pendingUnrecognized_; }
  const std::set<std::string>& recordedPointerPaths() const { return recordedPointerPaths_; }

  int installedCount() const;
  int unrecognizedCount() const;
  int installCount() const;
  // Ticked own versions whose pointer the install record lists.
  int uninstallCount() const;

  // "扫描到 N 个版本 · 已安装 N 个 · 未识别 N 个".
  static QString scanSummary(qint64 scanned, qint64 installed, qint64 unrecognized);

  void refresh(Done done = {});
  void resetSelection();
  void setSelected(const std::string& versionName, bool isOn);
  void confirmOverwrite();
  // Closing the confirmation without confirming sets none.
  void setPendingUnrecognized(std::optional<QString> name);
  void dismissResult();

  void install(std::optional<fs::path> servicesRoot, std::optional<std::string> payload, Done done = {});
  void uninstall(Done done = {});

 signals:
  void changed();

 private:
  void applyScan(HoudiniScanResult result);
  void finish(const QString& message, bool isWarning, Done done);
  void selectInstalled();

  PluginActionWorks works_;
  std::vector<HoudiniVersionListing> listings_;
  std::set<std::string> selectedVersions_;
  bool isBusy_ = false;
  std::optional<QString> resultMessage_;
  bool resultIsWarning_ = false;
  std::optional<QString> pendingUnrecognized_;
  std::set<std::string> recordedPointerPaths_;
};

}  // namespace tarrow::manager
