// The application's main loop: one thread (the process's main thread in the
// program, a test's thread in tests) that runs everything that belongs to the
// desktop session: the supervisor, the input monitor's callbacks, the overlay
// panels, timers and system notifications. Other threads hand work to it with
// post() or call().
//
// Thread-safety: post(), call(), after(), every() and stop() are safe from any
// thread. Timers fire on the loop's thread; cancelling a timer from the loop's
// thread guarantees that its callback does not run afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

namespace tarrow::desktop {

class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Runs the loop on the calling thread until stop(). Work posted before
  // run() is kept and runs first.
  void run();
  // Makes run() return once the work in hand is done. Idempotent.
  void stop();
  bool isLoopThread() const;

  void post(std::function<void()> work);

  // Runs `work` on the loop's thread and waits for its result. On the loop's
  // own thread it runs at once. Exceptions travel to the caller.
  template <class F>
  auto call(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (isLoopThread()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }

  // A pending one-shot or repeating timer; cancel() stops it for good.
  class Timer {
   public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    virtual bool active() const = 0;
  };

  std::shared_ptr<Timer> after(std::chrono::duration<double> delay, std::function<void()> work);
  std::shared_ptr<Timer> every(std::chrono::duration<double> interval, std::function<void()> work);

  // Calls `onReadable` on the loop's thread whenever `fd` has data to read,
  // until the returned watch is cancelled; the descriptor stays open and
  // belongs to the caller. Create and cancel on the loop's thread.
  class Watch {
   public:
    virtual ~Watch() = default;
    virtual void cancel() = 0;
  };
  std::shared_ptr<Watch> watchReadable(int fd, std::function<void()> onReadable);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarrow::desktop
