#include "tarrow/deskwarden/TurnQueue.h"

#include <future>
#include <memory>

namespace tarrow::deskwarden {

namespace {

// The continuations a thread is running for one queue. A release() made by
// one of them hands the turn to the next caller through this list instead of
// calling it from inside the finishing one, so a long line never deepens the
// stack.
struct Dispatch {
  const TurnQueue* queue;
  std::deque<std::function<void()>> pending;
  Dispatch* outer;
};

thread_local Dispatch* dispatching = nullptr;

}  // namespace

void TurnQueue::acquire(std::function<void()> resume) {
  {
    std::lock_guard lock(mutex_);
    if (busy_) {
      waiting_.push_back(std::move(resume));
      return;
    }
    busy_ = true;
  }
  resumeCaller(std::move(resume));
}

void TurnQueue::acquire() {
  auto granted = std::make_shared<std::promise<void>>();
  auto held = granted->get_future();
  acquire([granted] { granted->set_value(); });
  held.wait();
}

void TurnQueue::release() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      busy_ = false;
      return;
    }
    // `busy_` stays set: the turn goes straight to the oldest caller and no
    // newcomer can get in between.
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  resumeCaller(std::move(next));
}

std::size_t TurnQueue::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void TurnQueue::resumeCaller(std::function<void()> resume) {
  for (Dispatch* d = dispatching; d; d = d->outer) {
    if (d->queue == this) {
      d->pending.push_back(std::move(resume));
      return;
    }
  }
  Dispatch frame{this, {}, dispatching};
  frame.pending.push_back(std::move(resume));
  dispatching = &frame;
  struct Restore {
    Dispatch* outer;
    ~Restore() { dispatching = outer; }
  } restore{frame.outer};
  while (!frame.pending.empty()) {
    auto next = std::move(frame.pending.front());
    frame.pending.pop_front();
    next();
  }
}

}  // namespace tarrow::deskwarden
