/*
 * JSON helpers, and the controller that carries out one action while its caller holds the turn.
 * `performInTurn` checks the action name, asks `gate` whether the supervisor allows it, resolves
 * the display, and hands off to `dispatch`, which picks the action's handler. Refusals travel as
 * `Refusal` values or ready responses, and nothing thrown leaves a turn. The shared `stopping_`
 * flag is handed to the supervisor's wait and ends `wait`'s sleep early.
 */
#include "tarrow/deskwarden/Controller.h"

#include <unistd.h>

#include <cmath>
#include <limits>

#include "tarrow/deskwarden/Texts.h"
#include "tarrow/viewtree/ViewTreeEngine.h"

namespace tarrow::deskwarden {

// Gives null when the value is not an object or lacks the key.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Booleans count as 1 or 0; strings, arrays and null give nullopt.
std::optional<double> numberValue(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  if (value->is_number()) return value->get<double>();
  return std::nullopt;
}

// Only numbers exactly 1 or 0 count, so 0.5 or 2 give nullopt.
std::optional<bool> booleanValue(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) {
    double d = value->get<double>();
    if (d == 1) return true;
    if (d == 0) return false;
  }
  return std::nullopt;
}

// NaN becomes 0, the rest truncates toward zero (-2.7 gives -2), and values beyond about ±9.2e18,
// infinities included, clamp to the int64 limits so the cast stays in range.
std::int64_t integerPart(double value) {
  if (std::isnan(value)) return 0;
  double t = std::trunc(value);
  if (t >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (t <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

Controller::Controller(Services services) : services_(std::move(services)), desktop_(services_.desktop) {}

// Actions in this set are passed to `gate` as read-only.
const std::set<std::string>& Controller::readOnlyActions() {
  static const std::set<std::string> actions{"screenshot", "elements", "list_displays", "cursor_position", "wait"};
  return actions;
}

// Missing or "auto" means automatic; true/1 means on and false/0 means off; any other value gives
// nullopt.
std::optional<Controller::OCRMode> Controller::ocrMode(const Json* value) {
  if (!value) return OCRMode::automatic;
  if (value->is_string() && value->get<std::string>() == "auto") return OCRMode::automatic;
  if (auto b = booleanValue(value)) return *b ? OCRMode::on : OCRMode::off;
  return std::nullopt;
}

// Debug is on only when the variable is exactly "1".
bool Controller::debugEnabled(const std::map<std::string, std::string>& environment) {
  auto it = environment.find("QEL_COMPUTER_USE_DEBUG");
  return it != environment.end() && it->second == "1";
}

http::Response Controller::performInTurn(const Json& request) {
  try {
    const Json* action = member(request, "action");
    if (!action || !action->is_string()) return Reply::invalid(texts::missingAction).response;
    std::string name = action->get<std::string>();
    // The gate comes before display resolution, so a blocked or paused service refuses even a
    // request naming a bad display.
    if (auto refusal = gate(readOnlyActions().count(name) > 0)) return refusal->response;
    // The display list is read once and used for both resolution and the handler.
    auto displays = Displays::current(services_.desktop);
    auto resolved = resolveDisplay(member(request, "display"), displays);
    if (auto* refusal = std::get_if<Refusal>(&resolved)) return refusal->response;
    return dispatch(name, request, std::get<DisplayInfo>(resolved), displays);
  } catch (...) {
    // Nothing may escape a turn (the line behind it would wait for good); an
    // unexpected failure is an input failure.
    return Reply::failure(500, "CU_INPUT_FAILED", texts::inputFailed);
  }
}

std::optional<Refusal> Controller::gate(bool readOnly) {
  // `stopping_` is handed over so that the wait can see a stop.
  auto answer = services_.supervisor.waitUntilReady(readOnly, &stopping_);
  using Kind = Supervisor::Gate::Kind;
  using Blocker = ControlStateMachine::Blocker;
  switch (answer.kind) {
    case Kind::ready: return std::nullopt;
    case Kind::blocked:
      switch (answer.blocker) {
        case Blocker::permission: {
          // Linux has no privilege page to send the user to: what is missing
          // is the desktop itself.
          desktop::BackendInfo info = services_.desktop.info();
          if (!info.usable) {
            return Refusal{Reply::failure(503, "CU_PERMISSION_MISSING", texts::desktopUnavailable(info.detail))};
          }
          // Missing permissions are read on the main loop and joined with the separator; anything
          // but accessibility is named as screen recording.
          auto missing = services_.mainLoop.call([this] { return services_.supervisor.missingPermissions(); });
          std::string names;
          for (std::size_t i = 0; i < missing.size(); ++i) {
            if (i) names += texts::permissionSeparator;
            names += missing[i] == OverlayText::Permission::accessibility ? texts::permissionAccessibility
                                                                          : texts::permissionScreenRecording;
          }
          return Refusal{Reply::failure(503, "CU_PERMISSION_MISSING", std::string(texts::permissionMissingPrefix) +
                                                                           names + texts::permissionMissingSuffix)};
        }
        case Blocker::abortChannel:
          return Refusal{Reply::failure(503, "CU_ABORT_CHANNEL_UNAVAILABLE", texts::abortChannelUnavailable)};
        case Blocker::overlay:
          // With every display gone the overlay has nowhere to be; the
          // answer names the cause, as it does before the next evaluation
          // has noticed the loss.
          if (Displays::current(services_.desktop).empty()) {
            return Refusal{Reply::failure(503, "CU_DISPLAY_UNAVAILABLE", texts::displayUnavailable)};
          }
          return Refusal{Reply::failure(503, "CU_OVERLAY_UNAVAILABLE", texts::overlayUnavailable)};
      }
      break;
    case Kind::paused: return Refusal{Reply::failure(423, "CU_USER_ACTIVE", texts::userActive)};
    case Kind::aborted: return Refusal{Reply::failure(423, "CU_USER_ABORTED", texts::userAborted)};
  }
  return std::nullopt;
}

// No displays gives 503; no `display` member picks the first display. A number is matched by its
// integer part, so 1.9 or true selects display 1; a non-number or no match is refused with the
// display count.
OrRefusal<DisplayInfo> Controller::resolveDisplay(const Json* value, const std::vector<DisplayInfo>& displays) {
  if (displays.empty()) return Refusal{Reply::failure(503, "CU_DISPLAY_UNAVAILABLE", texts::displayUnavailable)};
  if (!value) return displays.front();
  if (auto n = numberValue(value)) {
    std::int64_t number = integerPart(*n);
    for (const auto& d : displays) {
      if (d.number == number) return d;
    }
  }
  return Reply::invalid(texts::badDisplay(displays.size()));
}

// Example: bounds 1440 wide over a geometry width of 2880 gives pointsPerPixel 0.5.
Json Controller::describe(const DisplayInfo& display) {
  ScreenGeometry geometry(display.bounds);
  return Json{{"display", display.number},
              {"main", display.isMain},
              {"width", geometry.width},
              {"height", geometry.height},
              {"pointsPerPixel", display.bounds.absWidth() / static_cast<double>(geometry.width)}};
}

// An aborted desktop failure maps to 423; any other exception, desktop or not, maps to 500.
http::Response Controller::run(const std::function<void()>& body) {
  try {
    body();
    return Reply::json(200, Json{{"ok", true}});
  } catch (const DesktopFailure& failure) {
    if (failure.kind() == DesktopFailure::Kind::aborted) {
      return Reply::failure(423, "CU_USER_ABORTED", texts::userAborted);
    }
    return Reply::failure(500, "CU_INPUT_FAILED", texts::inputFailed);
  } catch (const std::exception&) {
    return Reply::failure(500, "CU_INPUT_FAILED", texts::inputFailed);
  }
}

http::Response Controller::dispatch(const std::string& action, const Json& request, const DisplayInfo& display,
                                    const std::vector<DisplayInfo>& displays) {
  if (action == "list_displays") {
    Json list = Json::array();
    for (const auto& d : displays) list.push_back(describe(d));
    return Reply::json(200, Json{{"displays", list}});
  }
  if (action == "cursor_position") return cursorPosition(displays);
  if (action == "wait") return wait(request);
  if (action == "screenshot") return screenshot(request, display);
  if (action == "elements") return elements(request, display);
  if (action == "set_text") return setText(request, display);
  if (action == "mouse_move" || action == "left_click" || action == "right_click" || action == "middle_click" ||
      action == "double_click" || action == "triple_click" || action == "left_click_drag" || action == "scroll") {
    return pointerAction(action, request, display);
  }
  if (action == "key") return keyAction(request);
  if (action == "type") return typeAction(request);
  // Any name not matched above is refused with that name.
  return Reply::invalid(texts::unknownActionPrefix + action).response;
}

// Coordinate and display are both null when the pointer location is unknown, lies on no display,
// or has no image point.
http::Response Controller::cursorPosition(const std::vector<DisplayInfo>& displays) {
  auto location = services_.desktop.pointerLocation();
  if (location) {
    if (auto display = Displays::containing(*location, displays)) {
      if (auto pixel = ScreenGeometry(display->bounds).imagePoint(*location)) {
        return Reply::json(200, Json{{"coordinate", {pixel->x, pixel->y}}, {"display", display->number}});
      }
    }
  }
  return Reply::json(200, Json{{"coordinate", nullptr}, {"display", nullptr}});
}

http::Response Controller::wait(const Json& request) {
  auto duration = numberValue(member(request, "duration"));
  // Accepts 0 < duration <= 30; the negated comparisons also refuse NaN.
  if (!duration || !(*duration > 0) || !(*duration <= 30)) return Reply::invalid(texts::badWait).response;
  // Slept in short pieces so that a stopping service does not wait it out.
  double remaining = std::floor(*duration * 1000) / 1000;
  while (remaining > 0 && !stopping_) {
    double piece = std::min(remaining, 0.1);
    services_.clock.sleep(piece);
    remaining -= piece;
  }
  // Gated again after sleeping, so a wait that ends paused or aborted reports that.
  if (auto refusal = gate(true)) return refusal->response;
  return Reply::json(200, Json{{"ok", true}});
}

// Returns nullopt when there is no `debug` member, or when its mode is unknown, so the caller
// carries on.
std::optional<http::Response> Controller::debugListing(const Json& request, const DisplayInfo& display) {
  const Json* debug = member(request, "debug");
  if (!debug) return std::nullopt;
  if (!debugEnabled(services_.environment())) return Reply::invalid(texts::debugUnavailable).response;
  const Json* app = member(request, "app");
  std::optional<std::string> appName;
  if (app && app->is_string()) appName = app->get<std::string>();
  // A non-string debug value gives an empty mode, which matches no branch.
  std::string mode = debug->is_string() ? debug->get<std::string>() : "";

  // Searches on the main loop; the first application whose bundle ID or name equals the text wins.
  auto find = [this](const std::string& text) {
    return services_.mainLoop.call([this, &text]() -> std::optional<desktop::RunningApplication> {
      for (const auto& a : services_.desktop.runningApplications()) {
        if (a.bundleID && *a.bundleID == text) return a;
        if (a.name && *a.name == text) return a;
      }
      return std::nullopt;
    });
  };

  if (mode == "apps") {
    auto apps = services_.mainLoop.call([this] { return services_.desktop.runningApplications(); });
    Json list = Json::array();
    for (const auto& a : apps) {
      // Only applications with the regular activation policy are listed.
      if (a.policy != desktop::RunningApplication::ActivationPolicy::regular) continue;
      list.push_back(Json{{"name", a.name.value_or("")},
                          {"bundleID", a.bundleID.value_or("")},
                          {"pid", a.pid},
                          {"active", a.active}});
    }
    return Reply::json(200, Json{{"apps", list}});
  }
  // Live mode needs an `app` name; without one it falls through to nullopt.
  if (mode == "live" && appName) {
    auto found = find(*appName);
    if (!found) return Reply::invalid(texts::appNotRunning(*appName)).response;
    double start = services_.clock.uptime();
    viewtree::ViewTreeBudget budget(0.3);
    auto observation = viewtree::ViewTreeEngine::observe(services_.desktop.accessibility(), found->pid, found->name,
                                                         found->bundleID, display.bounds, budget, false);
    // Elapsed milliseconds are truncated, e.g. 0.1237 s gives 123.
    auto elapsed = static_cast<long long>(std::trunc((services_.clock.uptime() - start) * 1000));
    int labelled = 0;
    for (const auto& e : observation.elements) labelled += e.label.empty() ? 0 : 1;
    return Reply::json(200, Json{{"app", found->name.value_or(*appName)},
                                 {"ms", elapsed},
                                 {"elements", observation.elements.size()},
                                 {"labelled", labelled},
                                 {"window", observation.windowElementCount},
                                 {"visited", observation.visited},
                                 {"truncation", observation.truncation.reasons()}});
  }
  if (mode == "fixture") {
    std::optional<desktop::RunningApplication> found;
    if (appName) {
      found = find(*appName);
      if (!found) return Reply::invalid(texts::appNotRunning(*appName)).response;
    } else {
      // Without an `app` name the frontmost application is recorded.
      found = services_.mainLoop.call([this] { return services_.desktop.frontmostApplication(); });
      if (!found) return Reply::invalid(texts::noFrontmostApp).response;
    }
    try {
      std::string bytes = viewtree::ViewTreeEngine::recordFixture(services_.desktop.accessibility(), found->pid,
                                                                  found->name, found->bundleID, display.bounds);
      // Parsed without exceptions; anything that is not a JSON object is reported as a recording
      // failure.
      Json object = Json::parse(bytes, nullptr, false);
      if (!object.is_object()) return Reply::failure(500, "CU_INPUT_FAILED", texts::recordingFailed);
      return Reply::json(200, object);
    } catch (const std::exception&) {
      return Reply::failure(500, "CU_INPUT_FAILED", texts::recordingFailed);
    }
  }
  return std::nullopt;
}

}  // namespace tarrow::deskwarden
