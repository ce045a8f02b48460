// Posting through XTest, the keyboard map and its borrowed keycodes, the
// record of posted events, and the input tap (XInput2 raw events on the root
// window plus a synchronous passive grab of Esc).
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>

#include "X11DesktopImpl.h"

namespace tarrow::desktop {

namespace {

constexpr auto kRecordLifetime = std::chrono::seconds(2);
// A keysym lent to a spare keycode is put back once no text has used it for
// this long (and when Deskwarden ends): clients look a key up in the server's
// map when they read its event, which on a busy machine may be seconds after
// it was posted. No physical key sends a spare keycode, so keeping the loan
// costs nothing.
constexpr auto kBorrowSettle = std::chrono::seconds(60);

constexpr xcb_keysym_t XK_Escape = 0xff1b;

bool isModifierKeysym(xcb_keysym_t keysym) { return keysym >= 0xffe1 && keysym <= 0xffee; }

}  // namespace

xcb_keysym_t keysymOfCodePoint(char32_t codePoint) {
  if ((codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff)) return codePoint;
  if (codePoint == '\n' || codePoint == '\r') return 0xff0d;  // Return
  if (codePoint == '\t') return 0xff09;
  if (codePoint == 0x08) return 0xff08;
  if (codePoint < 0x20 || codePoint > 0x10ffff) return 0;
  return 0x01000000 | codePoint;
}

xcb_keysym_t keysymOfVirtualKey(std::uint16_t keyCode) {
  // Letters and digits of the ANSI layout, by their virtual codes.
  static const std::map<std::uint16_t, xcb_keysym_t> table = [] {
    std::map<std::uint16_t, xcb_keysym_t> t = {
        {0, 'a'},  {1, 's'},  {2, 'd'},  {3, 'f'},  {4, 'h'},  {5, 'g'},  {6, 'z'},  {7, 'x'},  {8, 'c'},
        {9, 'v'},  {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'}, {31, 'o'},
        {32, 'u'}, {34, 'i'}, {35, 'p'}, {37, 'l'}, {38, 'j'}, {40, 'k'}, {45, 'n'}, {46, 'm'},
        {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'}, {22, '6'}, {23, '5'}, {25, '9'}, {26, '7'}, {28, '8'},
        {29, '0'}, {24, '='}, {27, '-'}, {30, ']'}, {33, '['}, {39, '\''}, {41, ';'}, {42, '\\'}, {43, ','},
        {44, '/'}, {47, '.'}, {50, '`'},
        {36, 0xff0d},   // Return
        {76, 0xff8d},   // KP_Enter
        {48, 0xff09},   // Tab
        {49, ' '},      // space
        {51, 0xff08},   // BackSpace
        {53, XK_Escape},
        {117, 0xffff},  // Delete
        {115, 0xff50},  // Home
        {119, 0xff57},  // End
        {116, 0xff55},  // Prior
        {121, 0xff56},  // Next
        {123, 0xff51}, {124, 0xff53}, {125, 0xff54}, {126, 0xff52},  // Left Right Down Up
        {57, 0xffe5},   // Caps_Lock
        // What a Linux user means by the modifiers: cmd is Control, the main
        // shortcut modifier here; option is Alt; the logo key is Super.
        {VirtualKey::command, 0xffe3},  // Control_L
        {VirtualKey::control, 0xffe3},  // Control_L
        {VirtualKey::shift, 0xffe1},    // Shift_L
        {VirtualKey::option, 0xffe9},   // Alt_L
        {VirtualKey::super, 0xffeb},    // Super_L
    };
    const std::uint16_t functionKeys[20] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                            103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
    for (int i = 0; i < 20; ++i) t[functionKeys[i]] = 0xffbe + i;  // F1 ... F20
    return t;
  }();
  auto it = table.find(keyCode);
  return it == table.end() ? 0 : it->second;
}

xcb_keysym_t X11Keymap::at(xcb_keycode_t keycode, int column) const {
  if (keycode < minKeycode || keycode > maxKeycode || column >= perKeycode) return 0;
  std::size_t index = static_cast<std::size_t>(keycode - minKeycode) * perKeycode + column;
  return index < keysyms.size() ? keysyms[index] : 0;
}

std::optional<std::pair<xcb_keycode_t, bool>> X11Keymap::find(xcb_keysym_t keysym) const {
  for (int column = 0; column < std::min(perKeycode, 2); ++column) {
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
      if (at(static_cast<xcb_keycode_t>(keycode), column) == keysym) {
        return std::make_pair(static_cast<xcb_keycode_t>(keycode), column == 1);
      }
    }
  }
  return std::nullopt;
}

namespace {

X11Keymap readKeymap(xcb_connection_t* c) {
  X11Keymap map;
  const xcb_setup_t* setup = xcb_get_setup(c);
  map.minKeycode = setup->min_keycode;
  map.maxKeycode = setup->max_keycode;
  auto reply = xreply(xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, map.minKeycode, static_cast<std::uint8_t>(map.maxKeycode - map.minKeycode + 1)),
      nullptr));
  if (!reply) return map;
  map.perKeycode = reply->keysyms_per_keycode;
  auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
  map.keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
  auto modifiers = xreply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (modifiers) {
    auto* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    for (int i = 0; i < modifiers->keycodes_per_modifier; ++i) {
      if (codes[i]) map.shiftKeycodes.push_back(codes[i]);  // the Shift row comes first
    }
  }
  // Spare keycodes, from the top: those that carry no keysym at all.
  for (int keycode = map.maxKeycode; keycode >= map.minKeycode; --keycode) {
    bool empty = true;
    for (int column = 0; column < map.perKeycode && empty; ++column) {
      empty = map.at(static_cast<xcb_keycode_t>(keycode), column) == 0;
    }
    if (empty) map.spareKeycodes.push_back(static_cast<xcb_keycode_t>(keycode));
  }
  return map;
}

}  // namespace

const X11Keymap& X11Desktop::Impl::keymapLocked() {
  if (!keymap) keymap = readKeymap(request);
  return *keymap;
}

void X11Desktop::Impl::remember(PostedRecord entry) {
  std::lock_guard lock(recordMutex);
  auto now = std::chrono::steady_clock::now();
  while (!record.empty() && record.front().expires < now) record.pop_front();
  entry.expires = now + kRecordLifetime;
  record.push_back(entry);
}

std::optional<std::int64_t> X11Desktop::Impl::recognise(PostedRecord::Kind kind, bool press, std::uint32_t detail,
                                                         std::uint16_t sourceDevice) {
  if (!xtestDevices.count(sourceDevice)) return std::nullopt;
  std::lock_guard lock(recordMutex);
  auto now = std::chrono::steady_clock::now();
  while (!record.empty() && record.front().expires < now) record.pop_front();
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (it->kind == kind && it->press == press && (kind == PostedRecord::Kind::motion || it->detail == detail)) {
      std::int64_t userData = it->userData;
      record.erase(it);
      return userData;
    }
  }
  return std::nullopt;
}

// ---- Posting ----

namespace {

struct Poster {
  X11Desktop::Impl& d;
  std::int64_t userData;
  int originX, originY;

  void key(xcb_keycode_t keycode, bool press) {
    d.remember({PostedRecord::Kind::key, press, keycode, userData, {}});
    if (d.keymapLocked().at(keycode, 0) == XK_Escape) {
      d.remember({PostedRecord::Kind::grabbedKey, press, keycode, userData, {}});
    }
    xcb_test_fake_input(d.request, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
  }
  void button(std::uint8_t number, bool press) {
    d.remember({PostedRecord::Kind::button, press, number, userData, {}});
    xcb_test_fake_input(d.request, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number, XCB_CURRENT_TIME, XCB_NONE,
                        0, 0, 0);
  }
  void move(Point at) {
    d.remember({PostedRecord::Kind::motion, true, 0, userData, {}});
    xcb_test_fake_input(d.request, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, d.requestScreen->root,
                        static_cast<std::int16_t>(std::lround(at.x) + originX),
                        static_cast<std::int16_t>(std::lround(at.y) + originY), 0);
  }
  // Presses and releases the key that types `keysym`, lending a spare
  // keycode when the layout has none. False when neither works.
  bool tap(xcb_keysym_t keysym) {
    const X11Keymap& map = d.keymapLocked();
    if (auto found = map.find(keysym)) {
      auto [keycode, shifted] = *found;
      if (shifted && map.shiftKeycodes.empty()) shifted = false;
      if (shifted) key(map.shiftKeycodes.front(), true);
      key(keycode, true);
      key(keycode, false);
      if (shifted) key(map.shiftKeycodes.front(), false);
      return true;
    }
    auto keycode = d.borrowKeycode(keysym);
    if (!keycode) return false;
    key(*keycode, true);
    key(*keycode, false);
    return true;
  }
};

std::uint8_t xButton(std::int64_t button) {
  switch (button) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    default: return static_cast<std::uint8_t>(std::clamp<std::int64_t>(button + 5, 8, 255));
  }
}

}  // namespace

std::optional<xcb_keycode_t> X11Desktop::Impl::borrowKeycode(xcb_keysym_t keysym) {
  auto now = std::chrono::steady_clock::now();
  for (auto& [keycode, lent] : borrowed) {
    if (lent.first == keysym) {
      lent.second = now;
      return keycode;
    }
  }
  const X11Keymap& map = keymapLocked();
  std::optional<xcb_keycode_t> chosen;
  for (xcb_keycode_t spare : map.spareKeycodes) {
    if (!borrowed.count(spare)) {
      chosen = spare;
      break;
    }
  }
  if (!chosen) {
    // Every spare keycode is lent: take back the one idle longest.
    auto oldest = std::min_element(borrowed.begin(), borrowed.end(),
                                   [](const auto& a, const auto& b) { return a.second.second < b.second.second; });
    if (oldest == borrowed.end()) return std::nullopt;
    chosen = oldest->first;
  }
  xcb_keysym_t keysyms[2] = {keysym, keysym};
  xcb_change_keyboard_mapping(request, 1, *chosen, 2, keysyms);
  borrowed[*chosen] = {keysym, now};
  scheduleRestore();
  return chosen;
}

void X11Desktop::Impl::scheduleRestore() {
  if (restoreTimer && restoreTimer->active()) return;
  restoreTimer = mainLoop.after(kBorrowSettle, [this] { restoreBorrowed(); });
}

void X11Desktop::Impl::restoreBorrowed() {
  std::lock_guard lock(requestMutex);
  auto now = std::chrono::steady_clock::now();
  for (auto it = borrowed.begin(); it != borrowed.end();) {
    if (now - it->second.second >= kBorrowSettle) {
      xcb_keysym_t none[2] = {0, 0};
      xcb_change_keyboard_mapping(request, 1, it->first, 2, none);
      it = borrowed.erase(it);
    } else {
      ++it;
    }
  }
  xcb_flush(request);
  if (!borrowed.empty()) restoreTimer = mainLoop.after(kBorrowSettle, [this] { restoreBorrowed(); });
}

bool X11Desktop::post(const SyntheticEvent& event) {
  Impl& d = *impl_;
  bool escape = event.kind == SyntheticEvent::Kind::key && keysymOfVirtualKey(event.keyCode) == XK_Escape;
  if (escape && event.down) d.mainLoop.call([&d] { d.suspendEscapeGrab(); });
  bool posted = postLocked(event);
  if (escape && !event.down) d.mainLoop.call([&d] { d.resumeEscapeGrab(); });
  return posted;
}

bool X11Desktop::postLocked(const SyntheticEvent& event) {
  Impl& d = *impl_;
  std::lock_guard lock(d.requestMutex);
  if (!d.requestAlive()) return false;
  d.discardRequestEvents();
  Poster poster{d, event.userData, d.originX.load(), d.originY.load()};
  switch (event.kind) {
    case SyntheticEvent::Kind::mouse:
      switch (event.type) {
        case EventType::mouseMoved:
        case EventType::leftMouseDragged:
        case EventType::rightMouseDragged:
        case EventType::otherMouseDragged:
          poster.move(event.at);
          break;
        case EventType::leftMouseDown:
        case EventType::rightMouseDown:
        case EventType::otherMouseDown:
          poster.move(event.at);
          poster.button(xButton(event.button), true);
          break;
        case EventType::leftMouseUp:
        case EventType::rightMouseUp:
        case EventType::otherMouseUp:
          poster.move(event.at);
          poster.button(xButton(event.button), false);
          break;
        default:
          return false;
      }
      break;
    case SyntheticEvent::Kind::key: {
      xcb_keysym_t keysym = keysymOfVirtualKey(event.keyCode);
      if (!keysym) return false;
      const X11Keymap& map = d.keymapLocked();
      std::optional<xcb_keycode_t> keycode;
      if (auto found = map.find(keysym)) keycode = found->first;
      // A modifier acts only on keycodes the modifier map holds; it cannot
      // be lent a spare one.
      if (!keycode && !isModifierKeysym(keysym)) keycode = d.borrowKeycode(keysym);
      if (!keycode) return false;
      poster.key(*keycode, event.down);
      break;
    }
    case SyntheticEvent::Kind::unicode: {
      // Each code point is typed whole on the press; the release has
      // nothing left to do.
      if (!event.down) return true;
      const std::u16string& units = event.units;
      for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] < 0xe000) {
          c = 0x10000 + ((c - 0xd800) << 10) + (units[i + 1] - 0xdc00);
          ++i;
        }
        xcb_keysym_t keysym = keysymOfCodePoint(c);
        if (!keysym || !poster.tap(keysym)) return false;
      }
      break;
    }
    case SyntheticEvent::Kind::scroll: {
      poster.move(event.at);
      auto wheel = [&](std::int32_t amount, std::uint8_t positive, std::uint8_t negative) {
        std::uint8_t button = amount > 0 ? positive : negative;
        for (std::int32_t i = 0; i < std::abs(amount); ++i) {
          poster.button(button, true);
          poster.button(button, false);
        }
      };
      wheel(event.vertical, 4, 5);    // up, down
      wheel(event.horizontal, 6, 7);  // left, right
      break;
    }
  }
  // Answered only once the server has taken every event in: the Esc grab
  // comes back after the release, not before it.
  std::free(xcb_get_input_focus_reply(d.request, xcb_get_input_focus(d.request), nullptr));
  return d.requestAlive();
}

// ---- The input tap ----

namespace {

constexpr std::uint32_t kRawMask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                                   XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                                   XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;

void selectRaw(xcb_connection_t* c, xcb_window_t root, std::uint32_t mask) {
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mask};
  xcb_input_xi_select_events(c, root, 1, &selection.head);
}

}  // namespace

xcb_keycode_t X11Desktop::Impl::findEscapeKeycode() {
  if (escapeKeycode) return escapeKeycode;
  X11Keymap map = readKeymap(main);
  scheduleDrain();
  if (auto found = map.find(XK_Escape)) escapeKeycode = found->first;
  return escapeKeycode;
}

bool X11Desktop::Impl::grabEscape() {
  xcb_window_t root = mainScreen->root;
  xcb_keycode_t escape = findEscapeKeycode();
  if (!escape) return false;
  std::uint32_t keyMask = XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_KEY_RELEASE;
  std::uint32_t anyModifier = XCB_INPUT_MODIFIER_MASK_ANY;
  scheduleDrain();
  auto grab = xreply(xcb_input_xi_passive_grab_device_reply(
      main,
      xcb_input_xi_passive_grab_device(main, XCB_CURRENT_TIME, root, XCB_NONE, escape, XCB_INPUT_DEVICE_ALL_MASTER, 1,
                                       1, XCB_INPUT_GRAB_TYPE_KEYCODE, XCB_INPUT_GRAB_MODE_22_SYNC,
                                       XCB_INPUT_GRAB_MODE_22_ASYNC, 0, &keyMask, &anyModifier),
      nullptr));
  if (!grab || grab->num_modifiers != 0) {
    // Another client holds Esc: the user's Esc could not be kept from the
    // applications, so there is no abort channel.
    if (grab) ungrabEscape();
    xcb_flush(main);
    return false;
  }
  return true;
}

void X11Desktop::Impl::ungrabEscape() {
  std::uint32_t anyModifier = XCB_INPUT_MODIFIER_MASK_ANY;
  if (escapeKeycode) {
    xcb_input_xi_passive_ungrab_device(main, mainScreen->root, escapeKeycode, XCB_INPUT_DEVICE_ALL_MASTER, 1,
                                       XCB_INPUT_GRAB_TYPE_KEYCODE, &anyModifier);
  }
}

// Deskwarden's own Esc must reach the application: the grab steps aside for
// it, from before its press until its release has been handled.
void X11Desktop::Impl::suspendEscapeGrab() {
  if (lost || !tap || escapeGrabSuspended) return;
  ungrabEscape();
  std::free(xcb_get_input_focus_reply(main, xcb_get_input_focus(main), nullptr));
  scheduleDrain();
  escapeGrabSuspended = true;
}

void X11Desktop::Impl::resumeEscapeGrab() {
  if (!escapeGrabSuspended) return;
  escapeGrabSuspended = false;
  if (lost || !tap) return;
  if (!grabEscape()) tap->enabled = false;  // someone took Esc meanwhile: no abort channel
  xcb_flush(main);
}

std::optional<DesktopBackend::TapId> X11Desktop::createInputTap(std::uint64_t mask,
                                                                std::function<bool(const TappedEvent&)> callback) {
  Impl& d = *impl_;
  if (d.lost || d.tap) return std::nullopt;
  xcb_window_t root = d.mainScreen->root;

  // Which devices carry XTest input of the core pointer and keyboard, the
  // ones the request connection posts through.
  d.xtestDevices.clear();
  auto devices = xreply(xcb_input_xi_query_device_reply(
      d.main, xcb_input_xi_query_device(d.main, XCB_INPUT_DEVICE_ALL), nullptr));
  d.scheduleDrain();
  if (!devices) return std::nullopt;
  for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
    std::string name(xcb_input_xi_device_info_name(it.data),
                     static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
    if (name == "Virtual core XTEST pointer" || name == "Virtual core XTEST keyboard") {
      d.xtestDevices.insert(it.data->deviceid);
    }
  }

  // Esc is taken from every master keyboard while the tap exists: the
  // keyboard freezes on it until the tap has decided whether to let it
  // through (Deskwarden's own) or keep it (the user's).
  if (!d.grabEscape()) return std::nullopt;
  selectRaw(d.main, root, kRawMask);
  xcb_flush(d.main);
  if (xcb_connection_has_error(d.main)) return std::nullopt;
  Impl::Tap tap;
  tap.id = d.nextTap++;
  tap.mask = mask;
  tap.callback = std::move(callback);
  d.tap = std::move(tap);
  return d.tap->id;
}

bool X11Desktop::isTapEnabled(TapId tap) {
  Impl& d = *impl_;
  return !d.lost && d.tap && d.tap->id == tap && d.tap->enabled;
}

void X11Desktop::setTapEnabled(TapId tap, bool enabled) {
  Impl& d = *impl_;
  if (d.tap && d.tap->id == tap) d.tap->enabled = enabled;
}

void X11Desktop::removeTap(TapId tap) {
  Impl& d = *impl_;
  if (!d.tap || d.tap->id != tap) return;
  d.tap.reset();
  d.escapeGrabSuspended = false;
  if (d.lost) return;
  selectRaw(d.main, d.mainScreen->root, 0);
  d.ungrabEscape();
  // A keyboard frozen on an Esc that is still being decided goes on; the
  // Esc itself stays with us.
  for (std::uint16_t keyboard : d.frozenKeyboards) {
    xcb_input_xi_allow_events(d.main, XCB_CURRENT_TIME, keyboard, XCB_INPUT_EVENT_MODE_ASYNC_DEVICE, 0, 0);
  }
  d.frozenKeyboards.clear();
  xcb_flush(d.main);
}

void X11Desktop::Impl::handleGeneric(xcb_generic_event_t* event) {
  auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
  if (ge->extension != xinputOpcode) return;
  auto deliver = [this](TappedEvent tapped) -> bool {
    if (!tap || !tap->enabled) return true;
    if (tapped.type < 64 && !(tap->mask & (std::uint64_t{1} << tapped.type))) return true;
    auto callback = tap->callback;  // the callback may remove the tap
    return callback(tapped);
  };
  switch (ge->event_type) {
    case XCB_INPUT_RAW_KEY_PRESS:
    case XCB_INPUT_RAW_KEY_RELEASE:
    case XCB_INPUT_RAW_BUTTON_PRESS:
    case XCB_INPUT_RAW_BUTTON_RELEASE:
    case XCB_INPUT_RAW_MOTION: {
      auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
      TappedEvent tapped;
      PostedRecord::Kind kind = PostedRecord::Kind::motion;
      bool press = true;
      switch (ge->event_type) {
        case XCB_INPUT_RAW_KEY_PRESS:
        case XCB_INPUT_RAW_KEY_RELEASE:
          kind = PostedRecord::Kind::key;
          press = ge->event_type == XCB_INPUT_RAW_KEY_PRESS;
          tapped.type = press ? EventType::keyDown : EventType::keyUp;
          tapped.keyCode = raw->detail != 0 && raw->detail == findEscapeKeycode() ? VirtualKey::escape : -1;
          break;
        case XCB_INPUT_RAW_BUTTON_PRESS:
        case XCB_INPUT_RAW_BUTTON_RELEASE:
          kind = PostedRecord::Kind::button;
          press = ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
          if (raw->detail >= 4 && raw->detail <= 7) {
            tapped.type = press ? EventType::scrollWheel : 0xFFFF;  // a wheel's release is nothing
          } else if (raw->detail == 1) {
            tapped.type = press ? EventType::leftMouseDown : EventType::leftMouseUp;
          } else if (raw->detail == 3) {
            tapped.type = press ? EventType::rightMouseDown : EventType::rightMouseUp;
          } else {
            tapped.type = press ? EventType::otherMouseDown : EventType::otherMouseUp;
          }
          break;
        default:
          tapped.type = EventType::mouseMoved;
          break;
      }
      tapped.userData = recognise(kind, press, raw->detail, raw->sourceid).value_or(0);
      deliver(tapped);  // raw events are copies: nothing to let through or keep
      break;
    }
    case XCB_INPUT_KEY_PRESS:
    case XCB_INPUT_KEY_RELEASE: {
      // Only the Esc grab sends these.
      auto* key = reinterpret_cast<xcb_input_key_press_event_t*>(event);
      bool press = ge->event_type == XCB_INPUT_KEY_PRESS;
      auto own = recognise(PostedRecord::Kind::grabbedKey, press, key->detail, key->sourceid);
      TappedEvent tapped{press ? EventType::keyDown : EventType::keyUp, VirtualKey::escape, own.value_or(0)};
      frozenKeyboards.insert(key->deviceid);
      // Without a tap (it went while this Esc was on its way), only our own
      // Esc goes on to the applications.
      bool through = tap ? deliver(tapped) : own.has_value();
      // Removing the tap inside the callback has let the keyboard go already.
      if (frozenKeyboards.erase(key->deviceid) && !lost) {
        xcb_input_xi_allow_events(main, XCB_CURRENT_TIME, key->deviceid,
                                  through ? XCB_INPUT_EVENT_MODE_REPLAY_DEVICE : XCB_INPUT_EVENT_MODE_ASYNC_DEVICE,
                                  0, 0);
        xcb_flush(main);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace tarrow::desktop
