// Records a fixture from a running application through the live source.
// Blocking; runs on the caller's thread and keeps nothing between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tarrow/desktop/Accessibility.h"
#include "tarrow/desktop/Geometry.h"
#include "tarrow/viewtree/ViewTreeFixture.h"

namespace tarrow::viewtree {

struct ViewTreeFixtureRecorder {
  ViewTreeFixtureRecorder() = delete;

  static constexpr int kMaxNodes = 6000;
  static constexpr double kWindowBudget = 10.0;   // seconds per window or panel root
  static constexpr double kMenuBarBudget = 2.0;   // seconds for the menu bar
  static constexpr std::size_t kMaxChildren = 500;
  static constexpr std::size_t kMaxValueLength = 200;

  // `now` is the clock in seconds (system uptime unless a test injects one).
  static ViewTreeFixture record(desktop::Accessibility& accessibility, std::int32_t pid,
                                const std::optional<std::string>& appName, const std::optional<std::string>& bundleID,
                                desktop::Rect display, int maxNodes, double windowBudget, double menuBarBudget,
                                const std::function<double()>& now = {});
};

}  // namespace tarrow::viewtree
