/*
 * Runs tick_ on its own thread, once at once and then after each pause_. stop sets stopping_ under
 * the mutex and notifies the condition variable, which ends a pending wait early. The destructor
 * calls stop.
 */
#include "tarrow/framewarden/TickTask.h"

namespace tarrow::framewarden {

TickTask::TickTask(std::function<void()> tick, std::chrono::milliseconds pause)
    : tick_(std::move(tick)), pause_(pause) {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      tick_();
      lock.lock();
      wake_.wait_for(lock, pause_, [this] { return stopping_; });
    }
  });
}

TickTask::~TickTask() { stop(); }

void TickTask::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tarrow::framewarden
