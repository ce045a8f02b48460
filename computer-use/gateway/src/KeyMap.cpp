/*
 * Parses textual key descriptions such as "cmd+shift+z tab" into KeyChord lists and "+"-joined
 * modifier lists into KeyModifier lists. Lookups go through two lazily built static tables:
 * modifier names map to a key code plus event flag, and key names map to key codes. parse splits
 * on whitespace and hands each piece to parseChord. parseChord and parseModifiers lowercase the
 * names before lookup, so the tables hold lowercase names only. Every failure comes back as a
 * KeyParseError naming the offending text rather than as an exception.
 */
#include "tarrow/deskwarden/KeyMap.h"

#include <algorithm>

#include "tarrow/desktop/Desktop.h"
#include "tarrow/text/Graphemes.h"

namespace tarrow::deskwarden {

namespace flag = desktop::EventFlag;

// Several aliases map to one identical KeyModifier value. Because of that, addOnce collapses
// "ctrl+control" into a single entry.
const std::map<std::string, KeyModifier>& KeyMap::modifiers() {
  static const std::map<std::string, KeyModifier> table = [] {
    std::map<std::string, KeyModifier> t;
    // On a Linux desktop the desktop layer presses Control for Command; the
    // logo key, which Linux desktops call Super (or Meta), is a key of its own.
    for (const char* name : {"cmd", "command"}) t[name] = {desktop::VirtualKey::command, flag::command};
    for (const char* name : {"super", "meta", "win"}) t[name] = {desktop::VirtualKey::super, flag::super};
    t["shift"] = {56, flag::shift};
    for (const char* name : {"alt", "option", "opt"}) t[name] = {58, flag::alternate};
    for (const char* name : {"ctrl", "control"}) t[name] = {59, flag::control};
    t["fn"] = {63, flag::secondaryFn};
    return t;
  }();
  return table;
}

const std::map<std::string, std::uint16_t>& KeyMap::keys() {
  static const std::map<std::string, std::uint16_t> table = [] {
    std::map<std::string, std::uint16_t> t = {
        {"a", 0},  {"s", 1},  {"d", 2},  {"f", 3},  {"h", 4},  {"g", 5},  {"z", 6},  {"x", 7},  {"c", 8},
        {"v", 9},  {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17}, {"o", 31},
        {"u", 32}, {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45}, {"m", 46},
        {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"9", 25}, {"7", 26}, {"8", 28},
        {"0", 29},
        {"=", 24}, {"equal", 24}, {"-", 27}, {"minus", 27}, {"]", 30}, {"bracketright", 30},
        {"[", 33}, {"bracketleft", 33}, {"'", 39}, {"apostrophe", 39}, {";", 41}, {"semicolon", 41},
        {"\\", 42}, {"backslash", 42}, {",", 43}, {"comma", 43}, {"/", 44}, {"slash", 44},
        {".", 47}, {"period", 47}, {"`", 50}, {"grave", 50},
        {"return", 36}, {"enter", 36}, {"kp_enter", 76}, {"tab", 48}, {"space", 49}, {"backspace", 51},
        {"escape", 53}, {"esc", 53}, {"delete", 117}, {"forwarddelete", 117}, {"home", 115}, {"end", 119},
        {"page_up", 116}, {"pageup", 116}, {"prior", 116}, {"page_down", 121}, {"pagedown", 121},
        {"next", 121}, {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126}, {"capslock", 57},
        {"caps_lock", 57},
    };
    // Index i holds the key code for the name "f(i+1)", so the loop below adds "f1" through "f20".
    const std::uint16_t functionKeys[20] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                            103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
    for (int i = 0; i < 20; ++i) t["f" + std::to_string(i + 1)] = functionKeys[i];
    return t;
  }();
  return table;
}

namespace {

// Keeps empty pieces so callers can reject them. "a++b" gives ["a", "", "b"], "ctrl+" gives
// ["ctrl", ""], and an empty string gives [""].
std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == separator) {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);
  return parts;
}

// Duplicate detection uses KeyModifier's equality, so a modifier named twice under any alias
// appears once, at its first position.
void addOnce(std::vector<KeyModifier>& list, const KeyModifier& modifier) {
  if (std::find(list.begin(), list.end(), modifier) == list.end()) list.push_back(modifier);
}

}  // namespace

// Splits on spaces, tabs and newlines; runs of them yield no empty pieces. Each piece becomes one
// chord, so "cmd+c  return" gives two chords. Blank input is an empty error, and the first piece
// that fails to parse returns its error.
std::variant<std::vector<KeyChord>, KeyParseError> KeyMap::parse(const std::string& text) {
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!current.empty()) pieces.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) pieces.push_back(current);
  if (pieces.empty()) return KeyParseError{KeyParseError::Kind::empty, ""};
  std::vector<KeyChord> chords;
  for (const auto& piece : pieces) {
    auto chord = parseChord(piece);
    if (auto* error = std::get_if<KeyParseError>(&chord)) return *error;
    chords.push_back(std::get<KeyChord>(chord));
  }
  return chords;
}

// An empty part, as in "ctrl+" or "+", reports the whole piece as unknown. Every part but the last
// must be a modifier. The last part may be a key or a bare modifier name: "shift" alone presses
// shift's key code with no modifiers held.
std::variant<KeyChord, KeyParseError> KeyMap::parseChord(const std::string& piece) {
  auto parts = splitKeepingEmpty(piece, '+');
  for (auto& part : parts) {
    if (part.empty()) return KeyParseError{KeyParseError::Kind::unknownKey, piece};
    part = text::lowercased(part);
  }
  KeyChord chord;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = modifiers().find(parts[i]);
    if (it == modifiers().end()) return KeyParseError{KeyParseError::Kind::notModifier, parts[i]};
    addOnce(chord.modifiers, it->second);
  }
  const std::string& last = parts.back();
  if (auto key = keys().find(last); key != keys().end()) {
    chord.keyCode = key->second;
  } else if (auto modifier = modifiers().find(last); modifier != modifiers().end()) {
    chord.keyCode = modifier->second.keyCode;
  } else {
    return KeyParseError{KeyParseError::Kind::unknownKey, last};
  }
  return chord;
}

// Trims spaces and tabs around each part and lowercases it. Input whose parts are all blank is an
// empty error. A blank part among real ones, as in "ctrl++shift", fails lookup and is reported as
// notModifier with an empty name.
std::variant<std::vector<KeyModifier>, KeyParseError> KeyMap::parseModifiers(const std::string& text) {
  auto parts = splitKeepingEmpty(text, '+');
  bool allEmpty = true;
  for (auto& part : parts) {
    std::size_t begin = part.find_first_not_of(" \t");
    std::size_t end = part.find_last_not_of(" \t");
    part = begin == std::string::npos ? "" : text::lowercased(part.substr(begin, end - begin + 1));
    if (!part.empty()) allEmpty = false;
  }
  if (allEmpty) return KeyParseError{KeyParseError::Kind::empty, ""};
  std::vector<KeyModifier> list;
  for (const auto& part : parts) {
    auto it = modifiers().find(part);
    if (it == modifiers().end()) return KeyParseError{KeyParseError::Kind::notModifier, part};
    addOnce(list, it->second);
  }
  return list;
}

}  // namespace tarrow::deskwarden
