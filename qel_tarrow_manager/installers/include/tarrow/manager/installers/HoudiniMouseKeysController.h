// The observable model behind the Houdini mouse-button card: runs the swap or the
// reset work on a background task, one at a time, and publishes its outcome.
//
// A QObject of the main thread, used only there; every property is announced through
// `changed()`.
#pragma once

#include "tarrow/manager/installers/HoudiniMouseKeys.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace tarrow::manager {

using HoudiniMousePanWork = std::function<QFuture<HoudiniMousePanOutcome>(std::vector<std::string> versions)>;

class HoudiniMouseKeysController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)
  Q_PROPERTY(std::optional<QString> resultMessage READ resultMessage NOTIFY changed)
  Q_PROPERTY(bool resultIsWarning READ resultIsWarning NOTIFY changed)

 public:
  using Done = std::function<void()>;

  HoudiniMouseKeysController(HoudiniMousePanWork swapWork, HoudiniMousePanWork resetWork, QObject* parent = nullptr);

  const HoudiniMousePanWork& swapWork() const { return swapWork_; }
  const HoudiniMousePanWork& resetWork() const { return resetWork_; }
  bool isBusy() const { return isBusy_; }
  const std::optional<QString>& resultMessage() const { return resultMessage_; }
  bool resultIsWarning() const { return resultIsWarning_; }

  // Ignored while a run is under way (`done` then runs at once).
  void run(std::vector<std::string> versions, const HoudiniMousePanWork& work, Done done = {});
  // Dismissing the card's notice.
  void setResult(std::optional<QString> message, bool isWarning);

 signals:
  void changed();

 private:
  HoudiniMousePanWork swapWork_;
  HoudiniMousePanWork resetWork_;
  bool isBusy_ = false;
  std::optional<QString> resultMessage_;
  bool resultIsWarning_ = false;
};

}  // namespace tarrow::manager
