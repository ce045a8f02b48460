// One step of an input plan: an event to post, a pause, or a checkpoint where
// the user's abort is honoured; and the shared abort flag. Value types;
// `AbortFlag` is thread-safe (written once by the supervisor, read at every
// checkpoint).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "tarrow/desktop/Geometry.h"

namespace tarrow::deskwarden {

// Written into every event Deskwarden posts so that its own input monitor can
// tell them from the user's. Any fixed 48-bit value serves.
inline constexpr std::int64_t kSyntheticEventMarker = 0x544152524F57;

struct InputStep {
  enum class Kind { mouse, key, unicode, scroll, pause, checkpoint };
  Kind kind = Kind::checkpoint;
  std::uint32_t type = 0;  // mouse event type
  desktop::Point at;
  std::int64_t button = 0;
  std::int64_t clickState = 0;
  std::uint64_t flags = 0;
  std::uint16_t keyCode = 0;
  bool down = false;
  std::u16string units;
  std::int32_t vertical = 0, horizontal = 0;
  std::uint32_t microseconds = 0;

  static InputStep mouse(std::uint32_t type, desktop::Point at, std::int64_t button, std::int64_t clickState,
                         std::uint64_t flags);
  static InputStep key(std::uint16_t keyCode, bool down, std::uint64_t flags);
  static InputStep unicode(std::u16string units, bool down);
  static InputStep scroll(desktop::Point at, std::int32_t vertical, std::int32_t horizontal, std::uint64_t flags);
  static InputStep pause(std::uint32_t microseconds);
  static InputStep checkpoint();

  friend bool operator==(const InputStep&, const InputStep&) = default;
};

class AbortFlag {
 public:
  bool value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set() {
    std::lock_guard lock(mutex_);
    value_ = true;
  }

 private:
  mutable std::mutex mutex_;
  bool value_ = false;
};

}  // namespace tarrow::deskwarden
