#include "tarrow/manager/installers/BlenderInstallController.h"

#include "AwaitFuture.h"
#include "tarrow/manager/installers/InstallerTexts.h"

#include <algorithm>

namespace tarrow::manager {

namespace {
BlenderInstallController::Done orNothing(BlenderInstallController::Done done) {
  return done ? std::move(done) : [] {};
}
}  // namespace

BlenderInstallController::BlenderInstallController(BlenderInstallWorks works, QObject* parent)
    : QObject(parent), works_(std::move(works)) {}

QStringList BlenderInstallController::selectedVersionList() const {
  QStringList list;
  for (const auto& name : selectedVersions_) list << QString::fromStdString(name);
  return list;
}

int BlenderInstallController::installedCount() const {
  return static_cast<int>(std::count_if(listings_.begin(), listings_.end(),
                                        [](const auto& listing) { return listing.status == BlenderInstallStatus::ours; }));
}

int BlenderInstallController::unrecognizedCount() const {
  return static_cast<int>(std::count_if(listings_.begin(), listings_.end(), [](const auto& listing) {
    return listing.status == BlenderInstallStatus::unrecognized;
  }));
}

int BlenderInstallController::installCount() const {
  return static_cast<int>(std::count_if(listings_.begin(), listings_.end(), [&](const auto& listing) {
    return selectedVersions_.count(listing.versionName) != 0;
  }));
}

int BlenderInstallController::uninstallCount() const {
  return static_cast<int>(std::count_if(listings_.begin(), listings_.end(), [&](const auto& listing) {
    return selectedVersions_.count(listing.versionName) != 0 && listing.status == BlenderInstallStatus::ours;
  }));
}

void BlenderInstallController::refresh(Done done) {
  done = orNothing(std::move(done));
  awaitFuture<std::vector<BlenderVersionListing>>(
      this, works_.listWork(), [this, done = std::move(done)](std::optional<std::vector<BlenderVersionListing>> listings) {
        listings_ = listings.value_or(std::vector<BlenderVersionListing>{});
        selectedVersions_.clear();
        for (const auto& listing : listings_) {
          if (listing.status != BlenderInstallStatus::unrecognized) selectedVersions_.insert(listing.versionName);
        }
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
  done = orNothing(std::move(done));
  if (isBusy_) return done();
  isBusy_ = true;
  emit changed();
  if (!servicesRoot || !payload || payload->empty()) {
    return finish(BlenderInstallOutcome::failed(installer_texts::noBlenderPayload), std::move(done));
  }
  std::vector<std::string> versions(selectedVersions_.begin(), selectedVersions_.end());
  awaitFuture<BlenderInstallOutcome>(this, works_.installWork(*servicesRoot, *payload, std::move(versions)),
                                     [this, done = std::move(done)](std::optional<BlenderInstallOutcome> outcome) mutable {
                                       finish(outcome.value_or(BlenderInstallOutcome::failed(
                                                  installer_texts::blenderInstallFailed)),
                                              std::move(done));
                                     });
}

void BlenderInstallController::uninstall(Done done) {
  done = orNothing(std::move(done));
  if (isBusy_) return done();
  isBusy_ = true;
  emit changed();
  std::vector<std::string> versions(selectedVersions_.begin(), selectedVersions_.end());
  awaitFuture<BlenderInstallOutcome>(this, works_.uninstallWork(std::move(versions)),
                                     [this, done = std::move(done)](std::optional<BlenderInstallOutcome> outcome) mutable {
                                       finish(outcome.value_or(BlenderInstallOutcome::failed(
                                                  installer_texts::blenderUninstallFailed)),
                                              std::move(done));
                                     });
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
