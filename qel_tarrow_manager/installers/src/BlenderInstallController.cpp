/*
 * Keeps the Blender listings from the list work and the selected version names, and derives the
 * counts shown to the user from them. Install and uninstall run their works through awaitOutcome,
 * then finish: the controller publishes the message, refreshes the listings, and only after that
 * clears the busy flag and calls done.
 */
#include "tarrow/manager/installers/BlenderInstallController.h"

#include "ControllerSupport.h"
#include "tarrow/manager/installers/InstallerTexts.h"

namespace tarrow::manager {

namespace support = controller_support;

namespace {
bool isOurs(const BlenderVersionListing& listing) { return listing.status == BlenderInstallStatus::ours; }
}  // namespace

BlenderInstallController::BlenderInstallController(BlenderInstallWorks works, QObject* parent)
    : InstallerControllerBase(parent), works_(std::move(works)) {}

int BlenderInstallController::installedCount() const {
  return support::countWithStatus(listings_, BlenderInstallStatus::ours);
}

int BlenderInstallController::unrecognizedCount() const {
  return support::countWithStatus(listings_, BlenderInstallStatus::unrecognized);
}

int BlenderInstallController::installCount() const { return support::countSelected(listings_, selectedVersions_); }

// Only selected versions whose add-on is ours count, since uninstall skips the others.
int BlenderInstallController::uninstallCount() const {
  return support::countListings(listings_, [&](const auto& listing) {
    return selectedVersions_.count(listing.versionName) != 0 && isOurs(listing);
  });
}

// A missing callback becomes a no-op. A work that produced nothing leaves an empty list. Each
// refresh resets the selection to every version that is not unrecognized, which discards earlier
// ticks.
void BlenderInstallController::refresh(Done done) {
  if (!done) done = [] {};
  awaitFuture<std::vector<BlenderVersionListing>>(
      this, works_.listWork(), [this, done = std::move(done)](std::optional<std::vector<BlenderVersionListing>> listings) {
        listings_ = listings.value_or(std::vector<BlenderVersionListing>{});
        support::selectWhere(selectedVersions_, listings_, [](const auto& listing) {
          return listing.status != BlenderInstallStatus::unrecognized;
        });
        emit changed();
        done();
      });
}

// No listing check is made here, so a name that is not listed can be selected; countSelected
// ignores such names.
void BlenderInstallController::setSelected(const std::string& versionName, bool isOn) {
  if (isOn) {
    selectedVersions_.insert(versionName);
  } else {
    selectedVersions_.erase(versionName);
  }
  emit changed();
}

void BlenderInstallController::setResult(std::optional<QString> message, bool isWarning) {
  publishResult(std::move(message), isWarning);
}

void BlenderInstallController::install(std::optional<fs::path> servicesRoot, std::optional<std::string> payload,
                                       Done done) {
  if (!beginOperation(done)) return;
  // A missing services root or an empty payload still goes through finish, so the refresh and the
  // busy reset happen as usual.
  if (!servicesRoot || !payload || payload->empty()) {
    return finish(BlenderInstallOutcome::failed(installer_texts::noBlenderPayload), std::move(done));
  }
  // If the work produces no outcome, the fallback failure is reported instead.
  support::awaitOutcome<BlenderInstallOutcome>(
      this, works_.installWork(*servicesRoot, *payload, selectedVersionNames()),
      [] { return BlenderInstallOutcome::failed(installer_texts::blenderInstallFailed); },
      [this, done = std::move(done)](BlenderInstallOutcome outcome) { finish(outcome, done); });
}

void BlenderInstallController::uninstall(Done done) {
  if (!beginOperation(done)) return;
  support::awaitOutcome<BlenderInstallOutcome>(
      this, works_.uninstallWork(selectedVersionNames()),
      [] { return BlenderInstallOutcome::failed(installer_texts::blenderUninstallFailed); },
      [this, done = std::move(done)](BlenderInstallOutcome outcome) { finish(outcome, done); });
}

// The message is published before the refresh. isBusy_ is cleared and done is called only after
// the new listings arrive.
void BlenderInstallController::finish(const BlenderInstallOutcome& outcome, Done done) {
  publishResult(QString::fromStdString(outcome.message()), outcome.isFailed());
  refresh([this, done = std::move(done)] {
    isBusy_ = false;
    emit changed();
    done();
  });
}

}  // namespace tarrow::manager
