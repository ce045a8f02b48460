// The model behind the developer-tools card: the last detection of the Mac's
// developer tools, what the controller is doing, and the outcome of the last install
// request. It starts Apple's command-line tools installer or obtains the Homebrew
// package and hands it to the system installer, then polls the detection until the
// tool appears, the wait is cancelled or its time limit passes.
//
// A QObject of the main thread, used only there; every published field is announced
// through `changed()`. Detection and the launcher run on worker threads whose results
// arrive through the event loop; operations that take a `done` call it when they have
// settled (never, if the controller is destroyed first). Destroying the controller
// ends a running wait or download and removes a downloaded package.
#pragma once

#include "tarrow/manager/HomebrewPackageDownload.h"
#include "tarrow/manager/TerminalDeveloperToolsStatus.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tarrow::manager {

// The time a wait is measured in. The standard clock keeps counting while the machine
// sleeps, so an hour's wait does not stretch over a night.
class DeveloperToolsClock {
 public:
  using Duration = std::chrono::nanoseconds;
  // A pending pause; destroying it before it ends means its wake never comes.
  class Sleep {
   public:
    virtual ~Sleep() = default;
  };

  virtual ~DeveloperToolsClock() = default;
  virtual Duration now() = 0;
  // Calls `wake` on the main thread once `delay` has passed.
  virtual std::unique_ptr<Sleep> sleep(Duration delay, std::function<void()> wake) = 0;

  static std::shared_ptr<DeveloperToolsClock> continuous();
};

// What the controller takes from the machine; tests replace both.
struct DeveloperToolsPlatform {
  std::shared_ptr<DeveloperToolsClock> clock;  // none: the continuous clock
  std::function<bool()> isAppleSilicon;        // none: TerminalDeveloperTools::isAppleSilicon
};

class TerminalDeveloperToolsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(std::optional<tarrow::manager::TerminalDeveloperToolsStatus> status READ status NOTIFY changed)
  Q_PROPERTY(Activity activity READ activity NOTIFY changed)
  Q_PROPERTY(std::optional<QString> message READ message NOTIFY changed)
  Q_PROPERTY(bool messageIsWarning READ messageIsWarning NOTIFY changed)

 public:
  enum class Activity { idle, waitingForCommandLineTools, downloadingHomebrew, waitingForHomebrew };
  Q_ENUM(Activity)

  using Done = std::function<void()>;
  using Duration = DeveloperToolsClock::Duration;
  using DetectWork = std::function<QFuture<TerminalDeveloperToolsStatus>()>;
  using LaunchInstaller = std::function<bool()>;  // blocking; runs on a worker thread
  using OpenInstaller = std::function<bool(const std::filesystem::path&)>;

  using Platform = DeveloperToolsPlatform;

  TerminalDeveloperToolsController(DetectWork detectWork, Duration pollInterval, Duration pollLimit,
                                   Platform platform = {}, QObject* parent = nullptr);
  ~TerminalDeveloperToolsController() override;

  const std::optional<TerminalDeveloperToolsStatus>& status() const { return status_; }
  Activity activity() const { return activity_; }
  const std::optional<QString>& message() const { return message_; }
  bool messageIsWarning() const { return messageIsWarning_; }
  bool isWaiting() const { return waitTask_ != nullptr; }

  // Detects again; changes `status` only.
  void refresh(Done done = {});
  // Starts Apple's installer and, when the tools are still missing, waits for them.
  // `done` comes once the launch and its first detection have settled. Ignored
  // unless the controller is idle.
  void installCommandLineTools(LaunchInstaller launch, Done done = {});
  // Obtains, opens and waits for Homebrew; returns at once. Ignored unless idle,
  // detected, with the command-line tools present, on a 64-bit ARM processor.
  void installHomebrew(HomebrewDownloadOperation download, OpenInstaller open);
  // Ends a running wait after one last detection; nothing else.
  void cancelWaiting();
  // The card's notice clears the shown outcome when the user closes it.
  void dismissMessage();
  // Stops a Homebrew download or check that is under way and removes what it fetched.
  void cancelDownload();

 signals:
  void changed();

 private:
  class WaitTask;

  void setStatus(const TerminalDeveloperToolsStatus& status);
  void setActivity(Activity activity);
  void setMessage(std::optional<QString> message, bool isWarning);
  void finishHomebrewDownload(const HomebrewDownloadResult& result, const OpenInstaller& open);
  void waitForInstall(std::function<bool(const TerminalDeveloperToolsStatus&)> isDone, QString successMessage,
                      std::function<void()> cleanup);
  void detectThen(QObject* context, std::function<void(const TerminalDeveloperToolsStatus&)> next);

  DetectWork detectWork_;
  Duration pollInterval_;
  Duration pollLimit_;
  Platform platform_;

  std::optional<TerminalDeveloperToolsStatus> status_;
  Activity activity_ = Activity::idle;
  std::optional<QString> message_;
  bool messageIsWarning_ = false;
  WaitTask* waitTask_ = nullptr;
  QPointer<QObject> downloadScope_;
};

}  // namespace tarrow::manager
