// Threads for background work items, each started at once on a thread of its
// own (nothing queues behind another item), counted while in flight and
// joined by their owner.
//
// Finished threads are joined lazily on the next `start` and at destruction,
// so the set does not grow with the number of items run. The destructor
// joins every thread: owners make sure their items end (by stopping their
// jobs) before they are destroyed.
//
// Thread-safety: every operation may be called from any thread, except that
// a work item must not destroy its own set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace tarrow::terminal {

class WorkerSet {
 public:
  WorkerSet() = default;
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;
  ~WorkerSet();

  // Counts the item in at once (before its thread runs) and starts it.
  void start(std::function<void()> item);
  // Waits until no item is in flight or `timeout` has passed; true when idle.
  bool waitIdle(std::chrono::milliseconds timeout);
  std::size_t inFlight();

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void joinFinished(std::unique_lock<std::mutex>& guard);

  std::mutex lock_;
  std::condition_variable idle_;
  std::list<Worker> workers_;
  std::size_t inFlight_ = 0;
};

}  // namespace tarrow::terminal
