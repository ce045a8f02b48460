/*
 * Shared state for the installer controllers: beginOperation uses isBusy_ to keep operations from
 * overlapping, publishResult stores the message shown to the user, and the confirming variant
 * holds one unrecognized version name until confirmOverwrite adds it to the selection.
 */
#include "tarrow/manager/installers/InstallerControllerBase.h"

namespace tarrow::manager {

QStringList InstallerControllerBase::selectedVersionList() const {
  QStringList list;
  for (const auto& name : selectedVersions_) list << QString::fromStdString(name);
  return list;
}

bool InstallerControllerBase::beginOperation(Done& done) {
  if (!done) done = [] {};
  // A busy controller still calls done, so a caller waiting on it is always called back.
  if (isBusy_) {
    done();
    return false;
  }
  isBusy_ = true;
  emit changed();
  return true;
}

void InstallerControllerBase::publishResult(std::optional<QString> message, bool isWarning) {
  resultMessage_ = std::move(message);
  resultIsWarning_ = isWarning;
  emit changed();
}

void ConfirmingInstallerController::confirmOverwrite() {
  if (pendingUnrecognized_) selectedVersions_.insert(pendingUnrecognized_->toStdString());
  pendingUnrecognized_.reset();
  emit changed();
}

void ConfirmingInstallerController::setPendingUnrecognized(std::optional<QString> name) {
  pendingUnrecognized_ = std::move(name);
  emit changed();
}

}  // namespace tarrow::manager
