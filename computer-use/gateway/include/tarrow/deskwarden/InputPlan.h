// Input plans: the complete list of steps for one gesture (every event with
// its type, position, button, click state and flags, every pause, every
// checkpoint), built before anything is posted. Pure; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "tarrow/deskwarden/InputStep.h"
#include "tarrow/deskwarden/KeyMap.h"

namespace tarrow::deskwarden {

enum class MouseButton { left = 0, right = 1, middle = 2 };

struct InputPlan {
  InputPlan() = delete;
  static const KeyChord& returnKey();
  static const KeyChord& tabKey();

  // Pieces of typed text carry at most this many UTF-16 units.
  static constexpr std::size_t kTextPieceUnits = 20;

  static std::vector<InputStep> click(desktop::Point at, MouseButton button, int count,
                                      const std::vector<KeyModifier>& modifiers);
  static std::vector<InputStep> drag(desktop::Point from, desktop::Point to, int steps);
  static std::vector<InputStep> press(const std::vector<KeyChord>& chords);
  static std::vector<InputStep> type(const std::string& text);
  static std::vector<InputStep> releasing(const std::vector<KeyModifier>& modifiers);
  static std::vector<InputStep> move(desktop::Point to);
  static std::vector<InputStep> scroll(desktop::Point at, const std::vector<KeyModifier>& modifiers,
                                       std::int32_t vertical, std::int32_t horizontal);
};

}  // namespace tarrow::deskwarden
