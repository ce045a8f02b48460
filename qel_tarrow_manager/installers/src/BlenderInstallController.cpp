#include "tarrow/manager/installers/BlenderInstallController.h"

#include "ControllerSupport.h"
#include "tarrow/manager/installers/InstallerTexts.h"

namespace tarrow::manager {

namespace support = controller_support;

namespace {
bool isOurs(const BlenderVersionListing& listing) { return listing.status == BlenderInstallStatus::ours; }
}  // namespace

BlenderInstallController::BlenderInstallController(BlenderInstallWorks works, QObject* parent)
    : QObject(parent), works_(std::move(works)) {}

QStringList BlenderInstallController::selectedVersionList() const { return support::toStringList(selectedVersions_); }

int BlenderInstallController::installedCount() const { return support::countListings(listings_, isOurs); }

int BlenderInstallController::unrecognizedCount() const {
  return support::countListings(
      listings_, [](const auto& listing) { return listing.status == BlenderInstallStatus::unrecognized; });
}

int BlenderInstallController::installCount() const {
  return support::countListings(listings_,
                                [&](const auto& listing) { return selectedVersions_.count(listing.versionName) != 0; });
}

int BlenderInstallController::uninstallCount() const {
  return support::countListings(listings_, [&](const auto& listing) {
    return selectedVersions_.count(listing.versionName) != 0 && isOurs(listing);
  });
}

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

void BlenderInstallController::setSelected(const std::string& versionName, bool isOn) {
  if (isOn) {
    selectedVersions_.insert(versionName);
  } else {
    selectedVersions_.erase(versionName);
  }
  emit changed();
}

void BlenderInstallController::setResult(std::optional<QString> message, bool isWarning) {
  resultMessage_ = std::move(message);
  resultIsWarning_ = isWarning;
  emit changed();
}

void BlenderInstallController::install(std::optional<fs::path> servicesRoot, std::optional<std::string> payload,
                                       Done done) {
  if (!support::beginOperation(this, isBusy_, done)) return;
  if (!servicesRoot || !payload || payload->empty()) {
    return finish(BlenderInstallOutcome::failed(installer_texts::noBlenderPayload), std::move(done));
  }
  support::awaitOutcome<BlenderInstallOutcome>(
      this, works_.installWork(*servicesRoot, *payload, support::asList(selectedVersions_)),
      [] { return BlenderInstallOutcome::failed(installer_texts::blenderInstallFailed); },
      [this, done = std::move(done)](BlenderInstallOutcome outcome) { finish(outcome, done); });
}

void BlenderInstallController::uninstall(Done done) {
  if (!support::beginOperation(this, isBusy_, done)) return;
  support::awaitOutcome<BlenderInstallOutcome>(
      this, works_.uninstallWork(support::asList(selectedVersions_)),
      [] { return BlenderInstallOutcome::failed(installer_texts::blenderUninstallFailed); },
      [this, done = std::move(done)](BlenderInstallOutcome outcome) { finish(outcome, done); });
}

void BlenderInstallController::finish(const BlenderInstallOutcome& outcome, Done done) {
  resultMessage_ = QString::fromStdString(outcome.message());
  resultIsWarning_ = outcome.isFailed();
  emit changed();
  refresh([this, done = std::move(done)] {
    isBusy_ = false;
    emit changed();
    done();
  });
}

}  // namespace tarrow::manager
