// The desktop session as Deskwarden uses it: displays and screens, capture of
// a display, posting synthetic pointer, keyboard, text and scroll events, the
// pointer position, an input tap that sees (and may swallow) the user's input,
// running and frontmost applications, privileges, system notifications,
// overlay panels, and the accessibility interface.
//
// One abstract backend with three implementations: `X11Desktop`, the real
// session of a Linux desktop running X11; `SimulatedDesktop`, which tests
// script; and `UnavailableDesktop`, which stands for a session that offers
// nothing (no display, no privileges) and says why.
//
// Coordinates: display bounds, event positions and the pointer are global
// points, origin at the top-left corner of the main display, y downwards.
// Screens and panel frames use the bottom-left origin of a window system whose
// first screen holds the menu bar (y upwards from that screen's bottom edge).
//
// Thread-safety: capture, posting, the pointer, applications, privileges and
// accessibility may be used from any thread. Input taps, notifications and
// panels belong to the main loop's thread; their callbacks run there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarrow/desktop/Accessibility.h"
#include "tarrow/desktop/Geometry.h"
#include "tarrow/desktop/Raster.h"

namespace tarrow::desktop {

using DisplayId = std::uint32_t;

struct DisplayDescription {
  DisplayId id = 0;
  Rect bounds;                       // global points
  std::optional<DisplayId> mirrors;  // the display this one mirrors, if any
};

// Event types, numbered as the input system numbers them.
namespace EventType {
inline constexpr std::uint32_t leftMouseDown = 1, leftMouseUp = 2, rightMouseDown = 3, rightMouseUp = 4,
                               mouseMoved = 5, leftMouseDragged = 6, rightMouseDragged = 7, keyDown = 10,
                               keyUp = 11, flagsChanged = 12, scrollWheel = 22, otherMouseDown = 25,
                               otherMouseUp = 26, otherMouseDragged = 27, tapDisabledByTimeout = 0xFFFFFFFE,
                               tapDisabledByUserInput = 0xFFFFFFFF;
}

// Modifier flags of events.
namespace EventFlag {
inline constexpr std::uint64_t shift = 0x20000, control = 0x40000, alternate = 0x80000, command = 0x100000,
                               secondaryFn = 0x800000, super = 0x1000000;
}

// Virtual key codes of the modifier keys. The other keys are numbered as on
// the ANSI layout the key map describes; `super` is a code that layout leaves
// free, for the logo key Linux desktops call Super.
namespace VirtualKey {
inline constexpr std::uint16_t escape = 53, command = 55, shift = 56, capsLock = 57, option = 58, control = 59,
                               function = 63, super = 54;
}

// Which backend serves the session and, when it cannot act, why.
struct BackendInfo {
  std::string name;    // "x11", "unavailable", "simulated"
  std::string detail;  // the server reached, or what is missing
  bool usable = true;  // false: nothing can be captured or posted
};

// One synthetic event to post. `userData` goes into the event's source
// user-data field, where an input tap can read it back.
struct SyntheticEvent {
  enum class Kind { mouse, key, unicode, scroll };
  Kind kind = Kind::mouse;
  std::uint32_t type = 0;  // mouse: the mouse event type
  Point at;                // mouse, scroll
  std::int64_t button = 0;
  std::int64_t clickState = 0;
  std::uint64_t flags = 0;
  std::uint16_t keyCode = 0;  // key; unicode events use key 0
  bool down = false;          // key, unicode
  std::u16string units;       // unicode
  std::int32_t vertical = 0, horizontal = 0;  // scroll, in lines
  std::int64_t userData = 0;
  friend bool operator==(const SyntheticEvent&, const SyntheticEvent&) = default;
};

// What an input tap sees of one event.
struct TappedEvent {
  std::uint32_t type = 0;
  std::int64_t keyCode = 0;
  std::int64_t userData = 0;
};

struct RunningApplication {
  enum class ActivationPolicy { regular, accessory, prohibited };
  std::int32_t pid = 0;
  std::optional<std::string> name;
  std::optional<std::string> bundleID;
  ActivationPolicy policy = ActivationPolicy::regular;
  bool active = false;
};

enum class SystemNotification { willSleep, screensDidSleep, sessionDidResignActive, screenIsLocked,
                                screenParametersChanged };

struct Screen {
  Rect frame;         // bottom-left origin
  Rect visibleFrame;  // without the menu bar
};

enum class PanelKind { border, banner, intro };

// The content of the banner panel.
struct BannerContent {
  std::string text;
  std::string stopTitle;
  bool stopVisible = true;
};

struct IntroContent {
  std::string title;
  std::string body;
};

// A capture that the platform refused; the message says why.
class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DesktopBackend {
 public:
  using PanelId = std::uint64_t;
  using TapId = std::uint64_t;

  virtual ~DesktopBackend() = default;

  // Which backend this is and whether it can act now (a session can be lost
  // while the process runs).
  virtual BackendInfo info() = 0;

  // Displays in the platform's order, mirrors included; empty when the
  // platform cannot report them.
  virtual std::vector<DisplayDescription> displays() = 0;
  virtual DisplayId mainDisplay() = 0;
  // The displays that may be captured now.
  virtual std::vector<DisplayId> shareableDisplays() = 0;
  // The display at `width` x `height` pixels, without this process's own
  // windows. Throws CaptureError.
  virtual Raster capture(DisplayId display, int width, int height) = 0;

  // Posts one event at the hardware level. False when the event cannot be
  // created (nothing is posted then).
  virtual bool post(const SyntheticEvent& event) = 0;
  virtual std::optional<Point> pointerLocation() = 0;

  // An active input tap at the head of the session's taps; `callback` runs on
  // the main loop for every event whose type is in `mask`, and for the two
  // tap-disabled notices, and returns false to swallow the event. None when
  // the session refuses (no privilege).
  virtual std::optional<TapId> createInputTap(std::uint64_t mask,
                                              std::function<bool(const TappedEvent&)> callback) = 0;
  virtual bool isTapEnabled(TapId tap) = 0;
  virtual void setTapEnabled(TapId tap, bool enabled) = 0;
  virtual void removeTap(TapId tap) = 0;

  virtual std::vector<RunningApplication> runningApplications() = 0;
  virtual std::optional<RunningApplication> frontmostApplication() = 0;

  virtual bool accessibilityTrusted() = 0;
  virtual bool screenCaptureGranted() = 0;

  // Delivers the notifications on the main loop; observers stay for the life
  // of the backend.
  virtual void observe(std::function<void(SystemNotification)> observer) = 0;

  // Screens in the system's order, the one with the menu bar first.
  virtual std::vector<Screen> screens() = 0;
  virtual PanelId createPanel(PanelKind kind, Rect frame, bool ignoresMouse) = 0;
  virtual void setPanelFrame(PanelId panel, Rect frame) = 0;
  virtual Rect panelFrame(PanelId panel) = 0;
  virtual void orderFront(PanelId panel) = 0;  // never activates the application
  virtual void orderOut(PanelId panel) = 0;
  virtual void closePanel(PanelId panel) = 0;
  virtual bool isPanelVisible(PanelId panel) = 0;
  // Animates the panel's opacity; `done` runs on the main loop afterwards.
  virtual void animateAlpha(PanelId panel, double alpha, double seconds, std::function<void()> done) = 0;
  virtual void setBannerContent(PanelId panel, const BannerContent& content, std::function<void()> onStop) = 0;
  // The size the banner's content needs.
  virtual Size bannerFittingSize(PanelId panel) = 0;
  virtual void setIntroContent(PanelId panel, const IntroContent& content) = 0;

  virtual Accessibility& accessibility() = 0;
};

}  // namespace tarrow::desktop
