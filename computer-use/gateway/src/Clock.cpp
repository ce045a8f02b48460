/*
 * Supplies the process-wide clock: uptime in seconds from the monotonic clock, a sleep that
 * ignores zero or negative durations, and conversion of seconds to rounded whole milliseconds.
 */
#include "tarrow/deskwarden/Clock.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tarrow::deskwarden {

namespace {

class SystemClock final : public Clock {
 public:
  double uptime() override {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

// Example: 1.2345 s becomes 1234.5, rounded half away from zero to 1235.
long long wholeMilliseconds(double seconds) { return static_cast<long long>(std::round(seconds * 1000)); }

}  // namespace tarrow::deskwarden
