// The time Deskwarden measures with: seconds of system uptime (a clock that
// does not jump with the wall clock) and sleeping. Tests inject their own.
// Thread-safety: implementations must be safe from any thread.
#pragma once

namespace tarrow::deskwarden {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual double uptime() = 0;
  virtual void sleep(double seconds) = 0;

  static Clock& system();
};

// Elapsed seconds as whole milliseconds, halves away from zero.
long long wholeMilliseconds(double seconds);

}  // namespace tarrow::deskwarden
