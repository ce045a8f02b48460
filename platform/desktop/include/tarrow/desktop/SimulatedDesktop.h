// A desktop session in memory, scripted by tests: displays and mirrors, a
// framebuffer per display, running applications, an accessibility tree
// (SimulatedAccessibility), a log of posted events with their times, user
// input injected into the input taps, privileges granted or revoked at run
// time, system notifications and the state of every overlay panel.
//
// Posted events pass through the input taps like the user's own (on the main
// loop, later), so that a tap can tell them apart by their user data.
//
// Thread-safety: every operation may be called from any thread; one internal
// lock. Tap callbacks, notification observers, Stop presses and animation
// completions run on the main loop given at construction.
#pragma once

#include <chrono>
#include <future>
#include <map>
#include <mutex>

#include "tarrow/desktop/Desktop.h"
#include "tarrow/desktop/MainLoop.h"
#include "tarrow/desktop/SimulatedAccessibility.h"

namespace tarrow::desktop {

class SimulatedDesktop final : public DesktopBackend {
 public:
  explicit SimulatedDesktop(MainLoop& mainLoop);

  // Scripting the session.
  void setDisplays(std::vector<DisplayDescription> displays, DisplayId mainDisplay);
  // Limits the shareable displays; by default every display is shareable.
  void setShareable(std::optional<std::vector<DisplayId>> displays);
  // The picture of a display, at any size; captures scale it.
  void setFramebuffer(DisplayId display, Raster picture);
  void failCaptures(std::optional<std::string> message);
  void setPointer(std::optional<Point> location);
  void setRunningApplications(std::vector<RunningApplication> applications);
  void setFrontmost(std::optional<std::int32_t> pid);
  void setAccessibilityTrusted(bool trusted);
  void setScreenCaptureGranted(bool granted);
  // Whether the session lets this process create input taps.
  void allowInputTaps(bool allowed);
  // Posting fails (the event cannot be created) for events for which `rule`
  // returns true.
  void failPosting(std::function<bool(const SyntheticEvent&)> rule);

  SimulatedAccessibility& simulatedAccessibility() { return accessibility_; }

  // User input: runs through the taps on the main loop; the future tells
  // whether the event reached the applications (no tap swallowed it).
  std::future<bool> injectUserInput(TappedEvent event);
  // The system switches a tap off and tells it so.
  void disableTaps(bool byTimeout);
  void notify(SystemNotification notification);

  // What Deskwarden did.
  struct Posted {
    SyntheticEvent event;
    std::chrono::steady_clock::time_point at;
    bool bannerShown = false;  // a banner panel was on the screen when the event went out
  };
  std::vector<Posted> posted() const;
  void clearPosted();
  std::size_t activeTapCount() const;

  struct PanelState {
    PanelKind kind = PanelKind::border;
    Rect frame;
    bool ignoresMouse = true;
    bool visible = false;
    bool closed = false;
    double alpha = 1.0;
    BannerContent banner;
    IntroContent intro;
  };
  // Panels that are not closed, in creation order.
  std::vector<std::pair<PanelId, PanelState>> openPanels() const;
  std::vector<std::pair<PanelId, PanelState>> openPanels(PanelKind kind) const;
  // Another program (or the window server) takes a panel off the screen.
  void hidePanelExternally(PanelId panel);
  // The user presses the banner's Stop button (delivered on the main loop).
  void pressStop();

  // DesktopBackend
  BackendInfo info() override { return {"simulated", "a scripted session in memory", true}; }
  std::vector<DisplayDescription> displays() override;
  DisplayId mainDisplay() override;
  std::vector<DisplayId> shareableDisplays() override;
  Raster capture(DisplayId display, int width, int height) override;
  bool post(const SyntheticEvent& event) override;
  std::optional<Point> pointerLocation() override;
  std::optional<TapId> createInputTap(std::uint64_t mask, std::function<bool(const TappedEvent&)> callback) override;
  bool isTapEnabled(TapId tap) override;
  void setTapEnabled(TapId tap, bool enabled) override;
  void removeTap(TapId tap) override;
  std::vector<RunningApplication> runningApplications() override;
  std::optional<RunningApplication> frontmostApplication() override;
  bool accessibilityTrusted() override;
  bool screenCaptureGranted() override;
  void observe(std::function<void(SystemNotification)> observer) override;
  std::vector<Screen> screens() override;
  PanelId createPanel(PanelKind kind, Rect frame, bool ignoresMouse) override;
  void setPanelFrame(PanelId panel, Rect frame) override;
  Rect panelFrame(PanelId panel) override;
  void orderFront(PanelId panel) override;
  void orderOut(PanelId panel) override;
  void closePanel(PanelId panel) override;
  bool isPanelVisible(PanelId panel) override;
  void animateAlpha(PanelId panel, double alpha, double seconds, std::function<void()> done) override;
  void setBannerContent(PanelId panel, const BannerContent& content, std::function<void()> onStop) override;
  Size bannerFittingSize(PanelId panel) override;
  void setIntroContent(PanelId panel, const IntroContent& content) override;
  Accessibility& accessibility() override { return accessibility_; }

 private:
  struct Tap {
    std::uint64_t mask = 0;
    std::function<bool(const TappedEvent&)> callback;
    bool enabled = true;
  };
  struct Panel {
    PanelState state;
    std::function<void()> onStop;
  };

  // Runs on the main loop: offers the event to every enabled tap whose mask
  // holds its type; false when one swallowed it.
  bool runTaps(const TappedEvent& event);

  MainLoop& mainLoop_;
  SimulatedAccessibility accessibility_;
  mutable std::mutex mutex_;
  std::vector<DisplayDescription> displays_;
  DisplayId main_ = 0;
  std::optional<std::vector<DisplayId>> shareable_;
  std::map<DisplayId, Raster> framebuffers_;
  std::optional<std::string> captureFailure_;
  std::optional<Point> pointer_;
  std::vector<RunningApplication> applications_;
  std::optional<std::int32_t> frontmost_;
  bool accessibilityTrusted_ = true;
  bool screenCaptureGranted_ = true;
  bool tapsAllowed_ = true;
  std::function<bool(const SyntheticEvent&)> postFailure_;
  std::vector<Posted> posted_;
  std::map<TapId, Tap> taps_;
  TapId nextTap_ = 1;
  std::vector<std::function<void(SystemNotification)>> observers_;
  std::map<PanelId, Panel> panels_;
  PanelId nextPanel_ = 1;
};

}  // namespace tarrow::desktop
