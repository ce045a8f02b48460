#include "tarrow/manager/installers/AfterEffectsInstallController.h"

#include "ControllerSupport.h"
#include "tarrow/manager/installers/InstallerTexts.h"

namespace tarrow::manager {

namespace support = controller_support;

namespace {
bool isOurs(const AfterEffectsVersionListing& listing) { return listing.status == AfterEffectsInstallStatus::ours; }
}  // namespace

AfterEffectsInstallController::AfterEffectsInstallController(AfterEffectsInstallWorks works, QObject* parent)
    : QObject(parent), works_(std::move(works)) {}

QStringList AfterEffectsInstallController::selectedVersionList() const {
  return support::toStringList(selectedVersions_);
}

int AfterEffectsInstallController::installedCount() const { return support::countListings(listings_, isOurs); }

int AfterEffectsInstallController::unrecognizedCount() const {
  return support::countListings(
      listings_, [](const auto& listing) { return listing.status == AfterEffectsInstallStatus::unrecognized; });
}

int AfterEffectsInstallController::installCount() const {
  return support::countListings(listings_,
                                [&](const auto& listing) { return selectedVersions_.count(listing.versionName) != 0; });
}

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
  support::selectWhere(selectedVersions_, listings_, [](const auto& listing) {
    return listing.status != AfterEffectsInstallStatus::unrecognized;
  });
  pendingUnrecognized_.reset();
  emit changed();
}

void AfterEffectsInstallController::setSelected(const std::string& versionName, bool isOn) {
  if (support::toggleWithConfirmation(listings_, selectedVersions_, pendingUnrecognized_, versionName, isOn,
                                      AfterEffectsInstallStatus::unrecognized)) {
    emit changed();
  }
}

void AfterEffectsInstallController::confirmOverwrite() {
  support::confirmPending(selectedVersions_, pendingUnrecognized_);
  emit changed();
}

void AfterEffectsInstallController::setPendingUnrecognized(std::optional<QString> name) {
  pendingUnrecognized_ = std::move(name);
  emit changed();
}

void AfterEffectsInstallController::setResult(std::optional<QString> message, bool isWarning) {
  resultMessage_ = std::move(message);
  resultIsWarning_ = isWarning;
  emit changed();
}

void AfterEffectsInstallController::install(std::optional<fs::path> servicesRoot, std::optional<std::string> payload,
                                            Done done) {
  if (!support::beginOperation(this, isBusy_, done)) return;
  if (!servicesRoot || !payload || payload->empty()) {
    return finish(QString::fromUtf8(installer_texts::noAfterEffectsPayload), true, std::move(done));
  }
  support::awaitOutcome<AfterEffectsInstallOutcome>(
      this, works_.installWork(*servicesRoot, *payload, support::asList(selectedVersions_)),
      [] { return AfterEffectsInstallOutcome::failed(installer_texts::afterEffectsInstallFailed); },
      [this, done = std::move(done)](AfterEffectsInstallOutcome outcome) {
        finish(QString::fromStdString(outcome.message()), outcome.isFailed(), done);
      });
}

void AfterEffectsInstallController::uninstall(Done done) {
  if (!support::beginOperation(this, isBusy_, done)) return;
  support::awaitOutcome<AfterEffectsInstallOutcome>(
      this, works_.uninstallWork(support::asList(selectedVersions_)),
      [] { return AfterEffectsInstallOutcome::failed(installer_texts::afterEffectsUninstallFailed); },
      [this, done = std::move(done)](AfterEffectsInstallOutcome outcome) {
        finish(QString::fromStdString(outcome.message()), outcome.isFailed(), done);
      });
}

void AfterEffectsInstallController::finish(const QString& message, bool isWarning, Done done) {
  resultMessage_ = message;
  resultIsWarning_ = isWarning;
  emit changed();
  awaitFuture<std::vector<AfterEffectsVersionListing>>(
      this, works_.listWork(),
      [this, done = std::move(done)](std::optional<std::vector<AfterEffectsVersionListing>> listings) {
        listings_ = listings.value_or(std::vector<AfterEffectsVersionListing>{});
        resetSelection();
        isBusy_ = false;
        emit changed();
        done();
      });
}

}  // namespace tarrow::manager
