/*
 * Runs each submitted item on its own thread, and counts the items still running so that callers
 * can wait for idle. start() first joins threads whose items have finished, then adds a worker
 * entry. workers_ is a std::list, so the pointer a thread holds to its own entry stays valid while
 * other entries are added or spliced away. done and inFlight_ change only under lock_.
 */
#include "tarrow/terminal/WorkerSet.h"

#include <vector>

namespace tarrow::terminal {

// The list is taken out under the lock and joined without it, because threads still running need
// lock_ to mark themselves done.
WorkerSet::~WorkerSet() {
  std::list<Worker> all;
  {
    std::lock_guard guard(lock_);
    all.swap(workers_);
  }
  for (auto& w : all)
    if (w.thread.joinable()) w.thread.join();
}

// Finished entries are spliced out, which keeps their nodes alive, and joined with the caller's
// lock released, since a thread may still be leaving its locked section. State may change while
// the lock is released.
void WorkerSet::joinFinished(std::unique_lock<std::mutex>& guard) {
  std::list<Worker> finished;
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), workers_, it);
    it = next;
  }
  guard.unlock();
  for (auto& w : finished)
    if (w.thread.joinable()) w.thread.join();
  guard.lock();
}

void WorkerSet::start(std::function<void()> item) {
  std::unique_lock guard(lock_);
  joinFinished(guard);
  ++inFlight_;
  workers_.emplace_back();
  Worker* worker = &workers_.back();
  // The thread is created under the lock, so it cannot mark itself done
  // before its entry holds it.
  worker->thread = std::thread([this, worker, item = std::move(item)] {
    item();
    std::lock_guard guard(lock_);
    worker->done = true;
    if (--inFlight_ == 0) idle_.notify_all();
  });
}

// Returns false if the timeout passes while items are still running.
bool WorkerSet::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  return idle_.wait_for(guard, timeout, [&] { return inFlight_ == 0; });
}

std::size_t WorkerSet::inFlight() {
  std::lock_guard guard(lock_);
  return inFlight_;
}

}  // namespace tarrow::terminal
