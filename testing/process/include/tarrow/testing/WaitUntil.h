// Waiting in tests for what another thread or process brings about in its
// own time: one generous bound, checked often, so that a busy machine only
// makes a test slower, never wrong. A test says what it waited for when the
// bound passes (the call returns false); it never sleeps a guessed time.
//
// Thread-safe: `condition` runs on the calling thread only.
#pragma once

#include <chrono>
#include <functional>

namespace tarrow::testing {

using namespace std::chrono_literals;

// Re-checks `condition` until it holds (true) or `bound` has passed (false;
// it is checked once more at the end, so a late truth still counts).
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = 60s);

}  // namespace tarrow::testing
