// The screen-capture check made before Deskwarden starts. Main thread only.
#pragma once

#include <functional>

namespace tarrow::manager {

class ScreenCaptureAccess {
 public:
  virtual ~ScreenCaptureAccess() = default;
  // Whether the system reports the Screen Recording privilege as granted.
  virtual bool preflight() = 0;
  // Captures one 1 x 1 image of the first display; calls `done` on the main thread
  // with whether the image arrived.
  virtual void verifyScreenCapture(std::function<void(bool)> done) = 0;
};

// Without a desktop backend there is no privilege to report and nothing to capture:
// the preflight answers false, so the start skips the capture check.
class NoDesktopScreenCapture final : public ScreenCaptureAccess {
 public:
  bool preflight() override { return false; }
  void verifyScreenCapture(std::function<void(bool)> done) override { done(false); }
};

}  // namespace tarrow::manager
