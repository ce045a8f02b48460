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

#include "tarrow/manager/installers/InstallerControllerBase.h"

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

class AfterEffectsInstallController : public ConfirmingInstallerController {
  Q_OBJECT

 public:
  explicit AfterEffectsInstallController(AfterEffectsInstallWorks works, QObject* parent = nullptr);

  const AfterEffectsInstallWorks& works() const { return works_; }
  const std::vector<AfterEffectsVersionListing>& listings() const { return listings_; }

  int installedCount() const override;
  int unrecognizedCount() const override;
  int installCount() const override;
  int uninstallCount() const override;

  // The views rescan themselves: they await listWork, assign the listings and reset
  // the selection.
  void setListings(std::vector<AfterEffectsVersionListing> listings);
  void resetSelection();
  void setSelected(const std::string& versionName, bool isOn);
  // Dismissing the result notice.
  void setResult(std::optional<QString> message, bool isWarning);

  void install(std::optional<fs::path> servicesRoot, std::optional<std::string> payload, Done done = {});
  void uninstall(Done done = {});

 private:
  void finish(const QString& message, bool isWarning, Done done);

  AfterEffectsInstallWorks works_;
  std::vector<AfterEffectsVersionListing> listings_;
};

}  // namespace tarrow::manager
