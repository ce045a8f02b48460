#include "tarrow/manager/installers/AfterEffectsInstallController.h"

#include "AwaitFuture.h"
#include "tarrow/manager/installers/InstallerTexts.h"

#include <algorithm>

namespace tarrow::manager {

namespace {
AfterEffectsInstallController::Done orNothing(AfterEffectsInstallController::Done done) {
  return done ? std::move(done) : [] {};
}
}  // namespace

AfterEffectsInstallController::AfterEffectsInstallController(AfterEffectsInstallWorks works, QObject* parent)
    : QObject(parent), works_(std::move(works)) {}

QStringList AfterEffectsInstallController::selectedVersionList() const {
  QStringList list;
  for (const auto& name : selectedVersions_) list << QString::fromStdString(name);
  return list;
}

int AfterEffectsInstallController::installedCount() const {
  return static_cast<int>(std::count_if(listings_.begin(), listings_.end(), [](const auto& listing) {
    return listing.status == AfterEffectsInstallStatus::ours;
  }));
}

int AfterEffectsInstallController::unrecognizedCount() const {
  return static_cast<int>(std::count_if(listings_.begin(), listings_.end(), [](const auto& listing) {
    return listing.status == AfterEffectsInstallStatus::unrecognized;
  }));
}

int AfterEffectsInstallController::installCount() const {
  return static_cast<int>(std::count_if(listings_.begin(), listings_.end(), [&](const auto& listing) {
    return selectedVersions_.count(listing.versionName) != 0;
  }));
}

int AfterEffectsInstallController::uninstallCount() const {
  return static_cast<int>(std::count_if(listings_.begin(), listings_.end(), [&](const auto& listing) {
    return selectedVersions_.count(listing.versionName) != 0 && listing.status == AfterEffectsInstallStatus::ours;
  }));
}

void AfterEffectsInstallController::setListings(std::vector<AfterEffectsVersionListing> listings) {
  listings_ = std::move(listings);
  emit changed();
}

void AfterEffectsInstallController::resetSelection() {
  selectedVersions_.clear();
  for (const auto& listing : listings_) {
    if (listing.status != AfterEffectsInstallStatus::unrecognized) selectedVersions_.insert(listing.versionName);
  }
  pendingUnrecognized_.reset();
  emit changed();
}

void AfterEffectsInstallController::setSelected(const std::string& versionName, bool isOn) {
  auto listing = std::find_if(listings_.begin(), listings_.end(),
                              [&](const auto& item) { return item.versionName == versionName; });
  if (listing == listings_.end()) return;
  QString name = QString::fromStdString(versionName);
  if (!isOn) {
    selectedVersions_.erase(versionName);
    if (pendingUnrecognized_ == name) pendingUnrecognized_.reset();
  } else if (listing->status == AfterEffectsInstallStatus::unrecognized && selectedVersions_.count(versionName) == 0) {
    pendingUnrecognized_ = name;
  } else {
    selectedVersions_.insert(versionName);
  }
  emit changed();
}

void AfterEffectsInstallController::confirmOverwrite() {
  if (pendingUnrecognized_) selectedVersions_.insert(pendingUnrecognized_->toStdString());
  pendingUnrecognized_.reset();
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
  done = orNothing(std::move(done));
  if (isBusy_) return done();
  isBusy_ = true;
  emit changed();
  if (!servicesRoot || !payload || payload->empty()) {
    return finish(QString::fromUtf8(installer_texts::noAfterEffectsPayload), true, std::move(done));
  }
  std::vector<std::string> versions(selectedVersions_.begin(), selectedVersions_.end());
  awaitFuture<AfterEffectsInstallOutcome>(
      this, works_.installWork(*servicesRoot, *payload, std::move(versions)),
      [this, done = std::move(done)](std::optional<AfterEffectsInstallOutcome> outcome) mutable {
        if (!outcome) outcome = AfterEffectsInstallOutcome::failed(installer_texts::afterEffectsInstallFailed);
        finish(QString::fromStdString(outcome->message()), outcome->isFailed(), std::move(done));
      });
}

void AfterEffectsInstallController::uninstall(Done done) {
  done = orNothing(std::move(done));
  if (isBusy_) return done();
  isBusy_ = true;
  emit changed();
  std::vector<std::string> versions(selectedVersions_.begin(), selectedVersions_.end());
  awaitFuture<AfterEffectsInstallOutcome>(
      this, works_.uninstallWork(std::move(versions)),
      [this, done = std::move(done)](std::optional<AfterEffectsInstallOutcome> outcome) mutable {
        if (!outcome) outcome = AfterEffectsInstallOutcome::failed(installer_texts::afterEffectsUninstallFailed);
        finish(QString::fromStdString(outcome->message()), outcome->isFailed(), std::move(done));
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
