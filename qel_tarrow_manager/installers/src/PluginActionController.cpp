/*
 * Controller for Houdini package pointers. It keeps the latest scan's listings, the set of pointer
 * paths held in the install record, and the user's selection. install and uninstall claim the busy
 * flag through beginOperation and run a work from works_. finish then publishes the message and
 * rescans before clearing the flag and calling done. refresh rescans without touching the busy
 * flag and reselects every version whose status is not unrecognized.
 */
#include "tarrow/manager/installers/PluginActionController.h"

#include "ControllerSupport.h"
#include "tarrow/manager/installers/InstallerTexts.h"
#include "tarrow/manager/installers/StandardizedPath.h"

namespace tarrow::manager {

namespace texts = installer_texts;

namespace support = controller_support;

namespace {
bool isOurs(const HoudiniVersionListing& listing) { return listing.status == HoudiniPointerStatus::ours; }
}  // namespace

PluginActionController::PluginActionController(PluginActionWorks works, QObject* parent)
    : ConfirmingInstallerController(parent), works_(std::move(works)) {}

int PluginActionController::installedCount() const {
  return support::countWithStatus(listings_, HoudiniPointerStatus::ours);
}

int PluginActionController::unrecognizedCount() const {
  return support::countWithStatus(listings_, HoudiniPointerStatus::unrecognized);
}

int PluginActionController::installCount() const { return support::countSelected(listings_, selectedVersions_); }

int PluginActionController::uninstallCount() const {
  // Counts selected versions that show as ours and whose standardized pointer path is in the
  // record; a pointer that shows as ours but is missing from the record is not counted.
  return support::countListings(listings_, [&](const auto& listing) {
    return selectedVersions_.count(listing.versionName) != 0 && isOurs(listing) &&
           recordedPointerPaths_.count(standardizedPath(listing.pointerURL)) != 0;
  });
}

QString PluginActionController::scanSummary(qint64 scanned, qint64 installed, qint64 unrecognized) {
  return QString::fromUtf8(texts::scanSummaryScanned) + QString::number(scanned) +
         QString::fromUtf8(texts::scanSummaryInstalled) + QString::number(installed) +
         QString::fromUtf8(texts::scanSummaryUnrecognized) + QString::number(unrecognized) +
         QString::fromUtf8(texts::scanSummaryEnd);
}

void PluginActionController::applyScan(HoudiniScanResult result) {
  listings_ = std::move(result.versions);
  // The set gives lookup by path for uninstallCount.
  recordedPointerPaths_ = std::set<std::string>(result.recordedPointerPaths.begin(), result.recordedPointerPaths.end());
}

void PluginActionController::refresh(Done done) {
  if (!done) done = [] {};
  // A future without a result is treated as an empty scan, which leaves no listings to select.
  awaitFuture<HoudiniScanResult>(this, works_.listWork(),
                                 [this, done = std::move(done)](std::optional<HoudiniScanResult> result) {
                                   applyScan(result.value_or(HoudiniScanResult{}));
                                   resetSelection();
                                   done();
                                 });
}

void PluginActionController::resetSelection() {
  support::selectWhere(selectedVersions_, listings_,
                       [](const auto& listing) { return listing.status != HoudiniPointerStatus::unrecognized; });
  pendingUnrecognized_.reset();
  emit changed();
}

void PluginActionController::selectInstalled() {
  support::selectWhere(selectedVersions_, listings_, isOurs);
  pendingUnrecognized_.reset();
  emit changed();
}

void PluginActionController::setSelected(const std::string& versionName, bool isOn) {
  // changed is emitted only when the helper returns true.
  if (support::toggleWithConfirmation(listings_, selectedVersions_, pendingUnrecognized_, versionName, isOn,
                                      HoudiniPointerStatus::unrecognized)) {
    emit changed();
  }
}

void PluginActionController::dismissResult() {
  publishResult(std::nullopt, false);
}

void PluginActionController::install(std::optional<fs::path> servicesRoot, std::optional<std::string> payload,
                                     Done done) {
  // When busy, beginOperation has already called done, so returning here is all that is left.
  if (!beginOperation(done)) return;
  std::vector<std::string> versions = selectedVersionNames();
  // A missing root or an empty payload ends as a warning without running the work; finish still
  // rescans and clears the busy flag.
  if (!servicesRoot) return finish(QString::fromUtf8(texts::noServicesRoot), true, std::move(done));
  if (!payload || payload->empty()) return finish(QString::fromUtf8(texts::noHoudiniPayload), true, std::move(done));
  awaitFuture<HoudiniPackageOutcome>(
      this, works_.installWork(*servicesRoot, *payload, std::move(versions)),
      [this, done = std::move(done)](std::optional<HoudiniPackageOutcome> outcome) mutable {
        // A future without an outcome reuses the missing-payload warning text.
        if (!outcome) {
          return finish(QString::fromUtf8(texts::noHoudiniPayload), true, std::move(done));
        }
        finish(QString::fromStdString(outcome->message()), outcome->isFailure(), std::move(done));
      });
}

void PluginActionController::uninstall(Done done) {
  if (!beginOperation(done)) return;
  awaitFuture<HoudiniPackageOutcome>(
      this, works_.uninstallWork(selectedVersionNames()),
      [this, done = std::move(done)](std::optional<HoudiniPackageOutcome> outcome) mutable {
        // Without an outcome, the none-removable text is published as a warning.
        if (!outcome) {
          return finish(QString::fromUtf8(texts::houdiniNoneRemovable), true, std::move(done));
        }
        finish(QString::fromStdString(outcome->message()), outcome->isFailure(), std::move(done));
      });
}

// The message is published before the rescan starts; busy is cleared and done is called only after
// the new listings and selection are in place.
void PluginActionController::finish(const QString& message, bool isWarning, Done done) {
  publishResult(message, isWarning);
  awaitFuture<HoudiniScanResult>(this, works_.listWork(),
                                 [this, done = std::move(done)](std::optional<HoudiniScanResult> result) {
                                   applyScan(result.value_or(HoudiniScanResult{}));
                                   // After an operation the selection is built from versions now
                                   // showing as ours, not from the rule refresh uses.
                                   selectInstalled();
                                   isBusy_ = false;
                                   emit changed();
                                   done();
                                 });
}

}  // namespace tarrow::manager
