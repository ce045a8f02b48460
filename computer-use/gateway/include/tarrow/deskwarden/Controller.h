// The controller performs the agent's actions, one at a time in arrival order
// (its turn queue), and owns the state actions share: the element snapshot of
// every display and the display bounds at each display's latest screenshot.
// Its dispatcher reads the action name, asks the supervisor's readiness gate,
// resolves the display and runs the action; every outcome is a finished reply.
//
// Thread-safety: `performInTurn` must be called with the turn held (see
// `turns()`); everything the controller keeps is touched only inside a turn.
// The supervisor and the overlay are reached through the main loop.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tarrow/deskwarden/Clock.h"
#include "tarrow/deskwarden/Desktop.h"
#include "tarrow/deskwarden/DetectorModel.h"
#include "tarrow/deskwarden/KeyMap.h"
#include "tarrow/deskwarden/Reply.h"
#include "tarrow/deskwarden/ScreenGeometry.h"
#include "tarrow/deskwarden/SnapshotStore.h"
#include "tarrow/deskwarden/Supervisor.h"
#include "tarrow/deskwarden/TurnQueue.h"
#include "tarrow/desktop/MainLoop.h"
#include "tarrow/desktop/Raster.h"
#include "tarrow/image/ImageObservation.h"
#include "tarrow/image/ImageRecognitionOptions.h"

namespace tarrow::deskwarden {

class Controller {
 public:
  enum class OCRMode { automatic, on, off };

  using Recognizer =
      std::function<image::ImageObservation(const desktop::Raster&, const image::ImageRecognitionOptions&)>;

  struct Services {
    desktop::DesktopBackend& desktop;
    desktop::MainLoop& mainLoop;
    Supervisor& supervisor;
    DetectorModel::Holder& detector;
    Clock& clock;
    // The live process environment (read at every request that needs it).
    std::function<std::map<std::string, std::string>()> environment;
    Recognizer recognize;
  };

  struct Observation {
    SnapshotStore::Snapshot snapshot;
    std::optional<desktop::Raster> image;
    std::optional<std::string> appName;
    bool truncated = false;
    std::vector<std::string> truncation;
    bool ocrUsed = false;
    std::map<std::string, long long> timing;
    std::map<std::string, int> roleCounts;
    std::vector<Json> tree;
  };

  explicit Controller(Services services);

  static const std::set<std::string>& readOnlyActions();
  static std::optional<OCRMode> ocrMode(const Json* value);
  static bool debugEnabled(const std::map<std::string, std::string>& environment);

  TurnQueue& turns() { return turns_; }
  // The service is stopping: waits at the gate and "wait" actions end early
  // (their replies go nowhere), so that the process can end promptly.
  void stop() { stopping_ = true; }
  // Never throws.
  http::Response performInTurn(const Json& request);

  std::optional<Refusal> gate(bool readOnly);
  OrRefusal<DisplayInfo> resolveDisplay(const Json* value, const std::vector<DisplayInfo>& displays);
  static Json describe(const DisplayInfo& display);
  http::Response run(const std::function<void()>& body);

  Observation observe(const DisplayInfo& display, OCRMode ocr, bool wantsImage, bool collectTree);
  Json payload(const Observation& observation, const DisplayInfo& display);

  OrRefusal<Point> target(const Json& request, const DisplayInfo& display);
  OrRefusal<UICandidate> element(const Json& request, const DisplayInfo& display);
  OrRefusal<Point> point(const Json* value, const DisplayInfo& display);
  http::Response withPoint(const OrRefusal<Point>& target, bool hideBanner, const std::vector<Point>& further,
                           const std::function<void(Point)>& body);

  Desktop& desktop() { return desktop_; }

 private:
  http::Response dispatch(const std::string& action, const Json& request, const DisplayInfo& display,
                          const std::vector<DisplayInfo>& displays);
  http::Response cursorPosition(const std::vector<DisplayInfo>& displays);
  http::Response wait(const Json& request);
  http::Response elements(const Json& request, const DisplayInfo& display);
  std::optional<http::Response> debugListing(const Json& request, const DisplayInfo& display);
  http::Response screenshot(const Json& request, const DisplayInfo& display);
  http::Response setText(const Json& request, const DisplayInfo& display);
  http::Response pointerAction(const std::string& action, const Json& request, const DisplayInfo& display);
  http::Response keyAction(const Json& request);
  http::Response typeAction(const Json& request);
  OrRefusal<std::vector<KeyModifier>> heldModifiers(const Json& request);

  Services services_;
  Desktop desktop_;
  TurnQueue turns_;
  std::map<std::uint32_t, desktop::Rect> screenshotBounds_;
  SnapshotStore snapshots_;
  std::atomic<bool> stopping_{false};
};

// Reading request values: a string; a number (true and false pass as 1 and
// 0); a boolean (1 and 0 pass as true and false); a member or nullptr.
const Json* member(const Json& object, const char* key);
std::optional<double> numberValue(const Json* value);
std::optional<bool> booleanValue(const Json* value);
// The integer part of a number, toward zero, limited to 64 bits.
std::int64_t integerPart(double value);

}  // namespace tarrow::deskwarden
