/*
 * Drives the After Effects panel installer: it holds the version listings, the ticked versions and
 * the pending overwrite confirmation. Install and uninstall go through beginOperation and hand the
 * ticked names to injected works that return futures. Each outcome, or a fixed failed outcome used
 * as the fallback, goes to finish. finish publishes the result, then awaits a fresh listing,
 * resets the selection, clears the busy flag and runs `done`.
 */
#include "tarrow/manager/installers/AfterEffectsInstallController.h"

#include "ControllerSupport.h"
#include "tarrow/manager/installers/InstallerTexts.h"

namespace tarrow::manager {

namespace support = controller_support;

namespace {
bool isOurs(const AfterEffectsVersionListing& listing) { return listing.status == AfterEffectsInstallStatus::ours; }
}  // namespace

AfterEffectsInstallController::AfterEffectsInstallController(AfterEffectsInstallWorks works, QObject* parent)
    : ConfirmingInstallerController(parent), works_(std::move(works)) {}

int AfterEffectsInstallController::installedCount() const {
  return support::countWithStatus(listings_, AfterEffectsInstallStatus::ours);
}

int AfterEffectsInstallController::unrecognizedCount() const {
  return support::countWithStatus(listings_, AfterEffectsInstallStatus::unrecognized);
}

int AfterEffectsInstallController::installCount() const { return support::countSelected(listings_, selectedVersions_); }

// Counts ticked versions whose panel is recognized as ours; ticked unrecognized or absent ones are
// not counted.
int AfterEffectsInstallController::uninstallCount() const {
  return support::countListings(listings_, [&](const auto& listing) {
    return selectedVersions_.count(listing.versionName) != 0 && isOurs(listing);
  });
}

void AfterEffectsInstallController::setListings(std::vector<AfterEffectsVersionListing> listings) {
  listings_ = std::move(listings);
  emit changed();
}

void AfterEffectsInstallController::resetSelection() {
  // Ticks every listed version that is not unrecognized, so ours and non-installed versions start
  // ticked.
  support::selectWhere(selectedVersions_, listings_, [](const auto& listing) {
    return listing.status != AfterEffectsInstallStatus::unrecognized;
  });
  pendingUnrecognized_.reset();
  emit changed();
}

void AfterEffectsInstallController::setSelected(const std::string& versionName, bool isOn) {
  // `changed()` fires only when the toggle helper reports that something changed; the unrecognized
  // status is passed so that version can go through the pending confirmation.
  if (support::toggleWithConfirmation(listings_, selectedVersions_, pendingUnrecognized_, versionName, isOn,
                                      AfterEffectsInstallStatus::unrecognized)) {
    emit changed();
  }
}

void AfterEffectsInstallController::setResult(std::optional<QString> message, bool isWarning) {
  publishResult(std::move(message), isWarning);
}

void AfterEffectsInstallController::install(std::optional<fs::path> servicesRoot, std::optional<std::string> payload,
                                            Done done) {
  if (!beginOperation(done)) return;
  // Missing inputs still go through finish, so the warning is shown and the listing is refreshed
  // like after a real run.
  if (!servicesRoot || !payload || payload->empty()) {
    return finish(QString::fromUtf8(installer_texts::noAfterEffectsPayload), true, std::move(done));
  }
  support::awaitOutcome<AfterEffectsInstallOutcome>(
      this, works_.installWork(*servicesRoot, *payload, selectedVersionNames()),
      [] { return AfterEffectsInstallOutcome::failed(installer_texts::afterEffectsInstallFailed); },
      [this, done = std::move(done)](AfterEffectsInstallOutcome outcome) {
        // A failed outcome is shown in the warning tone; otherwise the outcome's message is shown
        // as a plain result.
        finish(QString::fromStdString(outcome.message()), outcome.isFailed(), done);
      });
}

void AfterEffectsInstallController::uninstall(Done done) {
  if (!beginOperation(done)) return;
  support::awaitOutcome<AfterEffectsInstallOutcome>(
      this, works_.uninstallWork(selectedVersionNames()),
      [] { return AfterEffectsInstallOutcome::failed(installer_texts::afterEffectsUninstallFailed); },
      [this, done = std::move(done)](AfterEffectsInstallOutcome outcome) {
        finish(QString::fromStdString(outcome.message()), outcome.isFailed(), done);
      });
}

void AfterEffectsInstallController::finish(const QString& message, bool isWarning, Done done) {
  // The result is visible while isBusy_ is still true; busy clears only after the fresh listing
  // arrives.
  publishResult(message, isWarning);
  awaitFuture<std::vector<AfterEffectsVersionListing>>(
      this, works_.listWork(),
      [this, done = std::move(done)](std::optional<std::vector<AfterEffectsVersionListing>> listings) {
        // A listing future without a value leaves the list empty.
        listings_ = listings.value_or(std::vector<AfterEffectsVersionListing>{});
        // resetSelection already emits `changed()`; the emit below announces the cleared busy flag
        // before `done` runs.
        resetSelection();
        isBusy_ = false;
        emit changed();
        done();
      });
}

}  // namespace tarrow::manager
