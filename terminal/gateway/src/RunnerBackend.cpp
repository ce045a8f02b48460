/*
 * Runs shell tasks for the service. Each accepted submission becomes a TaskRecord that is
 * registered in tasks_ and performed on its own thread from executions_. A separate waiter thread
 * answers wait requests when their task ends, their deadline passes, their client abandons them or
 * the backend closes. Completed records remain available for lookup up to completedHistoryLimit.
 * stop() refuses further submissions and stops every record.
 */
#include "tarrow/terminal/RunnerBackend.h"

#include "tarrow/terminal/ShellwardenTexts.h"

#include <algorithm>

namespace tarrow::terminal {

RunnerBackend::RunnerBackend(TerminalConfiguration configuration, std::shared_ptr<const UptimeClock> clock)
    : configuration_(std::move(configuration)), clock_(std::move(clock)) {
  waiter_ = std::thread([this] { waiterLoop(); });
}

// The order matters: the tasks are stopped first, then closing_ makes the waiter answer every
// pending wait with a snapshot and return, and only then is the waiter thread joined.
RunnerBackend::~RunnerBackend() {
  stop();
  {
    std::lock_guard guard(waitLock_);
    closing_ = true;
  }
  waitChanged_.notify_all();
  waiter_.join();
  // `executions_` joins the task threads as it is destroyed; every job was
  // stopped above and ends within the kill escalation.
}

RunnerBackend::Submission RunnerBackend::submit(RunnerRequest request, std::function<void()> onFinish) {
  std::lock_guard guard(lock_);
  if (stopped_) return GatewayResult::failure(503, texts::stopping);
  // This refuses a submission once activeCount_ has reached maxActiveTasks.
  if (activeCount_ > maxActiveTasks - 1) return GatewayResult::failure(429, texts::taskLimit);
  auto record = std::make_shared<TaskRecord>(configuration_, std::move(request), clock_);
  // The record is registered before its thread starts, so lookup and cancel can find it
  // immediately.
  tasks_[record->id()] = record;
  ++activeCount_;
  // The lambda holds its own reference to the record, so the record stays alive even after it is
  // evicted from tasks_.
  executions_.start([this, record, onFinish = std::move(onFinish)] {
    record->run();
    // Waiters poll every 25 ms; a nudge lets them see the end at once.
    waitChanged_.notify_all();
    finished(record);
    if (onFinish) onFinish();
  });
  return record;
}

// Only completed records are evicted, oldest first; a running task is never removed from tasks_.
void RunnerBackend::finished(const Record& record) {
  std::lock_guard guard(lock_);
  --activeCount_;
  completedIDs_.push_back(record->id());
  while (completedIDs_.size() > completedHistoryLimit) {
    tasks_.erase(completedIDs_.front());
    completedIDs_.pop_front();
  }
}

void RunnerBackend::wait(const Record& record, std::int64_t waitMS, std::function<bool()> abandoned,
                         std::function<void(TaskSnapshot)> done) {
  // A non-positive wait, or a task that has already ended, is answered at once on the caller's
  // thread.
  if (waitMS <= 0 || record->hasResult()) {
    done(record->snapshot());
    return;
  }
  {
    std::lock_guard guard(waitLock_);
    waits_.push_back(PendingWait{record, std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMS),
                                 std::move(abandoned), std::move(done)});
  }
  waitChanged_.notify_all();
}

void RunnerBackend::waiterLoop() {
  std::unique_lock guard(waitLock_);
  for (;;) {
    if (waits_.empty() && !closing_) waitChanged_.wait(guard, [&] { return !waits_.empty() || closing_; });
    // Take the pending waits out so that records are examined without this lock.
    std::list<PendingWait> checking;
    checking.swap(waits_);
    bool closing = closing_;
    guard.unlock();
    auto now = std::chrono::steady_clock::now();
    for (auto it = checking.begin(); it != checking.end();) {
      auto next = std::next(it);
      // Each wait leaves the list once it has been answered; waits that are not yet done are put
      // back for the next pass.
      if (closing || it->record->hasResult() || now >= it->deadline || (it->abandoned && it->abandoned())) {
        it->done(it->record->snapshot());
        checking.erase(it);
      }
      it = next;
    }
    guard.lock();
    // Waits that remain go back in front of any added during the pass, which keeps their original
    // order.
    waits_.splice(waits_.begin(), checking);
    // When closing, every wait is answered in the pass above, so the loop returns here.
    if (closing && waits_.empty()) return;
    if (!waits_.empty()) waitChanged_.wait_for(guard, waitPollInterval);
  }
}

std::vector<TaskSnapshot> RunnerBackend::list() {
  std::vector<Record> records;
  {
    std::lock_guard guard(lock_);
    // The records are copied out so that their snapshots are taken without holding the backend
    // lock.
    for (const auto& [id, record] : tasks_) records.push_back(record);
  }
  std::vector<TaskSnapshot> snapshots;
  snapshots.reserve(records.size());
  for (const auto& r : records) snapshots.push_back(r->snapshot());
  // Newest first; the stable sort keeps the map's order for records with equal creation times.
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const TaskSnapshot& a, const TaskSnapshot& b) { return a.createdAt > b.createdAt; });
  return snapshots;
}

RunnerBackend::Record RunnerBackend::lookup(const std::string& id) {
  std::lock_guard guard(lock_);
  auto it = tasks_.find(id);
  return it == tasks_.end() ? nullptr : it->second;
}

std::optional<TaskSnapshot> RunnerBackend::cancel(const std::string& id) {
  Record record = lookup(id);
  // An unknown id and an evicted one both give nullopt.
  if (!record) return std::nullopt;
  record->requestStop(StopReason::cancelled);
  // The snapshot is taken right after the stop request, so it may still show the task as running.
  return record->snapshot();
}

void RunnerBackend::stop() {
  std::vector<Record> records;
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
    for (const auto& [id, record] : tasks_) records.push_back(record);
  }
  for (const auto& r : records) r->requestStop(StopReason::shutdown);
  // Waits at most stopWait for the task threads; the destructor later joins every one of them
  // regardless.
  executions_.waitIdle(stopWait);
}

}  // namespace tarrow::terminal
