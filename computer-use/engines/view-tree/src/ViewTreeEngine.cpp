/*
 * Entry points that join a tree source to the collector: live observation of a running
 * application, replay of fixture bytes, and fixture recording. Two direct element operations read
 * a frame and set a text value. Both observe overloads run the same collector with the monotonic
 * clock, so a replay is held to the same deadline budget as a live walk.
 */
#include "tarrow/viewtree/ViewTreeEngine.h"

#include <time.h>

#include "tarrow/viewtree/FixtureTreeSource.h"
#include "tarrow/viewtree/LiveAXSource.h"
#include "tarrow/viewtree/ViewTreeCollector.h"
#include "tarrow/viewtree/ViewTreeFixtureRecorder.h"

namespace tarrow::viewtree {

// Seconds from CLOCK_MONOTONIC, which does not jump when the wall clock changes; this is the
// default clock for deadlines and recording budgets.
double systemUptime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

ViewTreeObservation ViewTreeEngine::observe(desktop::Accessibility& accessibility, std::int32_t pid,
                                            const std::optional<std::string>& appName,
                                            const std::optional<std::string>& bundleID, desktop::Rect within,
                                            const ViewTreeBudget& budget, bool collectTree) {
  LiveAXSource source(accessibility, pid, bundleID);
  ViewTreeObservation result = ViewTreeCollector::collect(source, within, collectTree, budget, systemUptime);
  result.appName = appName;
  return result;
}

std::optional<desktop::Rect> ViewTreeEngine::currentFrame(desktop::Accessibility& accessibility,
                                                          const desktop::AccessibilityElement& element) {
  auto read = LiveAXSource::read(accessibility, element);
  if (!read) return std::nullopt;
  return read->values.frame;
}

bool ViewTreeEngine::setValue(desktop::Accessibility& accessibility, const desktop::AccessibilityElement& element,
                              std::string_view text) {
  using desktop::AccessibilityValue;
  using desktop::AXError;
  // Focus is requested first and its result is ignored; only the value write can fail this call.
  accessibility.setAttributeValue(element, "AXFocused", AccessibilityValue(true));
  if (accessibility.setAttributeValue(element, "AXValue", AccessibilityValue(std::string(text))) != AXError::success) {
    return false;
  }
  // The value is read back and compared exactly, so an application that accepts the write but
  // reformats or cuts the text reports false.
  auto back = accessibility.copyAttributeValue(element, "AXValue");
  return back.status == AXError::success && back.value && back.value->text() && *back.value->text() == text;
}

ViewTreeObservation ViewTreeEngine::observe(std::string_view fixture, const ViewTreeBudget& budget) {
  FixtureTreeSource source(ViewTreeFixture::decode(fixture));
  const auto& d = source.fixture().display;
  // Example: "display": [0,0,1440,900] gives that rect; an empty or three-number display gives
  // Rect::infinite().
  desktop::Rect display = d.size() == 4 ? desktop::Rect(d[0], d[1], d[2], d[3]) : desktop::Rect::infinite();
  // The debug tree is never collected when replaying a fixture.
  ViewTreeObservation result = ViewTreeCollector::collect(source, display, false, budget, systemUptime);
  result.appName = source.fixture().app;
  return result;
}

std::string ViewTreeEngine::recordFixture(desktop::Accessibility& accessibility, std::int32_t pid,
                                          const std::optional<std::string>& appName,
                                          const std::optional<std::string>& bundleID, desktop::Rect display) {
  // Records with the recorder's fixed limits and the default clock, then encodes to compact JSON.
  // An encode error propagates to the caller.
  return ViewTreeFixtureRecorder::record(accessibility, pid, appName, bundleID, display,
                                         ViewTreeFixtureRecorder::kMaxNodes, ViewTreeFixtureRecorder::kWindowBudget,
                                         ViewTreeFixtureRecorder::kMenuBarBudget)
      .encode();
}

}  // namespace tarrow::viewtree
