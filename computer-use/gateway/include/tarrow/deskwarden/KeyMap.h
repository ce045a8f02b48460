// Key and modifier names in the manner of xdotool ("Return", "cmd+shift+s")
// turned into virtual key codes and modifier flags. Matching ignores case.
// The tables are built once and never change; parsing is pure and
// thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace tarrow::deskwarden {

struct KeyModifier {
  std::uint16_t keyCode = 0;
  std::uint64_t flag = 0;
  friend bool operator==(const KeyModifier&, const KeyModifier&) = default;
};

struct KeyChord {
  std::uint16_t keyCode = 0;
  std::vector<KeyModifier> modifiers;  // in the order written, no duplicates
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

struct KeyParseError {
  enum class Kind { unknownKey, notModifier, empty };
  Kind kind = Kind::empty;
  std::string name;
  friend bool operator==(const KeyParseError&, const KeyParseError&) = default;
};

struct KeyMap {
  KeyMap() = delete;
  static const std::map<std::string, KeyModifier>& modifiers();
  static const std::map<std::string, std::uint16_t>& keys();

  static std::variant<std::vector<KeyChord>, KeyParseError> parse(const std::string& text);
  static std::variant<KeyChord, KeyParseError> parseChord(const std::string& piece);
  static std::variant<std::vector<KeyModifier>, KeyParseError> parseModifiers(const std::string& text);
};

}  // namespace tarrow::deskwarden
