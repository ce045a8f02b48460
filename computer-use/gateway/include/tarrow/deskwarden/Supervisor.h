// The supervisor keeps the user in charge: it owns the overlay, the abort
// flag, the input monitor and the control state machine; re-evaluates
// privileges, the input tap and the overlay every 0.25 s; pauses on the user's
// activity; and stops control for good on Esc, the Stop button, sleep,
// display sleep, a session switch or a screen lock.
//
// Thread-safety: the supervisor belongs to the main loop's thread. Only
// `waitUntilReady`, `gateNow`, `abortFlag` and the `*OnMain` helpers may be
// called from other threads; they hop to the main loop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarrow/deskwarden/Clock.h"
#include "tarrow/deskwarden/ControlStateMachine.h"
#include "tarrow/deskwarden/InputStep.h"
#include "tarrow/deskwarden/Overlay.h"
#include "tarrow/deskwarden/OverlayText.h"
#include "tarrow/desktop/Desktop.h"
#include "tarrow/desktop/MainLoop.h"

namespace tarrow::deskwarden {

class Supervisor {
 public:
  enum class AbortReason { escape, stopButton, sleep, displaySleep, sessionSwitch, screenLocked };

  struct Gate {
    enum class Kind { blocked, ready, aborted, paused };
    Kind kind = Kind::ready;
    ControlStateMachine::Blocker blocker = ControlStateMachine::Blocker::overlay;
  };

  static constexpr double kEvaluationInterval = 0.25;
  static constexpr double kGateWait = 30.0;
  static constexpr double kGatePoll = 0.1;

  Supervisor(desktop::DesktopBackend& desktop, desktop::MainLoop& mainLoop, Clock& clock = Clock::system(),
             const OverlayText& text = OverlayText::current());
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Main loop only.
  void start();
  void abort(AbortReason reason);
  nlohmann::json health();
  std::vector<OverlayText::Permission> missingPermissions();
  const ControlStateMachine::State& state() const { return machine_.state; }
  std::optional<AbortReason> abortReason() const { return abortReason_; }
  Overlay& overlay() { return overlay_; }
  InputMonitor& monitor() { return monitor_; }

  // Any thread: the readiness gate. A mutating request waits up to 30 s while
  // the user is active.
  Gate waitUntilReady(bool readOnly, const std::atomic<bool>* cancelled = nullptr);
  const std::shared_ptr<AbortFlag>& abortFlag() const { return abortFlag_; }

  // Where log lines go; standard output, flushed, unless a test says otherwise.
  std::function<void(const std::string&)> log;

 private:
  void evaluate();
  void handle(InputReaction reaction);
  void observeSystem();
  Overlay::Mode overlayMode();

  desktop::DesktopBackend& desktop_;
  desktop::MainLoop& mainLoop_;
  Clock& clock_;
  Overlay overlay_;
  std::shared_ptr<AbortFlag> abortFlag_ = std::make_shared<AbortFlag>();
  InputMonitor monitor_;
  ControlStateMachine machine_;
  std::shared_ptr<desktop::MainLoop::Timer> timer_;
  bool started_ = false;
  std::optional<AbortReason> abortReason_;
  // Callbacks handed to others hold this weakly.
  std::shared_ptr<Supervisor*> self_;
};

const char* rawValue(Supervisor::AbortReason reason);

}  // namespace tarrow::deskwarden
