#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarrow::framewarden {

// Calls Mailbox::tick at once and then 100 ms after each tick ends, on a
// thread of its own, until stopped. Owns and joins its thread.
class TickTask {
 public:
  explicit TickTask(std::function<void()> tick, std::chrono::milliseconds pause = std::chrono::milliseconds(100));
  ~TickTask();
  TickTask(const TickTask&) = delete;
  TickTask& operator=(const TickTask&) = delete;
  void stop();

 private:
  std::function<void()> tick_;
  std::chrono::milliseconds pause_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tarrow::framewarden
