/*
 * Exercises the Supervisor against the simulated desktop, event loop and manual clock that Harness
 * provides, and checks its control phase, health JSON, panels and waitUntilReady gate. The fixture
 * builds the Supervisor inside session.onMain and gathers its log lines under a mutex. Every other
 * look at Supervisor state also goes through session.onMain, which hands back the callable's
 * result. Each test drives the phase through blocked, active, paused and aborted with injected
 * input, system notifications, the Stop button, panels hidden from outside, or screen changes.
 */
#include <gtest/gtest.h>

#include <future>

#include "Harness.h"
#include "tarrow/deskwarden/Supervisor.h"

using namespace tarrow::deskwarden;
using namespace tarrow::deskwarden::testing;
using tarrow::desktop::PanelKind;
using tarrow::desktop::SystemNotification;
using tarrow::desktop::TappedEvent;
using Phase = ControlStateMachine::Phase;
using GateKind = Supervisor::Gate::Kind;

namespace {

struct SupervisorFixture : ::testing::Test {
  Session session;
  ManualClock clock;
  std::unique_ptr<Supervisor> supervisor;
  // Guards lines, because the log callback can run in a different context from the test body,
  // which reads it through log().
  std::mutex logMutex;
  std::vector<std::string> lines;

  SupervisorFixture() {
    session.onMain([this] {
      supervisor = std::make_unique<Supervisor>(session.desktop, session.loop, clock, OverlayText::chinese());
      // Each log line is appended under logMutex; log() hands back a copy, so callers never hold
      // the lock while they compare.
      supervisor->log = [this](const std::string& line) {
        std::lock_guard lock(logMutex);
        lines.push_back(line);
      };
    });
  }
  ~SupervisorFixture() override {
    // The Supervisor is destroyed through onMain, in the same context that built it.
    session.onMain([this] { supervisor.reset(); });
  }
  std::vector<std::string> log() {
    std::lock_guard lock(logMutex);
    return lines;
  }
  void start() {
    session.onMain([this] { supervisor->start(); });
  }
  Phase phase() {
    return session.onMain([this] { return supervisor->state().phase; });
  }
  // Polls through session.eventually and returns false if the phase never arrives, so callers
  // ASSERT on it rather than hang.
  bool becomes(Phase p) {
    return session.eventually([this, p] { return supervisor->state().phase == p; });
  }
  nlohmann::json health() {
    return session.onMain([this] { return supervisor->health(); });
  }
  std::string bannerText() {
    auto banners = session.desktop.openPanels(PanelKind::banner);
    // Takes the most recently opened banner and gives an empty string when no banner is open.
    return banners.empty() ? "" : banners.back().second.banner.text;
  }
};

}  // namespace

// start() is never called, so this is the state straight after construction: the overlay is the
// blocker whatever the argument to waitUntilReady.
TEST_F(SupervisorFixture, BlockedByTheOverlayBeforeStart) {
  EXPECT_EQ(supervisor->waitUntilReady(true).kind, GateKind::blocked);
  EXPECT_EQ(supervisor->waitUntilReady(false).blocker, ControlStateMachine::Blocker::overlay);
  auto h = health();
  EXPECT_EQ(h["control"], "blocked");
  EXPECT_EQ(h["blocker"], "overlay");
  EXPECT_EQ(h["overlay"], "hidden");
  EXPECT_EQ(h["abortChannel"], false);
  EXPECT_FALSE(h.contains("responsible"));
}

TEST_F(SupervisorFixture, StartsOnceAndBecomesActiveWithIntroOnEveryScreen) {
  session.desktop.setDisplays({{1, {0, 0, 1512, 982}, std::nullopt}, {2, {1512, 0, 1920, 1080}, std::nullopt}}, 1);
  // The second start() must add nothing; the single active tap counted below proves it.
  start();
  start();
  EXPECT_EQ(session.desktop.activeTapCount(), 1u);
  ASSERT_TRUE(becomes(Phase::active));
  // Border and intro panels are made per screen (two here), while the banner exists only once.
  EXPECT_EQ(session.desktop.openPanels(PanelKind::border).size(), 2u);
  EXPECT_EQ(session.desktop.openPanels(PanelKind::intro).size(), 2u);
  EXPECT_EQ(session.desktop.openPanels(PanelKind::banner).size(), 1u);
  EXPECT_EQ(bannerText(), OverlayText::chinese().active);
  auto h = health();
  EXPECT_EQ(h["control"], "active");
  EXPECT_EQ(h["overlay"], "shown");
  EXPECT_EQ(h["abortChannel"], true);
  EXPECT_FALSE(h.contains("blocker"));
  // The banner hangs centred 8 points below the first screen's menu bar.
  auto banner = session.desktop.openPanels(PanelKind::banner).front().second.frame;
  // Worked numbers: midX is 1512 / 2 = 756, and maxY is 982 − 24 − 8 = 950, so frame y grows
  // upwards and maxY is the banner's top edge.
  EXPECT_DOUBLE_EQ(banner.midX(), 1512.0 / 2);
  EXPECT_DOUBLE_EQ(banner.maxY(), 982.0 - 24 - 8);
  EXPECT_EQ(supervisor->waitUntilReady(false).kind, GateKind::ready);
}

TEST_F(SupervisorFixture, MissingPrivilegeBlocksBothKindsOfRequest) {
  session.desktop.setScreenCaptureGranted(false);
  start();
  ASSERT_TRUE(becomes(Phase::blocked));
  EXPECT_EQ(health()["blocker"], "permission");
  EXPECT_EQ(health()["screenRecording"], false);
  // Passing true does not get past a permission blocker, unlike a pause.
  EXPECT_EQ(supervisor->waitUntilReady(true).blocker, ControlStateMachine::Blocker::permission);
  EXPECT_EQ(bannerText(), "Tarrow 未就绪：缺少屏幕录制权限");
  EXPECT_TRUE(session.desktop.openPanels(PanelKind::banner).front().second.banner.stopVisible);
  // Granting it takes effect at a later evaluation, with the intro.
  session.desktop.setScreenCaptureGranted(true);
  // Nothing is poked after the grant; the Supervisor sees it by re-evaluating on its own.
  ASSERT_TRUE(becomes(Phase::active));
  EXPECT_FALSE(session.desktop.openPanels(PanelKind::intro).empty());
}

TEST_F(SupervisorFixture, UserActivityPausesUntilTwoQuietSeconds) {
  start();
  ASSERT_TRUE(becomes(Phase::active));
  // Returns the future of whether the event reached the applications; user activity is passed on
  // and only changes the phase.
  EXPECT_TRUE(session.desktop.injectUserInput({5, 0, 0}).get());  // delivered, not swallowed
  EXPECT_EQ(phase(), Phase::paused);
  EXPECT_EQ(health()["control"], "paused");
  EXPECT_EQ(bannerText(), OverlayText::chinese().paused);
  // With true the gate answers ready at once even while paused; with false, below, it waits for
  // the pause to end.
  EXPECT_EQ(supervisor->waitUntilReady(true).kind, GateKind::ready);
  // Our own events neither pause nor abort.
  session.desktop.clearPosted();
  double before = clock.uptime();
  // A mutating request waits; its polls move the clock, and the evaluation
  // ends the pause once two quiet seconds have passed.
  EXPECT_EQ(supervisor->waitUntilReady(false).kind, GateKind::ready);
  // The wait is measured on the manual clock, which only moves through the gate's polls: at least
  // the two quiet seconds, and under the thirty-second limit.
  EXPECT_GE(clock.uptime() - before, 2.0);
  EXPECT_LT(clock.uptime() - before, 30.0);
}

TEST_F(SupervisorFixture, ContinuousActivityRefusesAMutatingRequestAfterThirtySeconds) {
  start();
  ASSERT_TRUE(becomes(Phase::active));
  auto activity = session.onMain([this] {
    // A 1 ms repeating timer sends activity straight to the monitor, so the quiet period never
    // begins.
    return session.loop.every(std::chrono::milliseconds(1), [this] { supervisor->monitor().handle({5, 0, 0}); });
  });
  ASSERT_TRUE(becomes(Phase::paused));
  double before = clock.uptime();
  // The gate gives up after thirty seconds of clock time and reports paused rather than ready.
  EXPECT_EQ(supervisor->waitUntilReady(false).kind, GateKind::paused);
  EXPECT_GE(clock.uptime() - before, 30.0);
  // Cancel the timer so it stops firing into the monitor before the fixture tears down.
  activity->cancel();
}

TEST_F(SupervisorFixture, EscapeAbortsOnceForGood) {
  start();
  ASSERT_TRUE(becomes(Phase::active));
  // The abort key is swallowed (false), and after it the tap is removed entirely (count 0).
  EXPECT_FALSE(session.desktop.injectUserInput({10, 53, 0}).get());  // swallowed
  EXPECT_EQ(phase(), Phase::aborted);
  EXPECT_TRUE(supervisor->abortFlag()->value());
  EXPECT_EQ(session.desktop.activeTapCount(), 0u);
  EXPECT_TRUE(session.desktop.injectUserInput({11, 53, 0}).get());  // the release reaches the applications
  // Stop and a sleep notification after the abort must not log again or change the reason; the log
  // check below expects exactly one line.
  session.desktop.pressStop();
  session.desktop.notify(SystemNotification::willSleep);
  // An empty onMain call waits until the Stop and sleep work queued before it has run.
  session.onMain([] {});
  auto h = health();
  EXPECT_EQ(h["control"], "aborted");
  EXPECT_EQ(h["abortReason"], "escape");
  EXPECT_EQ(h["abortChannel"], false);
  EXPECT_FALSE(h.contains("blocker"));
  EXPECT_EQ(log(), (std::vector<std::string>{"qel-agent computer-use: 用户已中止控制（escape）"}));
  EXPECT_EQ(supervisor->waitUntilReady(true).kind, GateKind::aborted);
  // The aborted notice without Stop button, and no frames; gone 4 s later.
  auto banner = session.desktop.openPanels(PanelKind::banner).front().second;
  EXPECT_EQ(banner.banner.text, OverlayText::chinese().aborted);
  EXPECT_FALSE(banner.banner.stopVisible);
  for (auto& [id, border] : session.desktop.openPanels(PanelKind::border)) EXPECT_FALSE(border.visible);
  // The aborted notice is taken down on its own timer, so the test polls for overlay().dismissed.
  ASSERT_TRUE(session.eventually([this] { return supervisor->overlay().dismissed; }));
  EXPECT_EQ(health()["overlay"], "hidden");
  EXPECT_FALSE(session.desktop.openPanels(PanelKind::banner).front().second.visible);
}

TEST_F(SupervisorFixture, ScreenLockWhilePausedAndTapNotices) {
  start();
  ASSERT_TRUE(becomes(Phase::active));
  // The tap is disabled behind the Supervisor's back; the first log line shows it noticed and
  // turned the tap back on.
  session.desktop.disableTaps(true);
  ASSERT_TRUE(session.eventually([this] { return !log().empty(); }));
  EXPECT_EQ(log().front(), "qel-agent computer-use: 系统停用了事件监听，已重新启用");
  EXPECT_TRUE(session.onMain([this] { return supervisor->monitor().tapEnabled(); }));
  session.desktop.injectUserInput({1, 0, 0}).get();
  EXPECT_EQ(phase(), Phase::paused);
  // A screen lock aborts from paused as well as from active.
  session.desktop.notify(SystemNotification::screenIsLocked);
  ASSERT_TRUE(becomes(Phase::aborted));
  EXPECT_EQ(health()["abortReason"], "screen_locked");
  session.desktop.pressStop();
  session.onMain([] {});
  // Two lines only, the tap notice and the abort; the later Stop press adds nothing.
  EXPECT_EQ(log().size(), 2u);
}

TEST_F(SupervisorFixture, StopButtonAborts) {
  start();
  ASSERT_TRUE(becomes(Phase::active));
  session.desktop.pressStop();
  ASSERT_TRUE(becomes(Phase::aborted));
  EXPECT_EQ(health()["abortReason"], "stop_button");
}

TEST_F(SupervisorFixture, OverlayAvailabilityFollowsPanelsAndScreens) {
  start();
  ASSERT_TRUE(becomes(Phase::active));
  auto border = session.desktop.openPanels(PanelKind::border).front().first;
  // Losing one border panel is enough to make the overlay unavailable and block control.
  session.desktop.hidePanelExternally(border);
  ASSERT_TRUE(becomes(Phase::blocked));
  EXPECT_EQ(health()["blocker"], "overlay");
  EXPECT_EQ(bannerText(), "Tarrow 未就绪：控制提示无法显示");
  // A rebuild on a screen change restores it; a new screen counts only once rebuilt.
  session.desktop.setDisplays({{1, {0, 0, 1512, 982}, std::nullopt}, {2, {1512, 0, 800, 600}, std::nullopt}}, 1);
  // Changing the displays alone does not restore availability; the new screen has no panels until
  // the rebuild the notification starts.
  EXPECT_FALSE(session.onMain([this] { return supervisor->overlay().isAvailable(); }));
  session.desktop.notify(SystemNotification::screenParametersChanged);
  ASSERT_TRUE(becomes(Phase::active));
  EXPECT_EQ(session.desktop.openPanels(PanelKind::border).size(), 2u);
}

TEST_F(SupervisorFixture, BannerMovesOutOfTheWayOfAClick) {
  start();
  ASSERT_TRUE(becomes(Phase::active));
  auto frame = session.desktop.openPanels(PanelKind::banner).front().second.frame;
  // In global points (y downwards) the banner's top edge lies 24 + 8 points below the screen's top.
  double top = 982.0 - frame.maxY();
  double left = frame.minX();
  Overlay& overlay = supervisor->overlay();
  // Points are in global y-down coordinates. A point 3 left of the left edge does not count as
  // covering, while 1 left does, and that call hides the banner.
  EXPECT_FALSE(session.onMain([&] { return overlay.hideBannerIfCovering({{left - 3, top + 5}}); }));
  EXPECT_TRUE(session.onMain([&] { return overlay.hideBannerIfCovering({{left - 1, top + 5}}); }));
  // This call reports false even though the point is inside the frame; the banner is already
  // hidden from the call before.
  EXPECT_FALSE(session.onMain([&] { return overlay.hideBannerIfCovering({{left + 5, top + 5}}); }));
  // A banner hidden for a click does not make the overlay unavailable, so the phase stays active
  // after restoreBanner.
  EXPECT_TRUE(session.onMain([&] { return overlay.isAvailable(); }));
  session.onMain([&] { overlay.restoreBanner(); });
  EXPECT_TRUE(session.desktop.openPanels(PanelKind::banner).front().second.visible);
  EXPECT_EQ(phase(), Phase::active);
}
