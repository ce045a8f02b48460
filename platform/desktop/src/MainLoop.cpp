/*
 * Runs one asio io_context as the program's main loop and builds timers and descriptor watches on
 * it. A work guard keeps run() from returning while nothing is queued; stop() and the destructor
 * drop the guard and stop the context. Timers and watches are shared_ptr objects. Each pending
 * wait holds a shared_ptr to its own object, so the object lives until that wait ends, even after
 * the caller drops its pointer. cancel() marks the object, so a pending or later firing does
 * nothing.
 */
#include "tarrow/desktop/MainLoop.h"

#include <asio.hpp>

namespace tarrow::desktop {

struct MainLoop::Impl {
  asio::io_context io;
  // Without this guard, io.run() would return as soon as no handler or wait was pending. Resetting
  // it lets run() end once the queue drains.
  asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(io)};
  // Holds the id of the thread inside run(), and the default id otherwise. isLoopThread() is
  // therefore false before run() starts and after it returns.
  std::atomic<std::thread::id> loopThread{};
};

namespace {

class AsioTimer final : public MainLoop::Timer, public std::enable_shared_from_this<AsioTimer> {
 public:
  AsioTimer(asio::io_context& io, std::chrono::steady_clock::duration interval, bool repeating,
            std::function<void()> work)
      : timer_(io), interval_(interval), repeating_(repeating), work_(std::move(work)) {}

  void arm() {
    timer_.expires_after(interval_);
    // The handler captures shared_from_this(), so the timer must already be owned by a shared_ptr;
    // that capture keeps it alive across the wait.
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) { self->fire(error); });
  }

  void cancel() override {
    // Set first, from any thread, so that a firing already queued on the loop sees it and skips
    // the work, even if the posted cancel runs later.
    cancelled_ = true;
    // Cancelling touches the timer object, which belongs to the loop's thread.
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }
  bool active() const override { return !cancelled_ && !fired_; }

 private:
  void fire(const asio::error_code& error) {
    // The posted cancel completes the wait with operation_aborted. Both that error and the flag
    // end the timer without running work_.
    if (error || cancelled_) return;
    if (!repeating_) fired_ = true;
    work_();
    // Re-arming after work_ counts the interval from the end of the work: a 1 s repeating timer
    // whose work takes 0.2 s fires about every 1.2 s. Checking cancelled_ again lets work_ cancel
    // its own timer.
    if (repeating_ && !cancelled_) arm();
  }

  asio::steady_timer timer_;
  std::chrono::steady_clock::duration interval_;
  bool repeating_;
  std::function<void()> work_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> fired_{false};
};

class DescriptorWatch final : public MainLoop::Watch, public std::enable_shared_from_this<DescriptorWatch> {
 public:
  DescriptorWatch(asio::io_context& io, int fd, std::function<void()> work)
      : descriptor_(io, fd), work_(std::move(work)) {}
  // release() hands the descriptor back without closing it, so whoever passed it in still closes
  // it.
  ~DescriptorWatch() override {
    // The descriptor belongs to whoever handed it in.
    descriptor_.release();
  }

  void arm() {
    descriptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                           [self = shared_from_this()](const asio::error_code& error) {
                             // The wait only reports readiness; work_ does any reading, and the
                             // watch re-arms unless work_ cancelled it.
                             if (error || self->cancelled_) return;
                             self->work_();
                             if (!self->cancelled_) self->arm();
                           });
  }
  void cancel() override {
    if (cancelled_) return;
    // Repeated calls do nothing. Cancelling aborts the pending wait, whose handler then returns on
    // the error.
    cancelled_ = true;
    asio::error_code ignored;
    descriptor_.cancel(ignored);
  }

 private:
  asio::posix::stream_descriptor descriptor_;
  std::function<void()> work_;
  bool cancelled_ = false;
};

}  // namespace

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()) {}

MainLoop::~MainLoop() {
  impl_->guard.reset();
  impl_->io.stop();
}

void MainLoop::run() {
  impl_->loopThread = std::this_thread::get_id();
  impl_->io.run();
  impl_->loopThread = std::thread::id{};
}

void MainLoop::stop() {
  // Posted rather than done at once, so handlers queued before stop() still run ahead of it.
  asio::post(impl_->io, [this] {
    impl_->guard.reset();
    impl_->io.stop();
  });
}

bool MainLoop::isLoopThread() const { return impl_->loopThread.load() == std::this_thread::get_id(); }

void MainLoop::post(std::function<void()> work) { asio::post(impl_->io, std::move(work)); }

std::shared_ptr<MainLoop::Timer> MainLoop::after(std::chrono::duration<double> delay, std::function<void()> work) {
  auto timer = std::make_shared<AsioTimer>(
      impl_->io, std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay), false, std::move(work));
  // Arming is posted, so the delay starts when the loop reaches this handler, not when after() or
  // every() is called.
  asio::post(impl_->io, [timer] { timer->arm(); });
  return timer;
}

std::shared_ptr<MainLoop::Timer> MainLoop::every(std::chrono::duration<double> interval, std::function<void()> work) {
  auto timer = std::make_shared<AsioTimer>(
      impl_->io, std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval), true, std::move(work));
  asio::post(impl_->io, [timer] { timer->arm(); });
  return timer;
}

std::shared_ptr<MainLoop::Watch> MainLoop::watchReadable(int fd, std::function<void()> onReadable) {
  auto watch = std::make_shared<DescriptorWatch>(impl_->io, fd, std::move(onReadable));
  // Armed at once on the caller's thread; the handler still runs on the loop.
  watch->arm();
  return watch;
}

}  // namespace tarrow::desktop
