// Shellwarden's task manager: accepts tasks up to four active ones, runs each
// on a worker thread of its own, keeps the last hundred finished tasks, lets
// requests wait a bounded time for a task, lists, looks up and cancels tasks,
// and at shutdown refuses new work and stops every runner.
//
// Thread-safety: every operation may be called from any thread. The
// backend's lock guards only the table and the counters; it is never held
// while a record's lock is taken, nor across process work or I/O. Waits are
// served by one waiter thread that polls its tasks every 25 ms, so a waiting
// HTTP request holds no thread of its own.
#pragma once

#include "tarrow/terminal/GatewayResult.h"
#include "tarrow/terminal/RunnerRequest.h"
#include "tarrow/terminal/TaskRecord.h"
#include "tarrow/terminal/TerminalConfiguration.h"
#include "tarrow/terminal/WorkerSet.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace tarrow::terminal {

class RunnerBackend {
 public:
  static constexpr int maxActiveTasks = 4;
  static constexpr std::size_t completedHistoryLimit = 100;
  static constexpr std::chrono::milliseconds stopWait{4000};
  static constexpr std::chrono::milliseconds waitPollInterval{25};

  using Record = std::shared_ptr<TaskRecord>;
  // Either the accepted task's record or the refusal to send back.
  using Submission = std::variant<Record, GatewayResult>;

  explicit RunnerBackend(TerminalConfiguration configuration,
                         std::shared_ptr<const UptimeClock> clock = systemUptimeClock());
  RunnerBackend(const RunnerBackend&) = delete;
  RunnerBackend& operator=(const RunnerBackend&) = delete;
  // Stops the backend (as `stop` does) and joins every thread.
  ~RunnerBackend();

  Submission submit(RunnerRequest request, std::function<void()> onFinish = {});

  // Calls `done` with the record's snapshot once the task has ended, `waitMS`
  // milliseconds have passed, or `abandoned` (checked at every poll) says the
  // caller went away, whichever comes first. `done` runs on the waiter thread
  // (or at once on the caller's thread when `waitMS` is 0).
  void wait(const Record& record, std::int64_t waitMS, std::function<bool()> abandoned,
            std::function<void(TaskSnapshot)> done);

  std::vector<TaskSnapshot> list();
  Record lookup(const std::string& id);
  std::optional<TaskSnapshot> cancel(const std::string& id);
  // Refuses new tasks, stops every running runner and waits at most four
  // seconds for the task threads. May be called more than once.
  void stop();

  const TerminalConfiguration& configuration() const { return configuration_; }

 private:
  struct PendingWait {
    Record record;
    std::chrono::steady_clock::time_point deadline;
    std::function<bool()> abandoned;
    std::function<void(TaskSnapshot)> done;
  };
  void finished(const Record& record);
  void waiterLoop();

  const TerminalConfiguration configuration_;
  const std::shared_ptr<const UptimeClock> clock_;

  std::mutex lock_;
  std::map<std::string, Record> tasks_;
  std::deque<std::string> completedIDs_;
  int activeCount_ = 0;
  bool stopped_ = false;

  std::mutex waitLock_;
  std::condition_variable waitChanged_;
  std::list<PendingWait> waits_;
  bool closing_ = false;

  WorkerSet executions_;  // declared after the state its items touch, so it is joined first
  std::thread waiter_;
};

}  // namespace tarrow::terminal
