#include "tarrow/testing/WaitUntil.h"

#include <thread>

namespace tarrow::testing {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    // A short pause between checks: what is awaited happens elsewhere.
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

}  // namespace tarrow::testing
