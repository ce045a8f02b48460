#include "tarrow/manager/installers/PluginActionController.h"

#include "AwaitFuture.h"
#include "tarrow/manager/installers/InstallerTexts.h"
#include "tarrow/manager/installers/StandardizedPath.h"

#include <algorithm>

namespace tarrow::manager {

namespace texts = installer_texts;

namespace {
PluginActionController::Done orNothing(PluginActionController::Done done) { return done ? std::move(done) : [] {}; }
}  // namespace

PluginActionController::PluginActionController(PluginActionWorks works, QObject* parent)
    : QObject(parent), works_(std::move(works)) {}

QStringList PluginActionController::selectedVersionList() const {
  QStringList list;
  for (const auto& name : selectedVersions_) list << QString::fromStdString(name);
  return list;
}

int PluginActionController::installedCount() const {
  return static_cast<int>(std::count_if(listings_.begin(), listings_.end(),
                                        [](const auto& listing) { return listing.status == HoudiniPointerStatus::ours; }));
}

int PluginActionController::unrecognizedCount() const {
  return static_cast<int>(std::count_if(listings_.begin(), listings_.end(), [](const auto& listing) {
    return listing.status == HoudiniPointerStatus::unrecognized;
  }));
}

int PluginActionController::installCount() const {
  return static_cast<int>(std::count_if(listings_.begin(), listings_.end(), [&](const auto& listing) {
    return selectedVersions_.count(listing.versionName) != 0;
  }));
}

int PluginActionController::uninstallCount() const {
  return static_cast<int>(std::count_if(listings_.begin(), listings_.end(), [&](const auto& listing) {
    return selectedVersions_.count(listing.versionName) != 0 && listing.status == HoudiniPointerStatus::ours &&
           recordedPointerPaths_.count(standardizedPath(listing.pointerURL)) != 0;
  }));
}

QString PluginActionController::scanSummary(qint64 scanned, qint64 installed, qint64 unrecognized) {
  return QString::fromUtf8(texts::scanSummaryScanned) + QString::number(scanned) +
         QString::fromUtf8(texts::scanSummaryInstalled) + QString::number(installed) +
         QString::fromUtf8(texts::scanSummaryUnrecognized) + QString::number(unrecognized) +
         QString::fromUtf8(texts::scanSummaryEnd);
}

void PluginActionController::applyScan(HoudiniScanResult result) {
  listings_ = std::move(result.versions);
  recordedPointerPaths_ = std::set<std::string>(result.recordedPointerPaths.begin(), result.recordedPointerPaths.end());
}

void PluginActionController::refresh(Done done) {
  done = orNothing(std::move(done));
  awaitFuture<HoudiniScanResult>(this, works_.listWork(),
                                 [this, done = std::move(done)](std::optional<HoudiniScanResult> result) {
                                   applyScan(result.value_or(HoudiniScanResult{}));
                                   resetSelection();
                                   done();
                                 });
}

void PluginActionController::resetSelection() {
  selectedVersions_.clear();
  for (const auto& listing : listings_) {
    if (listing.status != HoudiniPointerStatus::unrecognized) selectedVersions_.insert(listing.versionName);
  }
  pendingUnrecognized_.reset();
  emit changed();
}

void PluginActionController::selectInstalled() {
  selectedVersions_.clear();
  for (const auto& listing : listings_) {
    if (listing.status == HoudiniPointerStatus::ours) selectedVersions_.insert(listing.versionName);
  }
  pendingUnrecognized_.reset();
  emit changed();
}

void PluginActionController::setSelected(const std::string& versionName, bool isOn) {
  auto listing = std::find_if(listings_.begin(), listings_.end(),
                              [&](const auto& item) { return item.versionName == versionName; });
  if (listing == listings_.end()) return;
  QString name = QString::fromStdString(versionName);
  if (!isOn) {
    selectedVersions_.erase(versionName);
    if (pendingUnrecognized_ == name) pendingUnrecognized_.reset();
  } else if (listing->status == HoudiniPointerStatus::unrecognized && selectedVersions_.count(versionName) == 0) {
    pendingUnrecognized_ = name;
  } else {
    selectedVersions_.insert(versionName);
  }
  emit changed();
}

void PluginActionController::confirmOverwrite() {
  if (pendingUnrecognized_) selectedVersions_.insert(pendingUnrecognized_->toStdString());
  pendingUnrecognized_.reset();
  emit changed();
}

void PluginActionController::setPendingUnrecognized(std::optional<QString> name) {
  pendingUnrecognized_ = std::move(name);
  emit changed();
}

void PluginActionController::dismissResult() {
  resultMessage_.reset();
  resultIsWarning_ = false;
  emit changed();
}

void PluginActionController::install(std::optional<fs::path> servicesRoot, std::optional<std::string> payload,
                                     Done done) {
  done = orNothing(std::move(done));
  if (isBusy_) return done();
  isBusy_ = true;
  emit changed();
  std::vector<std::string> versions(selectedVersions_.begin(), selectedVersions_.end());
  if (!servicesRoot) return finish(QString::fromUtf8(texts::noServicesRoot), true, std::move(done));
  if (!payload || payload->empty()) return finish(QString::fromUtf8(texts::noHoudiniPayload), true, std::move(done));
  awaitFuture<HoudiniPackageOutcome>(
      this, works_.installWork(*servicesRoot, *payload, std::move(versions)),
      [this, done = std::move(done)](std::optional<HoudiniPackageOutcome> outcome) mutable {
        if (!outcome) {
          return finish(QString::fromUtf8(texts::noHoudiniPayload), true, std::move(done));
        }
        finish(QString::fromStdString(outcome->message()), outcome->isFailure(), std::move(done));
      });
}

void PluginActionController::uninstall(Done done) {
  done = orNothing(std::move(done));
  if (isBusy_) return done();
  isBusy_ = true;
  emit changed();
  std::vector<std::string> versions(selectedVersions_.begin(), selectedVersions_.end());
  awaitFuture<HoudiniPackageOutcome>(
      this, works_.uninstallWork(std::move(versions)),
      [this, done = std::move(done)](std::optional<HoudiniPackageOutcome> outcome) mutable {
        if (!outcome) {
          return finish(QString::fromUtf8(texts::houdiniNoneRemovable), true, std::move(done));
        }
        finish(QString::fromStdString(outcome->message()), outcome->isFailure(), std::move(done));
      });
}

void PluginActionController::finish(const QString& message, bool isWarning, Done done) {
  resultMessage_ = message;
  resultIsWarning_ = isWarning;
  emit changed();
  awaitFuture<HoudiniScanResult>(this, works_.listWork(),
                                 [this, done = std::move(done)](std::optional<HoudiniScanResult> result) {
                                   applyScan(result.value_or(HoudiniScanResult{}));
                                   selectInstalled();
                                   isBusy_ = false;
                                   emit changed();
                                   done();
                                 });
}

}  // namespace tarrow::manager
