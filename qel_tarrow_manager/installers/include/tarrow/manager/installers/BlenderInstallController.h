// The observable model behind the Blender add-on installer: listings, selection, busy
// state and result text. Three injected works do the file work on background tasks;
// the controller awaits them on the event loop.
//
// A QObject of the main thread, used only there; every property is announced through
// `changed()`. Operations take an optional `done` (run at once when ignored, never if
// the controller is destroyed first).
#pragma once

#include "tarrow/manager/installers/BlenderAddonInstaller.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <set>

namespace tarrow::manager {

struct BlenderInstallWorks {
  std::function<QFuture<std::vector<BlenderVersionListing>>()> listWork;
  std::function<QFuture<BlenderInstallOutcome>(fs::path servicesRoot, std::string payload,
                                               std::vector<std::string> versions)>
      installWork;
  std::function<QFuture<BlenderInstallOutcome>(std::vector<std::string> versions)> uninstallWork;
};

class BlenderInstallController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList selectedVersions READ selectedVersionList NOTIFY changed)
  Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)
  Q_PROPERTY(std::optional<QString> resultMessage READ resultMessage NOTIFY changed)
  Q_PROPERTY(bool resultIsWarning READ resultIsWarning NOTIFY changed)
  Q_PROPERTY(int installedCount READ installedCount NOTIFY changed)
  Q_PROPERTY(int unrecognizedCount READ unrecognizedCount NOTIFY changed)
  Q_PROPERTY(int installCount READ installCount NOTIFY changed)
  Q_PROPERTY(int uninstallCount READ uninstallCount NOTIFY changed)

 public:
  using Done = std::function<void()>;

  explicit BlenderInstallController(BlenderInstallWorks works, QObject* parent = nullptr);

  const std::vector<BlenderVersionListing>& listings() const { return listings_; }
  const std::set<std::string>& selectedVersions() const { return selectedVersions_; }
  QStringList selectedVersionList() const;
  bool isBusy() const { return isBusy_; }
  const std::optional<QString>& resultMessage() const { return resultMessage_; }
  bool resultIsWarning() const { return resultIsWarning_; }

  int installedCount() const;
  int unrecognizedCount() const;
  int installCount() const;
  int uninstallCount() const;

  // New listings from listWork; the selection becomes every empty and own version.
  void refresh(Done done = {});
  // No check and no confirmation: the installer refuses unrecognized versions itself.
  void setSelected(const std::string& versionName, bool isOn);
  // Dismissing the result notice.
  void setResult(std::optional<QString> message, bool isWarning);

  void install(std::optional<fs::path> servicesRoot, std::optional<std::string> payload, Done done = {});
  void uninstall(Done done = {});

 signals:
  void changed();

 private:
  void finish(const BlenderInstallOutcome& outcome, Done done);

  BlenderInstallWorks works_;
  std::vector<BlenderVersionListing> listings_;
  std::set<std::string> selectedVersions_;
  bool isBusy_ = false;
  std::optional<QString> resultMessage_;
  bool resultIsWarning_ = false;
};

}  // namespace tarrow::manager
