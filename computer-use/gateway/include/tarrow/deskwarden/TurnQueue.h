// One action at a time, strictly in arrival order. A caller that finds the
// turn taken is queued as a continuation and holds no thread while it waits:
// the thread that gives the turn back runs the next continuation, so a long
// line of waiting requests never uses up the server's workers (and with them
// the health checks). There is no time limit and no cancellation: a request
// whose client went away keeps its place.
//
// Thread-safety: safe from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tarrow::deskwarden {

class TurnQueue {
 public:
  // Runs `resume` once the caller holds the turn: at once on the calling
  // thread when the turn is free, else on the thread whose release() passes
  // the turn on. The holder gives the turn back with release(); `resume`
  // must not throw.
  void acquire(std::function<void()> resume);
  // The same, blocking the calling thread until it holds the turn.
  void acquire();
  // Passes the turn to the oldest waiting caller, or frees it.
  void release();
  // Callers waiting for a turn now (not counting the holder).
  std::size_t waiting();

  // RAII helper: holds a turn for its lifetime (blocking).
  class Turn {
   public:
    explicit Turn(TurnQueue& queue) : queue_(queue) { queue_.acquire(); }
    ~Turn() { queue_.release(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    TurnQueue& queue_;
  };

 private:
  void resumeCaller(std::function<void()> resume);

  std::mutex mutex_;
  bool busy_ = false;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace tarrow::deskwarden
