// A desktop session for tests: the simulated desktop with one display, a main
// loop on its own thread standing in for the process's main thread, and a
// clock tests can move. Everything is stopped and joined on destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "tarrow/deskwarden/Clock.h"
#include "tarrow/desktop/MainLoop.h"
#include "tarrow/desktop/SimulatedDesktop.h"
#include "tarrow/testing/WaitUntil.h"

namespace tarrow::deskwarden::testing {

// Uptime that tests set; sleeping advances it and yields for a moment, so a
// 30-second wait takes a few hundred short yields.
class ManualClock final : public Clock {
 public:
  double uptime() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep(double seconds) override {
    advance(seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ += seconds;
  }

 private:
  std::mutex mutex_;
  double now_ = 1000.0;
};

struct Session {
  desktop::MainLoop loop;
  desktop::SimulatedDesktop desktop{loop};
  std::thread mainThread;

  explicit Session(desktop::Rect bounds = {0, 0, 1512, 982}) {
    desktop.setDisplays({{1, bounds, std::nullopt}}, 1);
    mainThread = std::thread([this] { loop.run(); });
  }
  ~Session() {
    loop.stop();
    mainThread.join();
  }

  // Runs on the main loop and waits for it.
  template <class F>
  auto onMain(F&& f) {
    return loop.call(std::forward<F>(f));
  }

  // Waits (up to 10 s) until `condition`, checked on the main loop, holds.
  bool eventually(const std::function<bool()>& condition) {
    return tarrow::testing::waitUntil([&] { return onMain(condition); }, std::chrono::seconds(10));
  }
};

}  // namespace tarrow::deskwarden::testing
