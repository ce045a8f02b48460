// The control state (blocked, active, paused, aborted) with its two-second
// quiet period after the user's last activity; the classifier of tapped input
// events; and the input monitor that watches the user's input through a
// session tap, swallowing Esc. All three belong to the main loop's thread; the
// machine and the classifier are pure (the caller passes the time).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "tarrow/desktop/Desktop.h"

namespace tarrow::deskwarden {

class ControlStateMachine {
 public:
  enum class Blocker { permission, abortChannel, overlay };
  enum class Phase { blocked, active, paused, aborted };

  struct State {
    Phase phase = Phase::blocked;
    Blocker blocker = Blocker::overlay;  // meaningful only while blocked
    friend bool operator==(const State& a, const State& b) {
      return a.phase == b.phase && (a.phase != Phase::blocked || a.blocker == b.blocker);
    }
    static State blocked(Blocker b) { return {Phase::blocked, b}; }
    static State active() { return {Phase::active}; }
    static State paused() { return {Phase::paused}; }
    static State aborted() { return {Phase::aborted}; }
  };

  static constexpr double kQuietPeriod = 2.0;

  State state = State::blocked(Blocker::overlay);
  double lastUserActivity = -std::numeric_limits<double>::infinity();

  void update(std::optional<Blocker> blocker, double now);
};

const char* rawValue(ControlStateMachine::Blocker blocker);
std::optional<ControlStateMachine::Blocker> blockerFromRaw(const std::string& raw);
// "active", "paused", "aborted", or "blocked" whatever the blocker.
const char* controlName(const ControlStateMachine::State& state);

enum class InputReaction { pass, abort, userActivity, reenable };

struct InputClassifier {
  InputClassifier() = delete;
  static InputReaction classify(std::uint32_t type, std::int64_t keyCode, std::int64_t userData);
};

class InputMonitor {
 public:
  explicit InputMonitor(desktop::DesktopBackend& desktop);
  ~InputMonitor();
  InputMonitor(const InputMonitor&) = delete;
  InputMonitor& operator=(const InputMonitor&) = delete;

  static std::uint64_t eventMask();

  std::function<void(InputReaction)> onReaction;

  // Whether an enabled tap runs now; creates one only when none exists.
  bool start();
  void stop();
  bool hasTap() const { return tap_.has_value(); }
  bool tapEnabled() const;
  // The tap callback: true delivers the event, false swallows it.
  bool handle(const desktop::TappedEvent& event);

 private:
  desktop::DesktopBackend& desktop_;
  std::optional<desktop::DesktopBackend::TapId> tap_;
};

}  // namespace tarrow::deskwarden
