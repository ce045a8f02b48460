// One action at a time, strictly in arrival order: a caller takes a ticket on
// arrival and waits until its number is served. There is no time limit and no
// cancellation: a request whose client went away keeps its place.
// Thread-safety: safe from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tarrow::deskwarden {

class TurnQueue {
 public:
  void acquire();
  void release();
  // Callers waiting for a turn now (not counting the holder).
  std::size_t waiting();

  // RAII helper: holds a turn for its lifetime.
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
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace tarrow::deskwarden
