#include "deskwarden/TurnQueue.h"

namespace tarrow::deskwarden {

void TurnQueue::acquire() {
  std::unique_lock lock(mutex_);
  std::uint64_t ticket = nextTicket_++;
  changed_.wait(lock, [&] { return serving_ == ticket; });
}

void TurnQueue::release() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  changed_.notify_all();
}

std::size_t TurnQueue::waiting() {
  std::lock_guard lock(mutex_);
  std::uint64_t holding = nextTicket_ > serving_ ? 1 : 0;
  return static_cast<std::size_t>(nextTicket_ - serving_ - holding);
}

}  // namespace tarrow::deskwarden
