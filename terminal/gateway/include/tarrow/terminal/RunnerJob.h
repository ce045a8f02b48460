// One run of the terminal runner.
//
// A job starts the runner (the configured Node.js program with the runner
// script and the policy file) in a process group of its own, writes one
// request line to its standard input, reads newline-delimited JSON events from
// its standard output, enforces the size limits, the watchdog and the stop
// protocol, and turns whatever happened into one GatewayResult.
//
// Thread-safety: `run` is called once, on the thread that owns the job; it
// blocks until the run is over. `stop` may be called from any thread at any
// time, before or during the run; the first reason wins. Signals go to the
// runner's whole process group, so that commands the runner started end with
// it.
#pragma once

#include "tarrow/posix/Spawn.h"
#include "tarrow/terminal/GatewayResult.h"
#include "tarrow/terminal/RunnerRequest.h"
#include "tarrow/terminal/TerminalConfiguration.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarrow::terminal {

// The monotonic clock the watchdog and the escalation read, in seconds.
// Injectable so that tests can move time on without sleeping.
class UptimeClock {
 public:
  virtual ~UptimeClock() = default;
  virtual double now() const = 0;
};
// The system's continuous uptime (it keeps counting while the machine sleeps).
std::shared_ptr<const UptimeClock> systemUptimeClock();

enum class StopReason { shutdown, cancelled, watchdog, invalidProtocol, inputFailure };
// The failure value that ends a job stopped for `reason`.
GatewayResult resultOf(StopReason reason);

class RunnerJob {
 public:
  using OutputCallback = std::function<void(const std::string& stream, const std::string& data)>;
  // Observation points for tests; each runs on the thread that caused it.
  struct Hooks {
    std::function<void(pid_t)> started;        // the runner process exists
    std::function<void(int signal)> signaled;  // a signal went to its group (called under the job lock)
    std::function<void()> drained;             // a pass has read both pipes and handled the lines
  };

  static constexpr double watchdogGraceSeconds = 35.0;
  static constexpr double killAfterSeconds = 2.0;
  static constexpr std::size_t maxPendingStdout = 8388608;
  static constexpr std::size_t maxHeldStderr = 65536;

  explicit RunnerJob(const TerminalConfiguration& configuration,
                     std::shared_ptr<const UptimeClock> clock = systemUptimeClock(), Hooks hooks = {});
  RunnerJob(const RunnerJob&) = delete;
  RunnerJob& operator=(const RunnerJob&) = delete;

  GatewayResult run(const RunnerRequest& request, const OutputCallback& onOutput);
  void stop(StopReason reason);

 private:
  struct Drain {
    bool readAnything = false;
    bool overflow = false;
  };
  static Drain drain(posix::UniqueFd& fd, bool& closed, std::string& buffer, std::size_t limit);
  std::optional<StopReason> forceStopIfNeeded();
  std::optional<StopReason> currentStopReason();
  void handleLine(std::string_view line, const OutputCallback& onOutput,
                  std::optional<GatewayResult>& accepted);
  GatewayResult finish(GatewayResult result);

  posix::SpawnOptions spawnOptions_;
  std::shared_ptr<const UptimeClock> clock_;
  Hooks hooks_;

  std::mutex lock_;
  std::optional<posix::ChildProcess> process_;  // started under lock_, reaped under lock_
  std::optional<StopReason> stopReason_;
  std::optional<double> stopTime_;
  bool sentKill_ = false;
};

}  // namespace tarrow::terminal
