// What the installer controllers have in common: the selection, the busy flag that
// keeps one install or uninstall at a time, the result text with its tone, the four
// counts the panes show and the single `changed()` announcement. The After Effects and
// Houdini controllers add the overwrite confirmation for unrecognized versions.
//
// QObjects of the main thread, used only there.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarrow::manager {

class InstallerControllerBase : public QObject {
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

  const std::set<std::string>& selectedVersions() const { return selectedVersions_; }
  QStringList selectedVersionList() const;
  bool isBusy() const { return isBusy_; }
  const std::optional<QString>& resultMessage() const { return resultMessage_; }
  bool resultIsWarning() const { return resultIsWarning_; }

  virtual int installedCount() const = 0;
  virtual int unrecognizedCount() const = 0;
  virtual int installCount() const = 0;
  virtual int uninstallCount() const = 0;

 signals:
  void changed();

 protected:
  explicit InstallerControllerBase(QObject* parent) : QObject(parent) {}

  // Starts an install or uninstall unless one is under way: an ignored call changes
  // nothing and runs `done` at once. `done` is never empty afterwards.
  bool beginOperation(Done& done);
  void publishResult(std::optional<QString> message, bool isWarning);
  std::vector<std::string> selectedVersionNames() const { return {selectedVersions_.begin(), selectedVersions_.end()}; }

  std::set<std::string> selectedVersions_;
  bool isBusy_ = false;
  std::optional<QString> resultMessage_;
  bool resultIsWarning_ = false;
};

class ConfirmingInstallerController : public InstallerControllerBase {
  Q_OBJECT
  Q_PROPERTY(std::optional<QString> pendingUnrecognized READ pendingUnrecognized WRITE setPendingUnrecognized NOTIFY changed)

 public:
  const std::optional<QString>& pendingUnrecognized() const { return pendingUnrecognized_; }
  // The user confirmed overwriting the pending version: it joins the selection.
  void confirmOverwrite();
  // Closing the confirmation without confirming sets none; the selection stays.
  void setPendingUnrecognized(std::optional<QString> name);

 protected:
  using InstallerControllerBase::InstallerControllerBase;

  std::optional<QString> pendingUnrecognized_;
};

}  // namespace tarrow::manager
