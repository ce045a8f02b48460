/*
 * Exercises the desktop layer against a simulated session. It covers the main loop's calls, timers
 * and cancellation, then the simulated desktop's display list, screen geometry, capture and input
 * taps, and finally the overlay's modes, intro panel, stop button and dismissal. session.onMain
 * runs a function on the loop's thread and returns its result or rethrows its exception. Its empty
 * form onMain([] {}) serves as a barrier, so that work posted earlier has run before a check.
 */
#include <gtest/gtest.h>

#include <future>

#include "Harness.h"
#include "tarrow/deskwarden/ControlStateMachine.h"
#include "tarrow/deskwarden/Desktop.h"
#include "tarrow/deskwarden/Overlay.h"
#include "tarrow/deskwarden/ScreenGeometry.h"

using namespace tarrow::deskwarden;
using namespace tarrow::deskwarden::testing;
using namespace tarrow::desktop;

TEST(MainLoopTest, CallsTimersAndCancelling) {
  Session session;
  EXPECT_EQ(session.onMain([] { return 7; }), 7);
  EXPECT_TRUE(session.onMain([&] { return session.loop.isLoopThread(); }));
  EXPECT_THROW(session.onMain([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);

  std::promise<void> fired;
  // A one-shot timer; waiting on the promise shows that it fired.
  session.loop.after(std::chrono::milliseconds(5), [&] { fired.set_value(); });
  fired.get_future().wait();

  std::atomic<int> ticks{0};
  std::promise<void> three;
  auto timer = session.loop.every(std::chrono::milliseconds(1), [&] {
    if (++ticks == 3) three.set_value();
  });
  three.get_future().wait();
  // Cancelled on the loop's thread: no tick runs afterwards.
  int seen = session.onMain([&] {
    timer->cancel();
    return ticks.load();
  });
  // The barrier and the two later timers give a stray tick time to run before the count is
  // compared.
  session.onMain([] {});
  session.loop.after(std::chrono::milliseconds(10), [] {});
  std::promise<void> later;
  session.loop.after(std::chrono::milliseconds(20), [&] { later.set_value(); });
  later.get_future().wait();
  EXPECT_EQ(ticks.load(), seen);
  EXPECT_FALSE(timer->active());
}

TEST(SimulatedSession, DisplaysScreensCaptureAndTaps) {
  Session session;
  // The main display, one above it, and a mirror of the main one.
  session.desktop.setDisplays({{5, {0, -600, 800, 600}, std::nullopt},
                               {1, {0, 0, 1000, 700}, std::nullopt},
                               {9, {0, 0, 1000, 700}, DisplayId{1}}},
                              1);
  // The mirror (id 9) is dropped, the main display (id 1) comes first, and numbering starts at 1.
  auto displays = Displays::current(session.desktop);
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].id, 1u);
  EXPECT_EQ(displays[1].number, 2);
  auto screens = session.desktop.screens();
  ASSERT_EQ(screens.size(), 2u);
  // Screens use a y-up space based on the main display: display 5 at y -600 with height 600 maps
  // to 700 - (-600 + 600) = 700.
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1000, 700}));
  EXPECT_EQ(screens[1].frame, (Rect{0, 700, 800, 600}));  // above the first screen: y upwards
  EXPECT_EQ(screens[0].visibleFrame.height, 676);

  Desktop desktop(session.desktop);
  // Two by two RGBA and all zero, with byte 0 (red) and byte 3 (alpha) set, so the top-left pixel
  // is opaque red.
  Raster picture(2, 2, PixelFormat::rgba8, 0);
  picture.mutableData()[0] = 255;  // top-left pixel red
  picture.mutableData()[3] = 255;
  session.desktop.setFramebuffer(1, picture);
  // Captured at 10x10 the picture is scaled: pixel (0,0) stays red and the bottom-right pixel
  // (9,9) has no red.
  auto image = desktop.captureImage(1, 10, 10);
  EXPECT_EQ(image.width(), 10);
  EXPECT_EQ(image.pixel(0, 0).r, 255);
  EXPECT_EQ(image.pixel(9, 9).r, 0);
  // Once only display 5 may be shared, capturing display 1 fails with displayUnavailable.
  session.desktop.setShareable(std::vector<DisplayId>{5});
  try {
    desktop.captureImage(1, 10, 10);
    FAIL() << "captured";
  } catch (const DesktopFailure& f) {
    EXPECT_EQ(f.kind(), DesktopFailure::Kind::displayUnavailable);
  }

  // A tap sees posted events with their marker, and user input without one.
  std::vector<TappedEvent> seen;
  auto tap = session.onMain([&] {
    // Records every event and returns false only for key code 53; the injected key with that code
    // then reports false.
    return session.desktop.createInputTap(InputMonitor::eventMask(), [&](const TappedEvent& e) {
      seen.push_back(e);
      return e.keyCode != 53;
    });
  });
  ASSERT_TRUE(tap);
  session.desktop.setTapEnabled(*tap, true);
  // The posted move carries kSyntheticEventMarker, the injected user key carries 0, and the
  // pointer ends at (1, 1).
  desktop.perform({InputStep::mouse(EventType::mouseMoved, {1, 1}, 0, 0, 0)}, nullptr);
  EXPECT_FALSE(session.desktop.injectUserInput({10, 53, 0}).get());
  session.onMain([] {});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].userData, kSyntheticEventMarker);
  EXPECT_EQ(seen[1].userData, 0);
  EXPECT_EQ(session.desktop.pointerLocation(), (Point{1, 1}));
  session.desktop.setAccessibilityTrusted(false);
  // Without accessibility trust no tap is created.
  EXPECT_FALSE(session.onMain([&] { return session.desktop.createInputTap(1, [](const TappedEvent&) { return true; }); }));
}

namespace {

// Creates and destroys the overlay on the loop's thread, like every other overlay access in these
// tests.
struct OverlayFixture : ::testing::Test {
  Session session;
  std::unique_ptr<Overlay> overlay;
  OverlayFixture() {
    session.onMain([this] { overlay = std::make_unique<Overlay>(session.desktop, session.loop, OverlayText::english()); });
  }
  ~OverlayFixture() override {
    session.onMain([this] { overlay.reset(); });
  }
  std::size_t intros() { return session.desktop.openPanels(PanelKind::intro).size(); }
  SimulatedDesktop::PanelState banner() { return session.desktop.openPanels(PanelKind::banner).front().second; }
};

}  // namespace

TEST_F(OverlayFixture, ModesIntroAndStop) {
  int stops = 0;
  session.onMain([&] {
    // In blocked mode the banner shows the not-ready text with the stop button, and every border
    // is hidden.
    overlay->mode = Overlay::Mode::blocked("cannot listen for the Esc key");
    overlay->rebuild();
  });
  EXPECT_EQ(banner().banner.text, "Tarrow is not ready: cannot listen for the Esc key");
  EXPECT_TRUE(banner().banner.stopVisible);
  for (auto& [id, border] : session.desktop.openPanels(PanelKind::border)) EXPECT_FALSE(border.visible);
  EXPECT_TRUE(session.onMain([&] { return overlay->isAvailable(); }));  // frames are not tested while blocked

  // Going active opens one intro; repeating active or switching to paused opens no further intro.
  session.onMain([&] { overlay->update(Overlay::Mode::active()); });
  EXPECT_EQ(intros(), 1u);
  session.onMain([&] { overlay->update(Overlay::Mode::active()); });
  session.onMain([&] { overlay->update(Overlay::Mode::paused()); });
  EXPECT_EQ(intros(), 1u);  // no new intro for the same mode or for a pause
  EXPECT_EQ(banner().banner.text, OverlayText::english().paused);
  session.onMain([&] { overlay->dismissIntro(); });
  EXPECT_EQ(session.desktop.openPanels(PanelKind::intro).front().second.alpha, 0.0);

  // A press before onStop is set does nothing; after it is set, one press counts once, once the
  // barrier has let the callback run.
  session.desktop.pressStop();  // no callback yet: nothing happens
  session.onMain([&] { overlay->onStop = [&] { ++stops; }; });
  session.desktop.pressStop();
  session.onMain([] {});
  EXPECT_EQ(stops, 1);

  // Applying aborted hides the stop button, and the overlay marks itself dismissed a little later,
  // so the test polls for it.
  session.onMain([&] {
    overlay->mode = Overlay::Mode::aborted();
    overlay->apply(overlay->mode);
  });
  EXPECT_FALSE(banner().banner.stopVisible);
  ASSERT_TRUE(session.eventually([&] { return overlay->dismissed; }));
  // After dismissal, restoreBanner still clears the hide flag, but neither update nor rebuild
  // shows the banner again, and the overlay reports itself unavailable.
  session.onMain([&] {
    overlay->bannerTemporarilyHidden = true;
    overlay->restoreBanner();
    overlay->update(Overlay::Mode::active());
    overlay->rebuild();
  });
  EXPECT_FALSE(session.onMain([&] { return overlay->bannerTemporarilyHidden; }));
  EXPECT_FALSE(banner().visible);
  EXPECT_FALSE(session.onMain([&] { return overlay->isAvailable(); }));
}
