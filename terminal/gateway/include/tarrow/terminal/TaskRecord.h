// One shell task an agent submitted: its identity, request, time stamps,
// status, cancel flag, output window and, once it has ended, its result.
//
// Thread-safety: every variable field is guarded by the record's own lock.
// `run` takes it only at its start and end (never while the runner runs), so
// snapshots and cancels wait at most for one output capture. The record's
// lock may be held while its job's lock is taken; never the other way round.
#pragma once

#include "tarrow/terminal/GatewayResult.h"
#include "tarrow/terminal/OutputWindow.h"
#include "tarrow/terminal/RunnerJob.h"
#include "tarrow/terminal/RunnerRequest.h"
#include "tarrow/terminal/TerminalConfiguration.h"

#include <mutex>
#include <optional>
#include <string>

namespace tarrow::terminal {

class TaskRecord {
 public:
  TaskRecord(const TerminalConfiguration& configuration, RunnerRequest request,
             std::shared_ptr<const UptimeClock> clock = systemUptimeClock());
  TaskRecord(const TaskRecord&) = delete;
  TaskRecord& operator=(const TaskRecord&) = delete;

  const std::string& id() const { return id_; }
  const RunnerRequest& request() const { return request_; }
  WallClock::time_point createdAt() const { return createdAt_; }

  // Performs the task on the calling thread; returns when it has ended.
  void run();
  TaskSnapshot snapshot();
  bool hasResult();
  // Sets the cancel flag and stops the job with `reason`, unless the task
  // has already ended. The first stop reason of the job wins.
  void requestStop(StopReason reason);

  // Feeds one piece of output into the window (the job's output callback).
  void capture(const std::string& stream, const std::string& text);

  // Decides the final status from the stored result (first rule wins).
  static std::string decideStatus(bool cancelRequested, int httpStatus, const ResultBody& body);

 private:
  const std::string id_;
  const RunnerRequest request_;
  const WallClock::time_point createdAt_;
  RunnerJob job_;

  std::mutex lock_;
  std::optional<WallClock::time_point> startedAt_;
  std::optional<WallClock::time_point> finishedAt_;
  std::optional<GatewayResult> result_;
  std::string status_ = "running";
  bool cancelRequested_ = false;
  OutputWindow window_;
};

}  // namespace tarrow::terminal
