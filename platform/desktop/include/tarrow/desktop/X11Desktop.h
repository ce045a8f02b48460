// The desktop session of a Linux desktop running X11, spoken through XCB:
// displays from XRandR monitors (the primary one is the main display, one
// point per pixel), capture through MIT-SHM (GetImage where shared memory is
// refused) with the pointer drawn in from XFIXES, XTest for pointer, buttons, wheel, keys and text, XInput2 raw
// events for the input tap with Esc taken by a passive grab on the root
// window, applications from the EWMH properties and /proc, overlay panels as
// override-redirect windows drawn with cairo (SHAPE cuts the border ring), and
// sleep, lock and session changes from logind and the screen saver over
// D-Bus where a bus answers.
//
// Two connections: the main loop's, which carries the tap, the grab, the
// panels and the screen-change notices and is read from its descriptor on
// the main loop; and a request connection under a lock for everything other
// threads ask (displays, capture hand-off, posting, pointer, applications).
// XCB reports a server that went away instead of ending the process; from
// then on the session offers nothing, and `info()` says it was lost.
//
// Own events: every event posted here goes through the server's XTEST
// devices and is first written into a short record (what was posted, and the
// user data it carried). A raw event is Deskwarden's own only when it comes
// from an XTEST device of the core pointer or keyboard and matches an entry
// of that record; input from any other device, or XTEST input nobody here
// posted (another program), is the user's.
//
// Thread-safety: as DesktopBackend says. Construct and destroy on the main
// loop's thread (or before it runs / after it stopped).
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tarrow/desktop/Desktop.h"
#include "tarrow/desktop/MainLoop.h"

namespace tarrow::desktop {

// The X server cannot serve as a desktop; the message names what is missing.
class X11Unavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class X11Desktop final : public DesktopBackend {
 public:
  // Connects to the server `displayName` names (as DISPLAY does) and checks
  // the extensions. Throws X11Unavailable.
  X11Desktop(MainLoop& mainLoop, const std::string& displayName);
  ~X11Desktop() override;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  // Called once, on the main loop, when the server goes away.
  void onConnectionLost(std::function<void()> callback);

  BackendInfo info() override;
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
  Accessibility& accessibility() override;

  struct Impl;

 private:
  bool postLocked(const SyntheticEvent& event);

  std::unique_ptr<Impl> impl_;
};

}  // namespace tarrow::desktop
