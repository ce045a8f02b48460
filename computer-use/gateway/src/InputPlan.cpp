/*
 * Turns high-level desktop actions (click, drag, key chords, typed text, pointer move, scroll)
 * into flat lists of InputStep values. The lists are replayed in order by code outside this file.
 * Each planner builds a vector from the static factories below and splices shared pieces together
 * with pressModifiers, releasing and append. Modifier keys always go down in list order and come
 * up in reverse. Pauses are in microseconds. Checkpoint steps are placed before each drag move,
 * each chord and each typed character.
 */
#include "tarrow/deskwarden/InputPlan.h"

#include "tarrow/desktop/Desktop.h"
#include "tarrow/text/Graphemes.h"

namespace tarrow::deskwarden {

namespace ev = desktop::EventType;

// Each factory sets the kind and only the fields that kind uses; every other field keeps its
// default from InputStep's initialisers.
InputStep InputStep::mouse(std::uint32_t type, desktop::Point at, std::int64_t button, std::int64_t clickState,
                           std::uint64_t flags) {
  InputStep s;
  s.kind = Kind::mouse;
  s.type = type;
  s.at = at;
  s.button = button;
  s.clickState = clickState;
  s.flags = flags;
  return s;
}

InputStep InputStep::key(std::uint16_t keyCode, bool down, std::uint64_t flags) {
  InputStep s;
  s.kind = Kind::key;
  s.keyCode = keyCode;
  s.down = down;
  s.flags = flags;
  return s;
}

InputStep InputStep::unicode(std::u16string units, bool down) {
  InputStep s;
  s.kind = Kind::unicode;
  s.units = std::move(units);
  s.down = down;
  return s;
}

InputStep InputStep::scroll(desktop::Point at, std::int32_t vertical, std::int32_t horizontal, std::uint64_t flags) {
  InputStep s;
  s.kind = Kind::scroll;
  s.at = at;
  s.vertical = vertical;
  s.horizontal = horizontal;
  s.flags = flags;
  return s;
}

InputStep InputStep::pause(std::uint32_t microseconds) {
  InputStep s;
  s.kind = Kind::pause;
  s.microseconds = microseconds;
  return s;
}

// A default-constructed step. The planners below insert one before each drag move, each chord and
// each typed character.
InputStep InputStep::checkpoint() { return InputStep{}; }

// Key code 36 is the same code that KeyMap gives "return" and "enter", so a typed newline presses
// the same key as the chord "return".
const KeyChord& InputPlan::returnKey() {
  static const KeyChord chord{36, {}};
  return chord;
}

// Key code 48 matches KeyMap's "tab" entry.
const KeyChord& InputPlan::tabKey() {
  static const KeyChord chord{48, {}};
  return chord;
}

namespace {

// Pause lengths in microseconds, as InputStep::pause takes them: for example kClickHold is 20 ms
// between a button's down and up.
constexpr std::uint32_t kClickHold = 20000, kClickGap = 60000, kDragStep = 12000, kKeyHold = 15000,
                        kAfterChord = 20000, kAfterCharacter = 6000;

std::uint64_t allFlags(const std::vector<KeyModifier>& modifiers) {
  std::uint64_t flags = 0;
  for (const auto& m : modifiers) flags |= m.flag;
  return flags;
}

// Each key-down carries the flags of every modifier pressed so far, including its own. For [shift,
// ctrl], shift goes down with the shift flag, then ctrl goes down with shift|ctrl.
void pressModifiers(std::vector<InputStep>& plan, const std::vector<KeyModifier>& modifiers) {
  std::uint64_t running = 0;
  for (const auto& m : modifiers) {
    running |= m.flag;
    plan.push_back(InputStep::key(m.keyCode, true, running));
  }
}

void append(std::vector<InputStep>& plan, const std::vector<InputStep>& more) {
  plan.insert(plan.end(), more.begin(), more.end());
}

// Encodes scalars above the Basic Multilingual Plane as surrogate pairs. For U+1F600, c becomes
// 0xF600; 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
std::u16string utf16(std::string_view text) {
  std::u16string out;
  for (char32_t c : text::scalars(text)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace

// Releases in reverse of press order, and each key-up carries the flags still held after it. For
// [shift, ctrl], ctrl comes up with shift still set, then shift comes up with no flags.
std::vector<InputStep> InputPlan::releasing(const std::vector<KeyModifier>& modifiers) {
  std::vector<InputStep> plan;
  std::uint64_t held = allFlags(modifiers);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    held &= ~it->flag;
    plan.push_back(InputStep::key(it->keyCode, false, held));
  }
  return plan;
}

// A count below 1 still makes one click. The click-state field runs 1..n, so the second down/up
// pair is reported as a double click. A 60 ms gap separates consecutive clicks but does not follow
// the last one. The button number is the enum's integer value.
std::vector<InputStep> InputPlan::click(desktop::Point at, MouseButton button, int count,
                                        const std::vector<KeyModifier>& modifiers) {
  std::uint32_t downType = button == MouseButton::left    ? ev::leftMouseDown
                           : button == MouseButton::right ? ev::rightMouseDown
                                                          : ev::otherMouseDown;
  std::uint32_t upType = button == MouseButton::left    ? ev::leftMouseUp
                         : button == MouseButton::right ? ev::rightMouseUp
                                                        : ev::otherMouseUp;
  auto number = static_cast<std::int64_t>(button);
  int n = std::max(count, 1);
  std::uint64_t flags = allFlags(modifiers);
  // The pointer moves first and carries no flags, so it is at the target before any modifier or
  // button goes down.
  std::vector<InputStep> plan{InputStep::mouse(ev::mouseMoved, at, 0, 0, 0)};
  pressModifiers(plan, modifiers);
  for (int i = 1; i <= n; ++i) {
    plan.push_back(InputStep::mouse(downType, at, number, i, flags));
    plan.push_back(InputStep::pause(kClickHold));
    plan.push_back(InputStep::mouse(upType, at, number, i, flags));
    if (i < count) plan.push_back(InputStep::pause(kClickGap));
  }
  append(plan, releasing(modifiers));
  return plan;
}

// Presses the left button at a, then moves in s equal steps of 12 ms each. Because f reaches
// exactly 1 on the last step, the final drag event lands on b. For a=(0,0), b=(100,50), steps=4
// the moves are (25,12.5), (50,25), (75,37.5), (100,50). A steps value below 1 becomes one jump.
std::vector<InputStep> InputPlan::drag(desktop::Point a, desktop::Point b, int steps) {
  int s = std::max(steps, 1);
  std::vector<InputStep> plan{InputStep::mouse(ev::mouseMoved, a, 0, 0, 0),
                              InputStep::mouse(ev::leftMouseDown, a, 0, 1, 0)};
  for (int i = 1; i <= s; ++i) {
    double f = static_cast<double>(i) / s;
    plan.push_back(InputStep::pause(kDragStep));
    plan.push_back(InputStep::checkpoint());
    plan.push_back(InputStep::mouse(ev::leftMouseDragged, {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}, 0, 1, 0));
  }
  plan.push_back(InputStep::mouse(ev::leftMouseUp, b, 0, 1, 0));
  return plan;
}

// For each chord: checkpoint, modifiers down, key down, hold 15 ms, key up, modifiers up in
// reverse, then a 20 ms pause. The key events carry the full modifier flags.
std::vector<InputStep> InputPlan::press(const std::vector<KeyChord>& chords) {
  std::vector<InputStep> plan;
  for (const auto& chord : chords) {
    std::uint64_t flags = allFlags(chord.modifiers);
    plan.push_back(InputStep::checkpoint());
    pressModifiers(plan, chord.modifiers);
    plan.push_back(InputStep::key(chord.keyCode, true, flags));
    plan.push_back(InputStep::pause(kKeyHold));
    plan.push_back(InputStep::key(chord.keyCode, false, flags));
    append(plan, releasing(chord.modifiers));
    plan.push_back(InputStep::pause(kAfterChord));
  }
  return plan;
}

// Walks the text by grapheme cluster. Any of the three line endings becomes one Return chord, and
// a tab becomes a Tab chord. Any other cluster is sent as UTF-16 text events, followed by a 6 ms
// pause.
std::vector<InputStep> InputPlan::type(const std::string& text) {
  std::vector<InputStep> plan;
  for (std::string_view character : text::graphemes(text)) {
    if (character == "\n" || character == "\r\n" || character == "\r") {
      append(plan, press({returnKey()}));
    } else if (character == "\t") {
      append(plan, press({tabKey()}));
    } else {
      plan.push_back(InputStep::checkpoint());
      std::u16string units = utf16(character);
      // A cluster longer than kTextPieceUnits code units is sent as several down/up pairs, each
      // carrying the same slice of units. The slice boundary may fall inside a surrogate pair.
      for (std::size_t i = 0; i < units.size(); i += kTextPieceUnits) {
        std::u16string piece = units.substr(i, kTextPieceUnits);
        plan.push_back(InputStep::unicode(piece, true));
        plan.push_back(InputStep::unicode(piece, false));
      }
      plan.push_back(InputStep::pause(kAfterCharacter));
    }
  }
  return plan;
}

std::vector<InputStep> InputPlan::move(desktop::Point to) { return {InputStep::mouse(ev::mouseMoved, to, 0, 0, 0)}; }

// Moves to the point, holds the modifiers around a single scroll step that carries their combined
// flags, then releases them in reverse.
std::vector<InputStep> InputPlan::scroll(desktop::Point at, const std::vector<KeyModifier>& modifiers,
                                         std::int32_t vertical, std::int32_t horizontal) {
  std::vector<InputStep> plan{InputStep::mouse(ev::mouseMoved, at, 0, 0, 0)};
  pressModifiers(plan, modifiers);
  plan.push_back(InputStep::scroll(at, vertical, horizontal, allFlags(modifiers)));
  append(plan, releasing(modifiers));
  return plan;
}

}  // namespace tarrow::deskwarden
