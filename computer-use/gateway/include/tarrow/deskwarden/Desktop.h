// The one place where Deskwarden touches the screen and the input system:
// capturing a display at the screenshot size, encoding PNG, and posting input
// plans with abort checkpoints. A plan that stops early (abort or a failed
// event) releases every button and key it still holds, the text key included.
//
// Thread-safety: `perform` blocks the calling thread for the plan's pauses;
// one plan at a time is the caller's business (the turn queue). Capture and
// encoding hold no state.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarrow/deskwarden/InputStep.h"
#include "tarrow/desktop/Desktop.h"
#include "tarrow/desktop/Raster.h"

namespace tarrow::deskwarden {

class DesktopFailure : public std::runtime_error {
 public:
  enum class Kind { displayUnavailable, encodeFailed, eventUnavailable, aborted };
  explicit DesktopFailure(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// What one `perform` holds down: buttons and keys in order of first press,
// the text key while a text piece is down, and where the pointer went last.
struct HeldInputs {
  std::vector<std::uint16_t> keys;
  std::vector<std::int64_t> buttons;
  std::optional<std::u16string> text;
  std::optional<desktop::Point> location;

  // Buttons first, then keys, each the last pressed first; then the text key.
  std::vector<InputStep> releaseSteps() const;
};

class Desktop {
 public:
  explicit Desktop(desktop::DesktopBackend& backend);

  // Throws DesktopFailure(displayUnavailable) or the platform's CaptureError.
  desktop::Raster captureImage(std::uint32_t display, std::int64_t width, std::int64_t height);
  // Throws DesktopFailure(encodeFailed).
  static std::string pngData(const desktop::Raster& image);
  // Throws DesktopFailure(aborted) or DesktopFailure(eventUnavailable).
  void perform(const std::vector<InputStep>& steps, const AbortFlag* abort);

  // How pauses sleep; tests replace it.
  std::function<void(std::uint32_t microseconds)> sleeper;

 private:
  bool postStep(const InputStep& step);
  void release(const HeldInputs& held);

  desktop::DesktopBackend& backend_;
};

}  // namespace tarrow::deskwarden
