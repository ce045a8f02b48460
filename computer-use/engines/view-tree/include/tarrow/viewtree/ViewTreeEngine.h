// The view-tree engine: what can be operated on one display right now, where
// one element is now, and whether a text can be put into an element directly;
// plus recording and replaying fixtures. Stateless; every call runs
// synchronously on the caller's thread and may run in parallel with others.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarrow/desktop/Accessibility.h"
#include "tarrow/desktop/Geometry.h"
#include "tarrow/viewtree/ViewTreeBudget.h"
#include "tarrow/viewtree/ViewTreeObservation.h"

namespace tarrow::viewtree {

// Seconds since boot; does not jump with the wall clock.
double systemUptime();

struct ViewTreeEngine {
  ViewTreeEngine() = delete;

  // Never fails; an application that is gone or does not answer gives an
  // observation without elements.
  static ViewTreeObservation observe(desktop::Accessibility& accessibility, std::int32_t pid,
                                     const std::optional<std::string>& appName,
                                     const std::optional<std::string>& bundleID, desktop::Rect within,
                                     const ViewTreeBudget& budget, bool collectTree);

  static std::optional<desktop::Rect> currentFrame(desktop::Accessibility& accessibility,
                                                   const desktop::AccessibilityElement& element);

  // True when the element now holds exactly `text`.
  static bool setValue(desktop::Accessibility& accessibility, const desktop::AccessibilityElement& element,
                       std::string_view text);

  // Replays a fixture through the same walk. Throws FixtureDecodeError.
  static ViewTreeObservation observe(std::string_view fixture, const ViewTreeBudget& budget);

  // Records the application's tree as fixture JSON. Throws FixtureEncodeError.
  static std::string recordFixture(desktop::Accessibility& accessibility, std::int32_t pid,
                                   const std::optional<std::string>& appName,
                                   const std::optional<std::string>& bundleID, desktop::Rect display);
};

}  // namespace tarrow::viewtree
