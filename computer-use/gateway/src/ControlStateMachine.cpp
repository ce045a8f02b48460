/*
 * Holds the control-state transitions, the raw names of blockers and states, and the input tap
 * that feeds user activity and aborts into them. `update` moves the state from the current blocker
 * and the time since the last user activity. `InputClassifier` turns a raw event type, key code
 * and user data into a reaction, and `InputMonitor` installs a desktop input tap over a fixed
 * event mask and forwards each reaction through `onReaction`.
 */
#include "tarrow/deskwarden/ControlStateMachine.h"

#include "tarrow/deskwarden/InputStep.h"

namespace tarrow::deskwarden {

namespace ev = desktop::EventType;
using Phase = ControlStateMachine::Phase;

void ControlStateMachine::update(std::optional<Blocker> blocker, double now) {
  // Aborted is never left through `update`, whatever the blocker or time.
  if (state.phase == Phase::aborted) return;
  if (blocker) {
    // A blocker wins over every other phase, including active.
    state = State::blocked(*blocker);
    return;
  }
  // Quiet means at least `kQuietPeriod` has passed since the last user activity.
  bool quiet = now - lastUserActivity >= kQuietPeriod;
  switch (state.phase) {
    case Phase::active: break;
    case Phase::paused:
      if (quiet) state = State::active();
      break;
    // Once the blocker clears, recent user activity sends the state to paused rather than active,
    // so control waits for the quiet period.
    case Phase::blocked: state = quiet ? State::active() : State::paused(); break;
    case Phase::aborted: break;
  }
}

const char* rawValue(ControlStateMachine::Blocker blocker) {
  switch (blocker) {
    case ControlStateMachine::Blocker::permission: return "permission";
    case ControlStateMachine::Blocker::abortChannel: return "abortChannel";
    case ControlStateMachine::Blocker::overlay: return "overlay";
  }
  return "";
}

// Inverse of `rawValue`; any unknown string gives nullopt.
std::optional<ControlStateMachine::Blocker> blockerFromRaw(const std::string& raw) {
  for (auto b : {ControlStateMachine::Blocker::permission, ControlStateMachine::Blocker::abortChannel,
                 ControlStateMachine::Blocker::overlay}) {
    if (raw == rawValue(b)) return b;
  }
  return std::nullopt;
}

const char* controlName(const ControlStateMachine::State& state) {
  switch (state.phase) {
    case Phase::blocked: return "blocked";
    case Phase::active: return "active";
    case Phase::paused: return "paused";
    case Phase::aborted: return "aborted";
  }
  return "";
}

InputReaction InputClassifier::classify(std::uint32_t type, std::int64_t keyCode, std::int64_t userData) {
  // Checked before the synthetic marker, so a disabled tap is re-enabled whatever the event
  // carries.
  if (type == ev::tapDisabledByTimeout || type == ev::tapDisabledByUserInput) return InputReaction::reenable;
  // Events carrying `kSyntheticEventMarker` pass without counting as user activity.
  if (userData == kSyntheticEventMarker) return InputReaction::pass;
  if (type > 27) return InputReaction::pass;
  switch (type) {
    case ev::leftMouseDown:
    case ev::rightMouseDown:
    case ev::mouseMoved:
    case ev::leftMouseDragged:
    case ev::rightMouseDragged:
    case ev::scrollWheel:
    case ev::otherMouseDown:
    case ev::otherMouseDragged:
      return InputReaction::userActivity;
    case ev::keyDown:
    case ev::keyUp:
      // Key code 53 aborts on both key down and key up; any other key counts as activity only on
      // key down.
      if (keyCode == 53) return InputReaction::abort;
      return type == ev::keyDown ? InputReaction::userActivity : InputReaction::pass;
    default:
      return InputReaction::pass;
  }
}

InputMonitor::InputMonitor(desktop::DesktopBackend& desktop) : desktop_(desktop) {}

InputMonitor::~InputMonitor() { stop(); }

std::uint64_t InputMonitor::eventMask() {
  // Built once: one bit per listed event type, skipping any type that would not fit in 64 bits.
  static const std::uint64_t mask = [] {
    std::uint64_t m = 0;
    for (std::uint32_t type : {ev::keyDown, ev::keyUp, ev::mouseMoved, ev::leftMouseDown, ev::rightMouseDown,
                               ev::otherMouseDown, ev::leftMouseDragged, ev::rightMouseDragged,
                               ev::otherMouseDragged, ev::scrollWheel}) {
      if (type < 64) m |= std::uint64_t{1} << type;
    }
    return m;
  }();
  return mask;
}

bool InputMonitor::start() {
  // A second start creates no new tap and only reports whether the existing one is enabled.
  if (tap_) return desktop_.isTapEnabled(*tap_);
  // The callback captures `this`, so the tap has to be removed by `stop` (the destructor calls it)
  // before the monitor goes away.
  auto tap = desktop_.createInputTap(eventMask(), [this](const desktop::TappedEvent& event) { return handle(event); });
  if (!tap) return false;
  tap_ = tap;
  desktop_.setTapEnabled(*tap_, true);
  return true;
}

// Safe to call repeatedly; without a tap it only clears the optional.
void InputMonitor::stop() {
  if (tap_) {
    desktop_.setTapEnabled(*tap_, false);
    desktop_.removeTap(*tap_);
  }
  tap_.reset();
}

bool InputMonitor::tapEnabled() const { return tap_ && desktop_.isTapEnabled(*tap_); }

// Only an abort makes the tap callback return false; every other reaction returns true.
bool InputMonitor::handle(const desktop::TappedEvent& event) {
  switch (InputClassifier::classify(event.type, event.keyCode, event.userData)) {
    case InputReaction::reenable:
      if (tap_) desktop_.setTapEnabled(*tap_, true);
      if (onReaction) onReaction(InputReaction::reenable);
      return true;
    case InputReaction::userActivity:
      if (onReaction) onReaction(InputReaction::userActivity);
      return true;
    case InputReaction::abort:
      if (onReaction) onReaction(InputReaction::abort);
      return false;
    case InputReaction::pass:
      return true;
  }
  return true;
}

}  // namespace tarrow::deskwarden
