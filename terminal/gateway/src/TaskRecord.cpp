/*
 * Tracks one submitted task: its RunnerJob, a bounded window of captured output, wall-clock
 * timestamps, and the final result and status. run() executes the job on the calling thread, while
 * snapshot(), requestStop() and hasResult() may run concurrently. lock_ guards the mutable state
 * but is released during job_.run, so output captures and stop requests can proceed meanwhile.
 */
#include "tarrow/terminal/TaskRecord.h"

#include "tarrow/terminal/JsonDocument.h"
#include "tarrow/text/Text.h"

namespace tarrow::terminal {

// The id is a lowercased UUID, and the output window holds up to max_output_bytes, which parsing
// keeps at 1 or more.
TaskRecord::TaskRecord(const TerminalConfiguration& configuration, RunnerRequest request,
                       std::shared_ptr<const UptimeClock> clock)
    : id_(text::asciiLower(text::makeUuid())),
      request_(std::move(request)),
      createdAt_(WallClock::now()),
      job_(configuration, std::move(clock)),
      window_(static_cast<std::size_t>(request_.max_output_bytes)) {}

void TaskRecord::run() {
  {
    std::lock_guard guard(lock_);
    startedAt_ = WallClock::now();
  }
  GatewayResult result =
      job_.run(request_, [this](const std::string& stream, const std::string& text) { capture(stream, text); });

  std::lock_guard guard(lock_);
  finishedAt_ = WallClock::now();
  // Output the runner returned itself is kept; otherwise the captured window fills the result.
  // Clearing the window afterwards means later snapshots carry output only through the result.
  if (!result.hasRunnerOutput) {
    auto [out, err] = window_.texts();
    result.data.stdoutText = std::move(out);
    result.data.stderrText = std::move(err);
    result.data.outputTruncated = window_.truncated();
  }
  status_ = decideStatus(cancelRequested_, result.status, result.data);
  result_ = std::move(result);
  window_.clear();
}

// Order is precedence: cancellation beats blocked, then timed out, then any status above 399, then
// an error. Anything left completes only if the exit code is a number equal to zero.
std::string TaskRecord::decideStatus(bool cancelRequested, int httpStatus, const ResultBody& body) {
  if (cancelRequested) return "cancelled";
  if (body.blocked) return "blocked";
  if (body.timedOut) return "timed_out";
  if (httpStatus > 399) return "failed";
  if (body.error) return "failed";
  if (body.exitCode.is_number()) return isNumberWithIntegerValueZero(body.exitCode) ? "completed" : "failed";
  return "failed";
}

void TaskRecord::capture(const std::string& stream, const std::string& text) {
  if (text.empty()) return;
  std::lock_guard guard(lock_);
  window_.capture(stream, text);
}

bool TaskRecord::hasResult() {
  std::lock_guard guard(lock_);
  return result_.has_value();
}

// Ignored once a result exists. cancelRequested_ is set for any reason, so a shutdown stop is also
// reported as "cancelled".
void TaskRecord::requestStop(StopReason reason) {
  std::lock_guard guard(lock_);
  if (result_) return;
  cancelRequested_ = true;
  job_.stop(reason);
}

TaskSnapshot TaskRecord::snapshot() {
  std::lock_guard guard(lock_);
  TaskSnapshot s;
  s.id = id_;
  s.status = status_;
  s.createdAt = createdAt_;
  s.startedAt = startedAt_;
  s.finishedAt = finishedAt_;
  s.command = request_.command;
  s.cwd = request_.cwd;
  s.timeoutMS = request_.timeout_ms;
  s.maxOutputBytes = request_.max_output_bytes;
  s.cancelRequested = cancelRequested_;
  s.outputTruncated = window_.truncated();
  s.result = result_;
  auto [out, err] = window_.texts();
  s.stdoutText = std::move(out);
  s.stderrText = std::move(err);
  return s;
}

}  // namespace tarrow::terminal
