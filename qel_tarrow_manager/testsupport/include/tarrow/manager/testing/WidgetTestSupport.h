// The widget tests' application: one QApplication on the offscreen platform.
// Not thread-safe: call from the test's main thread.
#pragma once

namespace tarrow::manager::testing {

// Creates the QApplication on first use (offscreen, so no display is needed); the
// application lives for the whole test run.
void ensureWidgetApplication();

}  // namespace tarrow::manager::testing
