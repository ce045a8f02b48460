// The observable model behind the After Effects panel installer: listings, selection
// with the overwrite confirmation for unrecognized versions, busy state and the
// result text. Its file work lives in three injected works that run on background
// tasks; the controller awaits them on the event loop, so the main thread stays free.
//
// A QObject of the main thread, used only there. Every property is announced through
// `changed()`. Operations take an optional `done` that runs when they have finished
// (at once when they are ignored; never if the controller is destroyed first).
#pragma once

#include "tarrow/manager/installers/AfterEffectsPanelInstaller.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <set>

namespace tarrow::manager {

struct AfterEffectsInstallWorks {
  std::function<QFuture<std::vector<AfterEffectsVersionListing>>()> listWork;
  std::function<QFuture<AfterEffectsInstallOutcome>(fs::path servicesRoot, std::string payload,
                                                    std::vector<std::string> versions)>
      installWork;
  std::function<QFuture<AfterEffectsInstallOutcome>(std::vector<std::string> versions)> uninstallWork;
};

class AfterEffectsInstallController : public QObject {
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

  explicit AfterEffectsInstallController(AfterEffectsInstallWorks works, QObject* parent = nullptr);

  const AfterEffectsInstallWorks& works() const { return works_; }
  const std::vector<AfterEffectsVersionListing>& listings() const { return listings_; }
  const std::set<std::string>& selectedVersions() const { return selectedVersions_; }
  QStringList selectedVersionList() const;
  bool isBusy() const { return isBusy_; }
  const std::optional<QString>& resultMessage() const { return resultMessage_; }
  bool resultIsWarning() const { return resultIsWarning_; }
  const std::optional<QString>& pendingUnrecognized() const { return pendingUnrecognized_; }

  int installedCount() const;
  int unrecognizedCount() const;
  int installCount() const;
  int uninstallCount() const;

  // The views rescan themselves: they await listWork, assign the listings and reset
  // the selection.
  void setListings(std::vector<AfterEffectsVersionListing> listings);
  void resetSelection();
  void setSelected(const std::string& versionName, bool isOn);
  void confirmOverwrite();
  // Cancelling the confirmation sets none; the selection stays.
  void setPendingUnrecognized(std::optional<QString> name);
  // Dismissing the result notice.
  void setResult(std::optional<QString> message, bool isWarning);

  void install(std::optional<fs::path> servicesRoot, std::optional<std::string> payload, Done done = {});
  void uninstall(Done done = {});

 signals:
  void changed();

 private:
  void finish(const QString& message, bool isWarning, Done done);

  AfterEffectsInstallWorks works_;
  std::vector<AfterEffectsVersionListing> listings_;
  std::set<std::string> selectedVersions_;
  bool isBusy_ = false;
  std::optional<QString> resultMessage_;
  bool resultIsWarning_ = false;
  std::optional<QString> pendingUnrecognized_;
};

}  // namespace tarrow::manager
