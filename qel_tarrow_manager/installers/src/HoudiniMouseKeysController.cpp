/*
 * Runs swap or reset work for the Houdini mouse keys setting one job at a time. It holds a busy
 * flag, the last result message and whether that message is a warning, and emits changed()
 * whenever any of these change.
 */
#include "tarrow/manager/installers/HoudiniMouseKeysController.h"

#include "tarrow/manager/platform/AwaitFuture.h"
#include "tarrow/manager/installers/InstallerTexts.h"

namespace tarrow::manager {

HoudiniMouseKeysController::HoudiniMouseKeysController(HoudiniMousePanWork swapWork, HoudiniMousePanWork resetWork,
                                                       QObject* parent)
    : QObject(parent), swapWork_(std::move(swapWork)), resetWork_(std::move(resetWork)) {}

void HoudiniMouseKeysController::run(std::vector<std::string> versions, const HoudiniMousePanWork& work, Done done) {
  if (!done) done = [] {};
  // A second request made while busy is not queued; its done callback runs at once.
  if (isBusy_) return done();
  isBusy_ = true;
  emit changed();
  awaitFuture<HoudiniMousePanOutcome>(
      this, work(std::move(versions)), [this, done = std::move(done)](std::optional<HoudiniMousePanOutcome> outcome) {
        // An empty outcome is shown as the no-writable-folder failure.
        HoudiniMousePanOutcome result = outcome.value_or(HoudiniMousePanOutcome{
            HoudiniMousePanOutcome::Kind::failed, HoudiniMousePanOutcome::Failure::noneWritable, {}, {}});
        resultMessage_ = QString::fromStdString(result.message());
        resultIsWarning_ = result.isFailed();
        isBusy_ = false;
        emit changed();
        done();
      });
}

void HoudiniMouseKeysController::setResult(std::optional<QString> message, bool isWarning) {
  resultMessage_ = std::move(message);
  resultIsWarning_ = isWarning;
  emit changed();
}

}  // namespace tarrow::manager
