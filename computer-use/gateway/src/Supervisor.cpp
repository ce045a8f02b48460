/*
 * Decides whether automated desktop control may proceed and shows that decision in the overlay. It
 * drives a ControlStateMachine from the permission checks, from the health of the input monitor's
 * tap and from the overlay's availability, and it re-evaluates these on a main-loop timer that
 * start() installs. User input pauses active control. Esc, the stop button and system sleep,
 * screen lock or a session switch abort it. Worker threads wait on the phase through
 * waitUntilReady. Every callback captures a weak pointer to self_, so a callback that fires after
 * the supervisor is gone does nothing.
 */
#include "tarrow/deskwarden/Supervisor.h"

#include <iostream>

#include "tarrow/deskwarden/Permissions.h"
#include "tarrow/deskwarden/Texts.h"

namespace tarrow::deskwarden {

using Phase = ControlStateMachine::Phase;
using Blocker = ControlStateMachine::Blocker;

// Wire names for abort reasons, used in the abort log line and in health(); the empty string is
// reached only for a value outside the listed cases.
const char* rawValue(Supervisor::AbortReason reason) {
  switch (reason) {
    case Supervisor::AbortReason::escape: return "escape";
    case Supervisor::AbortReason::stopButton: return "stop_button";
    case Supervisor::AbortReason::sleep: return "sleep";
    case Supervisor::AbortReason::displaySleep: return "display_sleep";
    case Supervisor::AbortReason::sessionSwitch: return "session_switch";
    case Supervisor::AbortReason::screenLocked: return "screen_locked";
  }
  return "";
}

// self_ holds this in a shared pointer; callbacks keep only weak references to it, so after
// destruction they find it expired.
Supervisor::Supervisor(desktop::DesktopBackend& desktop, desktop::MainLoop& mainLoop, Clock& clock,
                       const OverlayText& text)
    : log([](const std::string& line) { std::cout << line << std::endl; }),
      desktop_(desktop),
      mainLoop_(mainLoop),
      clock_(clock),
      overlay_(desktop, mainLoop, text),
      monitor_(desktop),
      self_(std::make_shared<Supervisor*>(this)) {}

// Stops the periodic evaluation and the input tap before the members go away.
Supervisor::~Supervisor() {
  if (timer_) timer_->cancel();
  monitor_.stop();
}

// The order is fixed, accessibility before screen recording, and the blocked banner lists them in
// that order.
std::vector<OverlayText::Permission> Supervisor::missingPermissions() {
  std::vector<OverlayText::Permission> missing;
  if (!desktop_.accessibilityTrusted()) missing.push_back(OverlayText::Permission::accessibility);
  if (!desktop_.screenCaptureGranted()) missing.push_back(OverlayText::Permission::screenRecording);
  return missing;
}

// The permission text is recomputed from the current checks each time. A case that falls out of
// the switch yields active.
Overlay::Mode Supervisor::overlayMode() {
  const auto& s = machine_.state;
  switch (s.phase) {
    case Phase::blocked:
      switch (s.blocker) {
        case Blocker::permission: return Overlay::Mode::blocked(overlay_.text().missing(missingPermissions()));
        case Blocker::abortChannel: return Overlay::Mode::blocked(overlay_.text().abortChannelUnavailable);
        case Blocker::overlay: return Overlay::Mode::blocked(overlay_.text().overlayUnavailable);
      }
      break;
    case Phase::active: return Overlay::Mode::active();
    case Phase::paused: return Overlay::Mode::paused();
    case Phase::aborted: return Overlay::Mode::aborted();
  }
  return Overlay::Mode::active();
}

void Supervisor::start() {
  // A second call returns at once, so the callbacks and the timer are installed only once.
  if (started_) return;
  started_ = true;
  std::weak_ptr<Supervisor*> weak = self_;
  monitor_.onReaction = [weak](InputReaction reaction) {
    if (auto self = weak.lock()) (*self)->handle(reaction);
  };
  overlay_.onStop = [weak] {
    if (auto self = weak.lock()) (*self)->abort(AbortReason::stopButton);
  };
  // The tap needs accessibility trust; without it, the permission blocker applies and evaluate()
  // starts the monitor once trust arrives.
  if (desktop_.accessibilityTrusted()) monitor_.start();
  std::optional<Blocker> blocker;
  // Permissions take priority over the abort channel; the overlay's availability is not checked at
  // this point.
  if (!missingPermissions().empty()) {
    blocker = Blocker::permission;
  } else if (!monitor_.tapEnabled()) {
    blocker = Blocker::abortChannel;
  }
  machine_.update(blocker, clock_.uptime());
  Overlay::Mode first = overlayMode();
  overlay_.dismissed = false;
  overlay_.mode = first;
  overlay_.rebuild();
  // The intro appears only when control can run, not when the supervisor starts blocked.
  if (first.kind == Overlay::Mode::Kind::active || first.kind == Overlay::Mode::Kind::paused) overlay_.showIntro();
  evaluate();
  observeSystem();
  // Repeats every kEvaluationInterval seconds until abort() or the destructor cancels the timer.
  timer_ = mainLoop_.every(std::chrono::duration<double>(kEvaluationInterval), [weak] {
    if (auto self = weak.lock()) (*self)->evaluate();
  });
}

void Supervisor::evaluate() {
  // Once control is aborted nothing is re-evaluated, so a later permission grant cannot revive it.
  if (machine_.state.phase == Phase::aborted) return;
  bool trusted = desktop_.accessibilityTrusted();
  // A missing or disabled tap is recreated by restarting the monitor, but only when accessibility
  // is trusted.
  if ((!monitor_.hasTap() || !monitor_.tapEnabled()) && trusted) {
    monitor_.stop();
    monitor_.start();
  }
  bool available = overlay_.isAvailable();
  auto missing = missingPermissions();
  std::optional<Blocker> blocker;
  // The first failing check wins: with permissions granted and no tap, the blocker is abortChannel
  // even if the overlay is also unavailable.
  if (!missing.empty()) {
    blocker = Blocker::permission;
  } else if (!monitor_.hasTap() || !monitor_.tapEnabled()) {
    blocker = Blocker::abortChannel;
  } else if (!available) {
    blocker = Blocker::overlay;
  }
  machine_.update(blocker, clock_.uptime());
  overlay_.update(overlayMode());
}

void Supervisor::handle(InputReaction reaction) {
  switch (reaction) {
    case InputReaction::pass: break;
    case InputReaction::abort: abort(AbortReason::escape); break;
    // Records the time of the input and turns active into paused; blocked and aborted phases are
    // left as they are.
    case InputReaction::userActivity:
      machine_.lastUserActivity = clock_.uptime();
      if (machine_.state.phase == Phase::active) machine_.state = ControlStateMachine::State::paused();
      overlay_.dismissIntro();
      overlay_.update(overlayMode());
      break;
    // Only logged; the monitor has already re-enabled its tap.
    case InputReaction::reenable: log(texts::logTapReenabled); break;
  }
}

void Supervisor::abort(AbortReason reason) {
  // Repeated aborts are ignored, so the first reason is the one kept and logged.
  if (machine_.state.phase == Phase::aborted) return;
  abortReason_ = reason;
  machine_.state = ControlStateMachine::State::aborted();
  abortFlag_->set();
  monitor_.stop();
  if (timer_) timer_->cancel();
  // Switches the banner straight to aborted unless it already shows that mode or has been
  // dismissed.
  if (overlay_.mode.kind != Overlay::Mode::Kind::aborted && !overlay_.dismissed) {
    overlay_.mode = Overlay::Mode::aborted();
    overlay_.apply(overlay_.mode);
  }
  log(std::string(texts::logAbortedPrefix) + rawValue(reason) + texts::logAbortedSuffix);
}

void Supervisor::observeSystem() {
  std::weak_ptr<Supervisor*> weak = self_;
  // Sleep, display sleep, session switch and lock all abort; a screen-parameter change only
  // rebuilds the overlay, and not after an abort.
  desktop_.observe([weak](desktop::SystemNotification notification) {
    auto self = weak.lock();
    if (!self) return;
    Supervisor& s = **self;
    switch (notification) {
      case desktop::SystemNotification::willSleep: s.abort(AbortReason::sleep); break;
      case desktop::SystemNotification::screensDidSleep: s.abort(AbortReason::displaySleep); break;
      case desktop::SystemNotification::sessionDidResignActive: s.abort(AbortReason::sessionSwitch); break;
      case desktop::SystemNotification::screenIsLocked: s.abort(AbortReason::screenLocked); break;
      case desktop::SystemNotification::screenParametersChanged:
        if (s.machine_.state.phase != Phase::aborted) s.overlay_.rebuild();
        break;
    }
  });
}

// Runs on the caller's thread and reads the state through mainLoop_.call on the loop's thread. A
// blocked result carries its blocker. In the paused phase, read-only work passes at once; other
// work polls every kGatePoll until control resumes, kGateWait has elapsed since entry, or
// cancelled is set.
Supervisor::Gate Supervisor::waitUntilReady(bool readOnly, const std::atomic<bool>* cancelled) {
  double start = clock_.uptime();
  for (;;) {
    ControlStateMachine::State state = mainLoop_.call([this] { return machine_.state; });
    switch (state.phase) {
      case Phase::aborted: return {Gate::Kind::aborted};
      case Phase::blocked: return {Gate::Kind::blocked, state.blocker};
      case Phase::active: return {Gate::Kind::ready};
      case Phase::paused:
        if (readOnly) return {Gate::Kind::ready};
        // cancelled may be null, which means the wait cannot be cancelled.
        if (start + kGateWait > clock_.uptime() && !(cancelled && cancelled->load())) {
          // The wait is on the caller's thread; the main loop stays free.
          clock_.sleep(kGatePoll);
          continue;
        }
        return {Gate::Kind::paused};
    }
  }
}

// Blocker is added only while blocked, and abortReason only after an abort.
nlohmann::json Supervisor::health() {
  nlohmann::json h = Permissions::report(desktop_);
  h["control"] = controlName(machine_.state);
  if (machine_.state.phase == Phase::blocked) h["blocker"] = rawValue(machine_.state.blocker);
  if (abortReason_) h["abortReason"] = rawValue(*abortReason_);
  h["overlay"] = overlay_.isAvailable() ? "shown" : "hidden";
  h["abortChannel"] = monitor_.tapEnabled();
  return h;
}

}  // namespace tarrow::deskwarden
