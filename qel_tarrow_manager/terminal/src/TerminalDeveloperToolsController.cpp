/*
 * Drives the developer-tools setup flow: it runs detection through detectWork_, launches the
 * Command Line Tools installer, downloads and opens the Homebrew package, and then polls until the
 * install appears. The controller is in one Activity at a time, and each setter emits changed()
 * only on a real change. A WaitTask owned by the controller polls once per pollInterval_ until
 * pollLimit_ has passed on the platform clock. It then runs its cleanup, returns the controller to
 * idle and clears waitTask_. A Homebrew download lives under a scope object held in
 * downloadScope_; deleting that scope cancels it, and callbacks from any scope other than the
 * current one are ignored.
 */
#include "tarrow/manager/TerminalDeveloperToolsController.h"

#include "tarrow/manager/TerminalDeveloperToolsTexts.h"
#include "tarrow/manager/platform/AwaitFuture.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <climits>
#include <ctime>

namespace tarrow::manager {

namespace texts = developer_tools_texts;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

class ContinuousClock final : public DeveloperToolsClock {
 public:
  Duration now() override {
    // CLOCK_BOOTTIME goes on through suspend, unlike the clock behind QTimer.
    timespec time{};
    ::clock_gettime(CLOCK_BOOTTIME, &time);
    // Whole seconds and nanoseconds are summed into the clock's Duration.
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
  }

  std::unique_ptr<Sleep> sleep(Duration delay, std::function<void()> wake) override {
    return std::make_unique<TimerSleep>(delay, std::move(wake));
  }

 private:
  class TimerSleep final : public Sleep {
   public:
    TimerSleep(Duration delay, std::function<void()> wake) {
      // The delay is rounded up so the timer never fires early: 1.2 ms becomes 2 ms. It is then
      // clamped into QTimer's int range, with negatives becoming 0.
      auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
      timer_.setSingleShot(true);
      timer_.setTimerType(Qt::PreciseTimer);
      timer_.setInterval(static_cast<int>(std::clamp<long long>(milliseconds, 0, INT_MAX)));
      // The timer belongs to this object, so destroying the Sleep destroys the QTimer and no wake
      // can follow.
      QObject::connect(&timer_, &QTimer::timeout, [wake = std::move(wake)] { wake(); });
      timer_.start();
    }

   private:
    QTimer timer_;
  };
};

}  // namespace

std::shared_ptr<DeveloperToolsClock> DeveloperToolsClock::continuous() { return std::make_shared<ContinuousClock>(); }

// One polling wait for an installation the user completes outside the manager.
class TerminalDeveloperToolsController::WaitTask : public QObject {
 public:
  WaitTask(TerminalDeveloperToolsController* controller, std::function<bool(const TerminalDeveloperToolsStatus&)> isDone,
           QString successMessage, std::function<void()> cleanup)
      : QObject(controller),
        controller_(controller),
        isDone_(std::move(isDone)),
        successMessage_(std::move(successMessage)),
        cleanup_(std::move(cleanup)) {}

  // The first detection runs only after one interval, because next() sleeps before detecting.
  void start() {
    deadline_ = controller_->platform_.clock->now() + controller_->pollLimit_;
    next();
  }

  // A cancel ends the pause at once; the detection it was waiting for still runs.
  void cancel() {
    // Repeated cancels do nothing. Resetting sleep_ destroys the timer, and clearing sleeping_
    // also stops a queued wake from detecting a second time.
    if (cancelled_) return;
    cancelled_ = true;
    if (sleeping_) {
      sleeping_ = false;
      sleep_.reset();
      detect();
    }
  }

  // The controller goes away while waiting: only what must not stay behind is done.
  void abandon() {
    // Unlike close(), this sets no message or activity and does not schedule deletion; the
    // controller's destructor deletes the task right after.
    sleep_.reset();
    runCleanup();
  }

 private:
  void next() {
    // The deadline is checked only between detections. With a 2 s interval and a 5 s limit,
    // detections run at about 2, 4 and 6 s, and the task ends after the third.
    if (cancelled_ || controller_->platform_.clock->now() >= deadline_) return end();
    sleeping_ = true;
    sleep_ = controller_->platform_.clock->sleep(controller_->pollInterval_, [this] {
      // A wake that arrives after cancel() has already started detection is ignored.
      if (!sleeping_) return;
      sleeping_ = false;
      detect();
    });
  }

  void detect() {
    controller_->detectThen(this, [this](const TerminalDeveloperToolsStatus& status) {
      // Success is reported even when the wait was cancelled, since a cancel still lets the last
      // detection finish.
      if (isDone_(status)) {
        controller_->setMessage(successMessage_, false);
        close();
        return;
      }
      next();
    });
  }

  void end() {
    // Only a wait that ran out warns; a cancelled wait ends without a message.
    if (!cancelled_) controller_->setMessage(q(texts::installNotDetected), true);
    close();
  }

  // deleteLater rather than delete, because close() runs inside this task's own callbacks.
  void close() {
    runCleanup();
    controller_->setActivity(Activity::idle);
    controller_->waitTask_ = nullptr;
    deleteLater();
  }

  void runCleanup() {
    // cleanedUp_ keeps the cleanup to a single run whether close() or abandon() gets there first.
    if (cleanedUp_) return;
    cleanedUp_ = true;
    if (cleanup_) cleanup_();
  }

  TerminalDeveloperToolsController* controller_;
  std::function<bool(const TerminalDeveloperToolsStatus&)> isDone_;
  QString successMessage_;
  std::function<void()> cleanup_;
  DeveloperToolsClock::Duration deadline_{};
  std::unique_ptr<DeveloperToolsClock::Sleep> sleep_;
  bool sleeping_ = false;
  bool cancelled_ = false;
  bool cleanedUp_ = false;
};

TerminalDeveloperToolsController::TerminalDeveloperToolsController(DetectWork detectWork, Duration pollInterval,
                                                                   Duration pollLimit, Platform platform,
                                                                   QObject* parent)
    : QObject(parent),
      detectWork_(std::move(detectWork)),
      pollInterval_(pollInterval),
      pollLimit_(pollLimit),
      platform_(std::move(platform)) {
  // Missing platform hooks fall back to the continuous clock and the real architecture check.
  if (!platform_.clock) platform_.clock = DeveloperToolsClock::continuous();
  if (!platform_.isAppleSilicon) platform_.isAppleSilicon = [] { return TerminalDeveloperTools::isAppleSilicon(); };
}

TerminalDeveloperToolsController::~TerminalDeveloperToolsController() {
  // abandon() skips close(), so no changed() is emitted from the destructor.
  if (waitTask_) {
    waitTask_->abandon();
    delete waitTask_;  // before the clock it sleeps on is released
  }
  // A download under way is a child of its scope and ends with it.
  delete downloadScope_.data();
}

void TerminalDeveloperToolsController::setStatus(const TerminalDeveloperToolsStatus& status) {
  if (status_ == status) return;
  status_ = status;
  emit changed();
}

void TerminalDeveloperToolsController::setActivity(Activity activity) {
  if (activity_ == activity) return;
  activity_ = activity;
  emit changed();
}

void TerminalDeveloperToolsController::setMessage(std::optional<QString> message, bool isWarning) {
  // Equal text with a different warning flag still counts as a change.
  if (message_ == message && messageIsWarning_ == isWarning) return;
  message_ = std::move(message);
  messageIsWarning_ = isWarning;
  emit changed();
}

void TerminalDeveloperToolsController::detectThen(QObject* context,
                                                  std::function<void(const TerminalDeveloperToolsStatus&)> next) {
  // A detection that produced nothing (its work was cancelled or threw) found nothing.
  awaitFuture(context, detectWork_(), [this, next = std::move(next)](std::optional<TerminalDeveloperToolsStatus> found) {
    // A detection that yielded nothing replaces the status with a default one instead of keeping
    // the old result.
    TerminalDeveloperToolsStatus status = found.value_or(TerminalDeveloperToolsStatus{});
    setStatus(status);
    next(status);
  });
}

void TerminalDeveloperToolsController::refresh(Done done) {
  detectThen(this, [done = std::move(done)](const TerminalDeveloperToolsStatus&) {
    if (done) done();
  });
}

// When busy, done is still called so callers are never left waiting. The launcher runs on the
// thread pool while the activity stays idle. A detection afterwards chooses between "already
// present", "could not open" and starting a wait.
void TerminalDeveloperToolsController::installCommandLineTools(LaunchInstaller launch, Done done) {
  if (activity_ != Activity::idle) {
    if (done) done();
    return;
  }
  awaitFuture(this, QtConcurrent::run(std::move(launch)), [this, done = std::move(done)](std::optional<bool> ran) {
    // A launch that yielded no result counts as not launched.
    bool launched = ran.value_or(false);
    detectThen(this, [this, launched, done](const TerminalDeveloperToolsStatus& status) {
      if (status.developerDirectory) {
        setMessage(q(texts::commandLineToolsPresent), false);
      } else if (!launched) {
        setMessage(q(texts::cannotOpenAppleInstaller), true);
      } else if (activity_ == Activity::idle) {
        // (Another install that began meanwhile keeps its own wait.)
        setMessage(std::nullopt, false);
        setActivity(Activity::waitingForCommandLineTools);
        // No cleanup is needed here, because nothing is downloaded for the Command Line Tools.
        waitForInstall([](const TerminalDeveloperToolsStatus& s) { return s.developerDirectory.has_value(); },
                       q(texts::commandLineToolsInstalled), {});
      }
      if (done) done();
    });
  });
}

void TerminalDeveloperToolsController::installHomebrew(HomebrewDownloadOperation download, OpenInstaller open) {
  // Each precondition fails silently: busy, status not yet detected, no developer directory, or
  // not Apple Silicon.
  if (activity_ != Activity::idle) return;
  if (!status_) return;
  if (!status_->developerDirectory) return;
  if (!platform_.isAppleSilicon()) return;
  setActivity(Activity::downloadingHomebrew);
  setMessage(std::nullopt, false);
  // The scope is a child of the controller, and the guarded downloadScope_ becomes null by itself
  // once the scope is deleted.
  auto* scope = new QObject(this);
  downloadScope_ = scope;
  // Started from the event loop, like the rest of the download, so that an operation
  // that finishes at once does not re-enter this call.
  QTimer::singleShot(0, scope, [this, scope, download = std::move(download), open = std::move(open)] {
    download(scope, [this, scope, open](const HomebrewDownloadResult& result) {
      if (downloadScope_ != scope) return;  // finished twice, or after a cancel
      downloadScope_.clear();
      // Deletion is deferred because this callback runs inside the download that the scope owns.
      scope->deleteLater();
      finishHomebrewDownload(result, open);
    });
  });
}

void TerminalDeveloperToolsController::finishHomebrewDownload(const HomebrewDownloadResult& result,
                                                              const OpenInstaller& open) {
  if (!result.package) {
    setActivity(Activity::idle);
    setMessage(result.errorMessage, true);
    return;
  }
  std::filesystem::path package = *result.package;
  // When the installer cannot be opened, the package folder is removed at once, since no wait will
  // follow to clean it up.
  if (!open(package)) {
    TerminalDeveloperTools::removePackageFolder(package);
    setActivity(Activity::idle);
    setMessage(q(texts::cannotOpenHomebrewInstaller), true);
    return;
  }
  setActivity(Activity::waitingForHomebrew);
  waitForInstall([](const TerminalDeveloperToolsStatus& s) { return s.homebrewPrefix.has_value(); },
                 q(texts::homebrewInstalled), [package] { TerminalDeveloperTools::removePackageFolder(package); });
}

void TerminalDeveloperToolsController::waitForInstall(std::function<bool(const TerminalDeveloperToolsStatus&)> isDone,
                                                      QString successMessage, std::function<void()> cleanup) {
  waitTask_ = new WaitTask(this, std::move(isDone), std::move(successMessage), std::move(cleanup));
  waitTask_->start();
}

void TerminalDeveloperToolsController::cancelWaiting() {
  if (waitTask_) waitTask_->cancel();
}

// The warning flag is kept so that only the message text changes.
void TerminalDeveloperToolsController::dismissMessage() { setMessage(std::nullopt, messageIsWarning_); }

void TerminalDeveloperToolsController::cancelDownload() {
  if (activity_ != Activity::downloadingHomebrew || !downloadScope_) return;
  delete downloadScope_.data();  // the download's destructor removes its files
  downloadScope_.clear();
  setActivity(Activity::idle);
}

}  // namespace tarrow::manager
