/*
 * Tests TerminalDeveloperToolsController with a manual clock, a detection that answers at once or
 * on release, and a download that the test finishes by hand. They cover the refresh and the
 * command-line tools wait, which polls until the tools are found, the time limit passes or the
 * wait is cancelled. They also cover the Homebrew flow: the download, opening the installer,
 * waiting, and removing the package folder on every ending. Sleeps wake inside
 * ManualClock::advance, while detection results arrive through the Qt event loop, so tests use
 * runUntil to wait for the effects of a detection.
 */
#include "DeveloperToolsTestSupport.h"
#include "tarrow/manager/TerminalDeveloperToolsController.h"
#include "tarrow/manager/TerminalDeveloperToolsTexts.h"

#include <QPromise>
#include <gtest/gtest.h>

namespace tarrow::manager {
namespace {

using namespace terminal_testing;
using namespace std::chrono_literals;
using Activity = TerminalDeveloperToolsController::Activity;
using Status = TerminalDeveloperToolsStatus;
namespace texts = developer_tools_texts;

// Turns the UTF-8 texts into QStrings for comparison with the controller's messages.
QString q(const char* text) { return QString::fromUtf8(text); }

// A clock that moves only when the test says so.
class ManualClock final : public DeveloperToolsClock {
 public:
  Duration now() override { return now_; }

  std::unique_ptr<Sleep> sleep(Duration delay, std::function<void()> wake) override {
    // The returned handle removes this entry when destroyed, so dropping a handle cancels its
    // sleep. Ids only grow, so each handle matches exactly one entry.
    entries_.push_back({nextId_, now_ + delay, std::move(wake)});
    return std::make_unique<Handle>(this, nextId_++);
  }

  // Moves the time on and wakes every sleep that is due, earliest first.
  void advance(Duration by) {
    now_ += by;
    // Rescans after each wake because a wake may add sleeps, and one that falls due within this
    // advance also runs. On equal due times the earlier-registered entry wins, since only a
    // strictly earlier due replaces the candidate.
    for (;;) {
      auto due = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->due <= now_ && (due == entries_.end() || it->due < due->due)) due = it;
      }
      if (due == entries_.end()) return;
      // Moved out and erased before the call, so the wake can add or cancel sleeps without
      // invalidating the iterator.
      auto wake = std::move(due->wake);
      entries_.erase(due);
      wake();
    }
  }

  size_t pendingSleeps() const { return entries_.size(); }

 private:
  struct Entry {
    int id;
    Duration due;
    std::function<void()> wake;
  };
  class Handle final : public Sleep {
   public:
    Handle(ManualClock* clock, int id) : clock_(clock), id_(id) {}
    ~Handle() override {
      // Finds nothing when advance has already erased the entry.
      std::erase_if(clock_->entries_, [this](const Entry& entry) { return entry.id == id_; });
    }

   private:
    ManualClock* clock_;
    int id_;
  };

  Duration now_ = 1000s;
  int nextId_ = 0;
  std::vector<Entry> entries_;
};

// Detection answering `current`, at once or, when held, when the test releases it.
struct FakeDetection {
  Status current;
  int calls = 0;
  bool hold = false;
  std::shared_ptr<QPromise<Status>> held;

  TerminalDeveloperToolsController::DetectWork work() {
    // Counts every call. Unless hold is set, it answers with a copy of current as it is now. Under
    // hold it keeps an unfinished promise, and release() fills it with current as of the release.
    return [this] {
      ++calls;
      if (!hold) return QtFuture::makeReadyFuture(Status(current));
      held = std::make_shared<QPromise<Status>>();
      held->start();
      return held->future();
    };
  }
  void release() {
    // Needs a held promise. Moving it out clears held, so a later detection can hold again.
    auto promise = std::move(held);
    promise->addResult(current);
    promise->finish();
  }
};

// A download that finishes when the test says so.
struct FakeDownload {
  int calls = 0;
  QPointer<QObject> marker;  // a child of the owner the controller gave
  std::function<void(const HomebrewDownloadResult&)> finish;

  HomebrewDownloadOperation operation() {
    return [this](QObject* owner, std::function<void(const HomebrewDownloadResult&)> done) {
      ++calls;
      // Parented to the owner, so the marker disappears when the controller deletes that owner.
      // The QPointer shows whether that happened.
      marker = new QObject(owner);
      finish = std::move(done);
    };
  }
};

// Any developer directory counts as the tools being present.
Status withDeveloperTools() {
  Status status;
  status.developerDirectory = "/Library/Developer/CommandLineTools";
  return status;
}

class DeveloperToolsControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { ensureApplication(); }

  std::unique_ptr<TerminalDeveloperToolsController> makeController(DeveloperToolsClock::Duration interval = 5s,
                                                                   DeveloperToolsClock::Duration limit = 3600s) {
    // The lambda reads appleSilicon at each call, so a test may change it after creating the
    // controller.
    DeveloperToolsPlatform platform{clock, [this] { return appleSilicon; }};
    return std::make_unique<TerminalDeveloperToolsController>(detection.work(), interval, limit, platform);
  }

  // The manual clock wakes what is due inside advance(), so a check that nothing
  // started needs no event loop; a detection's result arrives through the event loop,
  // and the tests wait for what it leaves behind (the next pause, or the end).
  static void waitFor(const std::function<bool()>& condition, const char* what) {
    ASSERT_TRUE(runUntil(condition)) << what;
  }

  static void refreshNow(TerminalDeveloperToolsController& controller) {
    bool done = false;
    // Runs the event loop until the refresh's completion callback has run.
    controller.refresh([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
  }

  static void installCommandLineTools(TerminalDeveloperToolsController& controller, bool launches) {
    bool done = false;
    controller.installCommandLineTools([launches] { return launches; }, [&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
  }

  // A package in a private download folder, as a real download leaves it.
  fs::path makePackage() {
    // Tests check that this parent folder is removed, not only the file.
    fs::path package = temp / "qel-homebrew-0F0E0D0C-0B0A-4000-8000-000000000001" / "Homebrew-4.4.0.pkg";
    writeFile(package, "package");
    return package;
  }

  // Brings the controller to waiting for Homebrew with `package` opened.
  void startHomebrewWait(TerminalDeveloperToolsController& controller, FakeDownload& download, const fs::path& package) {
    detection.current = withDeveloperTools();
    refreshNow(controller);
    controller.installHomebrew(download.operation(), [](const fs::path&) { return true; });
    ASSERT_TRUE(runUntil([&] { return download.calls == 1; }));
    // A path with no message is a successful download. The opener above returns true, so the
    // controller moves on to waiting.
    download.finish({package, {}});
    ASSERT_EQ(controller.activity(), Activity::waitingForHomebrew);
  }

  TempDir temp;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakeDetection detection;
  bool appleSilicon = true;
};

TEST_F(DeveloperToolsControllerTest, RefreshChangesOnlyTheStatus) {
  auto controller = makeController();
  // There is no status before any detection.
  EXPECT_EQ(controller->status(), std::nullopt);
  detection.current.homebrewPrefix = "/opt/homebrew";
  refreshNow(*controller);
  EXPECT_EQ(controller->status(), detection.current);
  EXPECT_EQ(controller->activity(), Activity::idle);
  EXPECT_EQ(controller->message(), std::nullopt);
}

TEST_F(DeveloperToolsControllerTest, CommandLineToolsInstallOutcomes) {
  struct Row {
    const char* name;
    bool toolsPresent;
    bool launches;
    Activity activity;
    std::optional<QString> message;
    bool warning;
  } rows[] = {
      {"already installed, launcher failed", true, false, Activity::idle, q(texts::commandLineToolsPresent), false},
      {"absent, installer started", false, true, Activity::waitingForCommandLineTools, std::nullopt, false},
      {"absent, installer not started", false, false, Activity::idle, q(texts::cannotOpenAppleInstaller), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh controller, with detection set before the install. The first row shows
    // that when the tools are already present, the launcher's failure is not reported.
    detection.current = row.toolsPresent ? withDeveloperTools() : Status{};
    auto controller = makeController();
    installCommandLineTools(*controller, row.launches);
    EXPECT_EQ(controller->status(), detection.current);
    EXPECT_EQ(controller->activity(), row.activity);
    EXPECT_EQ(controller->message(), row.message);
    EXPECT_EQ(controller->messageIsWarning(), row.warning);
    EXPECT_EQ(controller->isWaiting(), row.activity != Activity::idle);
  }
}

TEST_F(DeveloperToolsControllerTest, WaitPollsAtTheIntervalUntilTheToolsAppear) {
  auto controller = makeController();
  installCommandLineTools(*controller, true);
  int afterLaunch = detection.calls;

  // One millisecond short of the 5 s interval. The single pending sleep is the first pause.
  clock->advance(4999ms);
  EXPECT_EQ(detection.calls, afterLaunch);  // no detection before the pause is over
  EXPECT_EQ(clock->pendingSleeps(), 1u);

  clock->advance(1ms);
  EXPECT_EQ(detection.calls, afterLaunch + 1);
  // After the detection's result, the next pause is scheduled.
  waitFor([&] { return clock->pendingSleeps() == 1; }, "no next pause after the detection");
  EXPECT_EQ(controller->activity(), Activity::waitingForCommandLineTools);

  // A refresh meanwhile updates the status but neither ends the wait nor sets a message.
  detection.current.homebrewPrefix = "/opt/homebrew";
  refreshNow(*controller);
  EXPECT_EQ(controller->status()->homebrewPrefix, "/opt/homebrew");
  EXPECT_EQ(controller->activity(), Activity::waitingForCommandLineTools);
  EXPECT_EQ(controller->message(), std::nullopt);

  detection.current.developerDirectory = "/Library/Developer/CommandLineTools";
  clock->advance(5s);
  waitFor([&] { return controller->activity() == Activity::idle; }, "the wait did not end");
  EXPECT_EQ(controller->message(), q(texts::commandLineToolsInstalled));
  EXPECT_FALSE(controller->messageIsWarning());
  EXPECT_FALSE(controller->isWaiting());
  EXPECT_EQ(clock->pendingSleeps(), 0u);
}

TEST_F(DeveloperToolsControllerTest, WaitGivesUpAtTheLimitWithAWarning) {
  // Interval 5 s, limit 12 s.
  auto controller = makeController(5s, 12s);
  installCommandLineTools(*controller, true);
  int afterLaunch = detection.calls;
  // Each round waits for either the next pause or the end, because the third result ends the wait
  // without scheduling a pause.
  for (int i = 0; i < 3; ++i) {
    clock->advance(5s);
    waitFor([&] { return clock->pendingSleeps() == 1 || controller->activity() == Activity::idle; },
            "the detection's result did not arrive");
  }
  // Detections at 5 s, 10 s and 15 s; the one at 15 s is past the limit and ends it.
  EXPECT_EQ(detection.calls, afterLaunch + 3);
  EXPECT_EQ(controller->activity(), Activity::idle);
  EXPECT_EQ(controller->message(), q(texts::installNotDetected));
  EXPECT_TRUE(controller->messageIsWarning());
  EXPECT_FALSE(controller->isWaiting());
  EXPECT_EQ(clock->pendingSleeps(), 0u);
  // A further hour starts nothing, which shows no sleep survived.
  clock->advance(1h);
  EXPECT_EQ(detection.calls, afterLaunch + 3);
}

TEST_F(DeveloperToolsControllerTest, CancelRunsOneLastDetection) {
  for (bool foundAtLastLook : {false, true}) {
    SCOPED_TRACE(foundAtLastLook);
    detection.current = Status{};
    auto controller = makeController();
    installCommandLineTools(*controller, true);
    int afterLaunch = detection.calls;
    // When the last look finds the tools, the cancelled wait still reports them installed.
    // Otherwise it ends with no message and no warning.
    if (foundAtLastLook) detection.current = withDeveloperTools();
    controller->cancelWaiting();
    EXPECT_EQ(detection.calls, afterLaunch + 1);  // at once, without the pause
    waitFor([&] { return controller->activity() == Activity::idle; }, "the cancelled wait did not end");
    EXPECT_FALSE(controller->isWaiting());
    EXPECT_EQ(controller->message(),
              foundAtLastLook ? std::optional(q(texts::commandLineToolsInstalled)) : std::nullopt);
    EXPECT_FALSE(controller->messageIsWarning());
    EXPECT_EQ(clock->pendingSleeps(), 0u);
    clock->advance(1h);
    EXPECT_EQ(detection.calls, afterLaunch + 1);
    controller->cancelWaiting();  // nothing left to cancel
  }
}

TEST_F(DeveloperToolsControllerTest, CancelDuringADetectionEndsAfterIt) {
  auto controller = makeController();
  installCommandLineTools(*controller, true);
  detection.hold = true;
  clock->advance(5s);
  ASSERT_TRUE(detection.held);
  controller->cancelWaiting();
  // Cancelling while a detection is in flight neither ends the wait nor starts another detection.
  EXPECT_EQ(controller->activity(), Activity::waitingForCommandLineTools);
  int calls = detection.calls;
  detection.release();
  ASSERT_TRUE(runUntil([&] { return controller->activity() == Activity::idle; }));
  // No extra detection follows the held one, and since it found nothing there is no message.
  EXPECT_EQ(detection.calls, calls);
  EXPECT_EQ(controller->message(), std::nullopt);
}

TEST_F(DeveloperToolsControllerTest, HomebrewInstallIgnoredUnlessItsPreconditionsHold) {
  struct Row {
    const char* name;
    bool detected;
    bool developerTools;
    bool appleSilicon;
  } rows[] = {
      {"before the first detection", false, true, true},
      {"without the command-line tools", true, false, true},
      {"not a 64-bit ARM processor", true, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh controller.
    auto controller = makeController();
    detection.current = row.developerTools ? withDeveloperTools() : Status{};
    if (row.detected) refreshNow(*controller);
    appleSilicon = row.appleSilicon;
    FakeDownload download;
    controller->installHomebrew(download.operation(), [](const fs::path&) { return true; });
    EXPECT_EQ(download.calls, 0);  // refused on the spot: nothing is scheduled
    EXPECT_EQ(controller->activity(), Activity::idle);
    EXPECT_EQ(controller->message(), std::nullopt);
  }
  // Not idle: a download under way is not started twice.
  appleSilicon = true;
  auto controller = makeController();
  detection.current = withDeveloperTools();
  refreshNow(*controller);
  FakeDownload download;
  // The first call switches to downloading at once, as the next test shows, so the second call is
  // refused before the download operation runs.
  controller->installHomebrew(download.operation(), [](const fs::path&) { return true; });
  controller->installHomebrew(download.operation(), [](const fs::path&) { return true; });
  waitFor([&] { return download.calls > 0; }, "the download did not start");
  EXPECT_EQ(download.calls, 1);
}

TEST_F(DeveloperToolsControllerTest, HomebrewDownloadOutcomes) {
  // Failed download: its message as a warning.
  {
    auto controller = makeController();
    detection.current = withDeveloperTools();
    refreshNow(*controller);
    FakeDownload download;
    int opened = 0;
    // The comma operator counts opens and still returns true.
    controller->installHomebrew(download.operation(), [&](const fs::path&) { return ++opened, true; });
    EXPECT_EQ(controller->activity(), Activity::downloadingHomebrew);
    ASSERT_TRUE(runUntil([&] { return download.calls == 1; }));
    // No path plus a message is a failure. The message passes through as a warning and the opener
    // is never called.
    download.finish({std::nullopt, q(texts::digestMismatch)});
    EXPECT_EQ(controller->activity(), Activity::idle);
    EXPECT_EQ(controller->message(), q(texts::digestMismatch));
    EXPECT_TRUE(controller->messageIsWarning());
    EXPECT_EQ(opened, 0);
  }
  // The installer does not open: the package goes.
  {
    auto controller = makeController();
    // detection.current still holds the tools set in the first block.
    refreshNow(*controller);
    FakeDownload download;
    fs::path package = makePackage();
    controller->installHomebrew(download.operation(), [&](const fs::path& opened) {
      EXPECT_EQ(opened, package);
      return false;
    });
    ASSERT_TRUE(runUntil([&] { return download.calls == 1; }));
    download.finish({package, {}});
    EXPECT_EQ(controller->activity(), Activity::idle);
    EXPECT_EQ(controller->message(), q(texts::cannotOpenHomebrewInstaller));
    EXPECT_TRUE(controller->messageIsWarning());
    // The whole download folder goes when the installer cannot open.
    EXPECT_FALSE(fs::exists(package.parent_path()));
  }
}

TEST_F(DeveloperToolsControllerTest, HomebrewWaitEndsAndAlwaysRemovesThePackage) {
  enum class Ending { found, timedOut, cancelled, controllerGone };
  for (Ending ending : {Ending::found, Ending::timedOut, Ending::cancelled, Ending::controllerGone}) {
    SCOPED_TRACE(static_cast<int>(ending));
    // Interval 5 s, limit 30 s.
    auto controller = makeController(5s, 30s);
    FakeDownload download;
    fs::path package = makePackage();
    startHomebrewWait(*controller, download, package);
    EXPECT_TRUE(fs::exists(package));
    switch (ending) {
      case Ending::found:
        detection.current.homebrewPrefix = "/opt/homebrew";
        clock->advance(5s);
        waitFor([&] { return controller->activity() == Activity::idle; }, "the wait did not end");
        EXPECT_EQ(controller->message(), q(texts::homebrewInstalled));
        break;
      case Ending::timedOut:
        // Seven rounds reach 35 s, past the limit. Once the wait has ended, further advances find
        // no sleep and the condition holds at once.
        for (int i = 0; i < 7; ++i) {
          clock->advance(5s);
          waitFor([&] { return clock->pendingSleeps() == 1 || controller->activity() == Activity::idle; },
                  "the detection's result did not arrive");
        }
        EXPECT_EQ(controller->message(), q(texts::installNotDetected));
        break;
      case Ending::cancelled:
        controller->cancelWaiting();
        waitFor([&] { return controller->activity() == Activity::idle; }, "the cancelled wait did not end");
        EXPECT_EQ(controller->message(), std::nullopt);
        break;
      case Ending::controllerGone:
        // Destroying the controller mid-wait still has to remove the package folder, as checked
        // below.
        controller.reset();
        break;
    }
    if (controller) {
      EXPECT_EQ(controller->activity(), Activity::idle);
      EXPECT_FALSE(controller->isWaiting());
    }
    EXPECT_FALSE(fs::exists(package.parent_path()));
    // detection lives in the fixture, so the next iteration starts with no tools found.
    detection.current = Status{};
  }
}

TEST_F(DeveloperToolsControllerTest, DownloadIgnoresCancelWaitingButCanBeCancelledItself) {
  auto controller = makeController();
  detection.current = withDeveloperTools();
  refreshNow(*controller);
  FakeDownload download;
  controller->installHomebrew(download.operation(), [](const fs::path&) { return true; });
  ASSERT_TRUE(runUntil([&] { return download.calls == 1; }));

  // Waiting-cancel leaves a download alone.
  controller->cancelWaiting();
  EXPECT_EQ(controller->activity(), Activity::downloadingHomebrew);
  ASSERT_TRUE(download.marker);

  // Cancelling the download returns to idle at once, without a warning.
  controller->cancelDownload();
  EXPECT_EQ(controller->activity(), Activity::idle);
  EXPECT_FALSE(controller->messageIsWarning());
  EXPECT_FALSE(download.marker);  // what the download made went with it

  // A new request starts afresh.
  FakeDownload again;
  controller->installHomebrew(again.operation(), [](const fs::path&) { return true; });
  ASSERT_TRUE(runUntil([&] { return again.calls == 1; }));
  EXPECT_EQ(controller->activity(), Activity::downloadingHomebrew);
}

TEST_F(DeveloperToolsControllerTest, StandardClockDrivesARealWait) {
  detection.current = Status{};
  // Built without a platform, so the controller's own clock and a real 10 ms interval drive the
  // wait, and runUntil's event loop serves the timer.
  TerminalDeveloperToolsController controller(detection.work(), 10ms, 1h);
  installCommandLineTools(controller, true);
  ASSERT_EQ(controller.activity(), Activity::waitingForCommandLineTools);
  detection.current = withDeveloperTools();
  ASSERT_TRUE(runUntil([&] { return controller.activity() == Activity::idle; }));
  EXPECT_EQ(controller.message(), q(texts::commandLineToolsInstalled));
}

}  // namespace
}  // namespace tarrow::manager
