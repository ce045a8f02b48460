// The inside of X11Desktop, shared by its source files: the two connections,
// the keyboard map, the record of posted events, the tap and the panels.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tarrow/desktop/X11Desktop.h"

namespace tarrow::desktop {

// A reply of XCB, freed with free().
template <class T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
XReply<T> xreply(T* reply) {
  return XReply<T>(reply, &std::free);
}

// One monitor in root-window pixels.
struct X11Monitor {
  std::uint32_t name = 0;  // the monitor's name atom, its identity
  bool primary = false;
  int x = 0, y = 0, width = 0, height = 0;
};

// The session's keyboard as the core protocol maps it.
struct X11Keymap {
  xcb_keycode_t minKeycode = 8, maxKeycode = 255;
  int perKeycode = 0;
  std::vector<xcb_keysym_t> keysyms;          // perKeycode columns per keycode
  std::vector<xcb_keycode_t> shiftKeycodes;   // keycodes of the Shift modifier
  std::vector<xcb_keycode_t> spareKeycodes;   // keycodes without any keysym

  xcb_keysym_t at(xcb_keycode_t keycode, int column) const;
  // The keycode and whether Shift is needed for a keysym on the first level
  // pair of the first group.
  std::optional<std::pair<xcb_keycode_t, bool>> find(xcb_keysym_t keysym) const;
};

// What was posted and not yet seen back as a raw event.
struct PostedRecord {
  enum class Kind { key, button, motion, grabbedKey };
  Kind kind = Kind::key;
  bool press = true;
  std::uint32_t detail = 0;
  std::int64_t userData = 0;
  std::chrono::steady_clock::time_point expires;
};

struct X11Panel {
  xcb_window_t window = 0;
  PanelKind kind = PanelKind::border;
  Rect frame;  // bottom-left origin, as given
  bool ignoresMouse = true;
  bool shown = false;
  double alpha = 1.0;
  BannerContent banner;
  IntroContent intro;
  std::function<void()> onStop;
  Rect stopButton;  // in window pixels, for the Stop press
  std::shared_ptr<MainLoop::Timer> animation;
};

struct X11Desktop::Impl {
  MainLoop& mainLoop;
  std::string displayName;
  std::string serverDescription;

  // The main loop's connection: tap, grab, panels, notices.
  xcb_connection_t* main = nullptr;
  xcb_screen_t* mainScreen = nullptr;
  std::shared_ptr<MainLoop::Watch> watch;
  std::uint8_t xinputOpcode = 0;
  std::uint8_t randrEventBase = 0;
  bool shm = false;
  bool cursorImages = false;  // XFIXES: the pointer is drawn into captures
  bool lost = false;  // main loop's view; `lostFlag` for other threads
  std::function<void()> onLost;

  // The request connection, under its lock.
  std::mutex requestMutex;
  xcb_connection_t* request = nullptr;
  xcb_screen_t* requestScreen = nullptr;
  std::optional<X11Keymap> keymap;
  // Keysyms put on spare keycodes for text the layout lacks, and when each
  // was last used; put back once the typing has settled.
  std::map<xcb_keycode_t, std::pair<xcb_keysym_t, std::chrono::steady_clock::time_point>> borrowed;
  std::shared_ptr<MainLoop::Timer> restoreTimer;

  // The record of posted events, shared by the posting thread and the tap.
  std::mutex recordMutex;
  std::deque<PostedRecord> record;
  std::set<std::uint16_t> xtestDevices;  // the core XTEST pointer and keyboard

  // The tap (at most one at a time).
  struct Tap {
    TapId id = 0;
    std::uint64_t mask = 0;
    std::function<bool(const TappedEvent&)> callback;
    bool enabled = true;
  };
  std::optional<Tap> tap;
  TapId nextTap = 1;
  xcb_keycode_t escapeKeycode = 0;
  std::set<std::uint16_t> frozenKeyboards;  // frozen on an Esc being decided
  bool escapeGrabSuspended = false;

  // The main display's top-left corner in root pixels: global points are
  // root pixels less this.
  std::atomic<int> originX{0}, originY{0};

  std::vector<std::function<void(SystemNotification)>> observers;
  std::map<PanelId, X11Panel> panels;
  PanelId nextPanel = 1;

  std::unique_ptr<Accessibility> accessibility;
  struct SessionBus;
  std::shared_ptr<SessionBus> bus;  // shared: its type is complete in one file only

  std::atomic<bool> lostFlag{false};

  explicit Impl(MainLoop& loop) : mainLoop(loop) {}

  // Main loop: reads every event waiting on the main connection.
  void drain();
  // After a reply on the main connection: events that came with it wait in
  // XCB's queue, where the descriptor no longer shows them.
  void scheduleDrain();
  bool drainScheduled = false;
  void handleGeneric(xcb_generic_event_t* event);
  void handlePanelEvent(xcb_generic_event_t* event);
  void connectionLost();
  xcb_keycode_t findEscapeKeycode();
  bool grabEscape();
  void ungrabEscape();
  void suspendEscapeGrab();
  void resumeEscapeGrab();
  void updateOrigin();
  void notify(SystemNotification notification);

  // Request connection, lock held.
  std::vector<X11Monitor> monitors(xcb_connection_t* connection, xcb_screen_t* screen);
  const X11Keymap& keymapLocked();
  std::optional<xcb_keycode_t> borrowKeycode(xcb_keysym_t keysym);
  void scheduleRestore();
  void restoreBorrowed();  // takes the lock itself
  void discardRequestEvents();
  bool requestAlive();

  // Panels, main loop.
  void drawPanel(X11Panel& panel);
  void placePanel(X11Panel& panel);
  std::vector<Screen> screensNow();
  // Takes every shown panel off the screen and returns them, to put back.
  std::vector<xcb_window_t> hidePanelsForCapture();
  void restorePanels(const std::vector<xcb_window_t>& windows);
  // Puts every shown panel back on top of the stack, the banner highest.
  void raisePanels();
  bool raiseScheduled = false;

  // Own events.
  void remember(PostedRecord record);
  std::optional<std::int64_t> recognise(PostedRecord::Kind kind, bool press, std::uint32_t detail,
                                        std::uint16_t sourceDevice);

  void startSessionBus();
  void stopSessionBus();
};

// keysym of a Unicode code point, as the X keysym encoding defines it.
xcb_keysym_t keysymOfCodePoint(char32_t codePoint);
// keysym of a virtual key code of the key map; 0 when X has no such key.
xcb_keysym_t keysymOfVirtualKey(std::uint16_t keyCode);

}  // namespace tarrow::desktop
