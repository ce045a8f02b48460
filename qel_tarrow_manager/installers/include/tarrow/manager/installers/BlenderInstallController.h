// The observable model behind the Blender add-on installer: listings, selection, busy
// state and result text. Three injected works do the file work on background tasks;
// the controller awaits them on the event loop.
//
// A QObject of the main thread, used only there; every property is announced through
// `changed()`. Operations take an optional `done` (run at once when ignored, never if
// the controller is destroyed first).
#pragma once

#include "tarrow/manager/installers/BlenderAddonInstaller.h"

#include "tarrow/manager/installers/InstallerControllerBase.h"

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

class BlenderInstallController : public InstallerControllerBase {
  Q_OBJECT

 public:
  explicit BlenderInstallController(BlenderInstallWorks works, QObject* parent = nullptr);

  const std::vector<BlenderVersionListing>& listings() const { return listings_; }

  int installedCount() const override;
  int unrecognizedCount() const override;
  int installCount() const override;
  int uninstallCount() const override;

  // New listings from listWork; the selection becomes every empty and own version.
  void refresh(Done done = {});
  // No check and no confirmation: the installer refuses unrecognized versions itself.
  void setSelected(const std::string& versionName, bool isOn);
  // Dismissing the result notice.
  void setResult(std::optional<QString> message, bool isWarning);

  void install(std::optional<fs::path> servicesRoot, std::optional<std::string> payload, Done done = {});
  void uninstall(Done done = {});

 private:
  void finish(const BlenderInstallOutcome& outcome, Done done);

  BlenderInstallWorks works_;
  std::vector<BlenderVersionListing> listings_;
};

}  // namespace tarrow::manager
