/*
 * Turns pointer, key, typing and set-text requests into input plans that the desktop performs,
 * once the request's fields have been checked. A target is either a numbered element from a stored
 * snapshot or an [x, y] pair in screenshot-image space; target picks between them. withPoint runs
 * the input and hides the overlay banner around it when the banner covers the points involved.
 * Targets are refused with 409 when the display's bounds no longer match the snapshot or the last
 * screenshot.
 */
#include <algorithm>

#include "tarrow/deskwarden/Controller.h"
#include "tarrow/deskwarden/InputPlan.h"
#include "tarrow/deskwarden/Texts.h"
#include "tarrow/text/Graphemes.h"
#include "tarrow/viewtree/ViewTreeEngine.h"

namespace tarrow::deskwarden {

namespace {

// Limit for typed or set text, counted in grapheme clusters by text::graphemeCount, not in bytes.
constexpr std::size_t kLongestText = 4000;
constexpr double kBannerWait = 0.06;
const std::set<std::string> kTextRoles{"textfield", "textarea", "combobox", "searchfield"};

Point centre(const desktop::Rect& r) { return {r.midX(), r.midY()}; }

}  // namespace

// Reads modifier names from the request's "text" member. An absent member means no modifiers, not
// a refusal. A non-string value and every parse error give the same badHeldModifiers refusal.
OrRefusal<std::vector<KeyModifier>> Controller::heldModifiers(const Json& request) {
  const Json* text = member(request, "text");
  if (!text) return std::vector<KeyModifier>{};
  if (!text->is_string()) return Reply::invalid(texts::badHeldModifiers);
  auto parsed = KeyMap::parseModifiers(text->get<std::string>());
  if (std::holds_alternative<KeyParseError>(parsed)) return Reply::invalid(texts::badHeldModifiers);
  return std::get<std::vector<KeyModifier>>(parsed);
}

// Maps the request's "element" number, after keeping only its integer part, to a candidate stored
// by an earlier observe. "snapshot" is passed only when it is a string. Each failing lookup kind
// gets its own refusal, and stale elements give 409.
OrRefusal<UICandidate> Controller::element(const Json& request, const DisplayInfo& display) {
  auto raw = numberValue(member(request, "element"));
  if (!raw) return Reply::invalid(texts::badElement);
  std::int64_t number = integerPart(*raw);
  std::optional<std::string> snapshot;
  if (const Json* s = member(request, "snapshot"); s && s->is_string()) snapshot = s->get<std::string>();
  auto lookup = snapshots_.lookup(snapshot, number, display.id);
  using Kind = SnapshotStore::Lookup::Kind;
  switch (lookup.kind) {
    case Kind::noSnapshot: return Reply::invalid(texts::noSnapshot);
    case Kind::unknownSnapshot: return Reply::invalid(texts::unknownSnapshot);
    case Kind::outOfRange: return Reply::invalid(texts::elementOutOfRange(lookup.count));
    case Kind::stale: return Refusal{Reply::failure(409, "CU_STALE_ELEMENT", texts::staleElement)};
    case Kind::found: break;
  }
  // The snapshot's display must still exist with exactly the bounds recorded with the snapshot; a
  // moved or resized display gives 409 CU_DISPLAY_CHANGED.
  const auto& snap = *lookup.snapshot;
  auto displays = Displays::current(services_.desktop);
  auto same = std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo& d) { return d.id == snap.displayID; });
  if (same == displays.end() || same->bounds != snap.displayBounds) {
    return Refusal{Reply::failure(409, "CU_DISPLAY_CHANGED", texts::displayChanged)};
  }
  const UICandidate& candidate = *lookup.candidate;
  // Only candidates with an accessibility element and a recorded frame are re-read; image
  // candidates are returned as stored.
  if (candidate.axElement && candidate.axFrame) {
    auto now = viewtree::ViewTreeEngine::currentFrame(services_.desktop.accessibility(), *candidate.axElement);
    if (SnapshotStore::hasMoved(*candidate.axFrame, now)) {
      return Refusal{Reply::failure(409, "CU_STALE_ELEMENT", texts::staleElement)};
    }
  }
  return candidate;
}

// Before the pair is even read, coordinates are refused with 409 if bounds were recorded for this
// display and differ now. An absent value, a non-array, a size other than two, non-numbers or a
// point that globalPoint rejects all give one refusal quoting the image size.
OrRefusal<Point> Controller::point(const Json* value, const DisplayInfo& display) {
  if (auto recorded = screenshotBounds_.find(display.id);
      recorded != screenshotBounds_.end() && recorded->second != display.bounds) {
    return Refusal{Reply::failure(409, "CU_DISPLAY_CHANGED", texts::displayChangedNumbered(display.number))};
  }
  ScreenGeometry geometry(display.bounds);
  auto refuse = [&] { return Reply::invalid(texts::badCoordinate(geometry.width, geometry.height)); };
  if (!value || !value->is_array() || value->size() != 2) return refuse();
  auto x = numberValue(&(*value)[0]), y = numberValue(&(*value)[1]);
  if (!x || !y) return refuse();
  auto global = geometry.globalPoint(*x, *y);
  if (!global) return refuse();
  return *global;
}

// "element" takes precedence over "coordinate" when both are present; a found element resolves to
// the centre of its global frame.
OrRefusal<Point> Controller::target(const Json& request, const DisplayInfo& display) {
  if (member(request, "element")) {
    auto found = element(request, display);
    if (auto* refusal = std::get_if<Refusal>(&found)) return *refusal;
    return centre(std::get<UICandidate>(found).globalFrame);
  }
  return point(member(request, "coordinate"), display);
}

// A refusal's response is returned unchanged. With hideBanner set, the overlay is asked on the
// main loop to hide a banner covering the point or any of further. Only when it did hide are the
// two pauses taken and the banner restored after the body.
http::Response Controller::withPoint(const OrRefusal<Point>& resolved, bool hideBanner,
                                     const std::vector<Point>& further, const std::function<void(Point)>& body) {
  if (auto* refusal = std::get_if<Refusal>(&resolved)) return refusal->response;
  Point at = std::get<Point>(resolved);
  if (!hideBanner) return run([&] { body(at); });
  std::vector<Point> clear{at};
  clear.insert(clear.end(), further.begin(), further.end());
  bool hidden =
      services_.mainLoop.call([&] { return services_.supervisor.overlay().hideBannerIfCovering(clear); });
  if (hidden) services_.clock.sleep(kBannerWait);
  http::Response reply = run([&] { body(at); });
  if (hidden) {
    services_.clock.sleep(kBannerWait);
    services_.mainLoop.call([&] { services_.supervisor.overlay().restoreBanner(); });
  }
  return reply;
}

// Only the drag gets the abort flag here; move, scroll and click plans get none, so no checkpoint
// stops them.
http::Response Controller::pointerAction(const std::string& action, const Json& request, const DisplayInfo& display) {
  const AbortFlag* abort = services_.supervisor.abortFlag().get();
  if (action == "mouse_move") {
    auto at = target(request, display);
    return withPoint(at, false, {}, [&](Point p) { desktop_.perform(InputPlan::move(p), nullptr); });
  }
  if (action == "left_click_drag") {
    auto start = point(member(request, "start"), display);
    if (isRefusal(start)) return Reply::invalid(texts::badDragStart).response;
    Point from = std::get<Point>(start);
    auto end = target(request, display);
    // The start point goes in as further, so the banner is hidden if it covers either end of the
    // drag.
    return withPoint(end, true, {from},
                     [&](Point to) { desktop_.perform(InputPlan::drag(from, to, 16), abort); });
  }
  if (action == "scroll") {
    // The default of 3 applies when "amount" is absent or not a number; a given number keeps its
    // integer part and must lie in 1 to 50.
    int amount = 3;
    if (auto n = numberValue(member(request, "amount"))) {
      std::int64_t whole = integerPart(*n);
      if (whole < 1 || whole > 50) return Reply::invalid(texts::badScrollAmount).response;
      amount = static_cast<int>(whole);
    }
    const Json* direction = member(request, "direction");
    std::string way = direction && direction->is_string() ? direction->get<std::string>() : "";
    // Up and left give positive deltas, down and right negative: "right" with amount 5 gives
    // horizontal -5 and vertical 0.
    std::int32_t vertical = 0, horizontal = 0;
    if (way == "up") vertical = amount;
    else if (way == "down") vertical = -amount;
    else if (way == "left") horizontal = amount;
    else if (way == "right") horizontal = -amount;
    else return Reply::invalid(texts::badScrollDirection).response;
    auto modifiers = heldModifiers(request);
    if (auto* refusal = std::get_if<Refusal>(&modifiers)) return refusal->response;
    auto at = target(request, display);
    auto held = std::get<std::vector<KeyModifier>>(modifiers);
    return withPoint(at, true, {}, [&](Point p) {
      desktop_.perform(InputPlan::scroll(p, held, vertical, horizontal), nullptr);
    });
  }
  // The clicks.
  MouseButton button = MouseButton::left;
  // Every action not handled above is a click: right_click and middle_click set the button,
  // double_click and triple_click the count, anything else one left click.
  int count = 1;
  if (action == "right_click") button = MouseButton::right;
  if (action == "middle_click") button = MouseButton::middle;
  if (action == "double_click") count = 2;
  if (action == "triple_click") count = 3;
  auto modifiers = heldModifiers(request);
  if (auto* refusal = std::get_if<Refusal>(&modifiers)) return refusal->response;
  auto held = std::get<std::vector<KeyModifier>>(modifiers);
  auto at = target(request, display);
  return withPoint(at, true, {}, [&](Point p) { desktop_.perform(InputPlan::click(p, button, count, held), nullptr); });
}

http::Response Controller::keyAction(const Json& request) {
  const Json* text = member(request, "text");
  if (!text || !text->is_string()) return Reply::invalid(texts::keyNeedsText).response;
  auto parsed = KeyMap::parse(text->get<std::string>());
  if (auto* error = std::get_if<KeyParseError>(&parsed)) {
    switch (error->kind) {
      case KeyParseError::Kind::unknownKey: return Reply::invalid(texts::unknownKey(error->name)).response;
      case KeyParseError::Kind::notModifier: return Reply::invalid(texts::notModifier(error->name)).response;
      case KeyParseError::Kind::empty: return Reply::invalid(texts::emptyKeyText).response;
    }
  }
  auto chords = std::get<std::vector<KeyChord>>(parsed);
  const AbortFlag* abort = services_.supervisor.abortFlag().get();
  return run([&] { desktop_.perform(InputPlan::press(chords), abort); });
}

http::Response Controller::typeAction(const Json& request) {
  const Json* text = member(request, "text");
  if (!text || !text->is_string() || text->get<std::string>().empty()) {
    return Reply::invalid(texts::typeNeedsText).response;
  }
  std::string value = text->get<std::string>();
  if (text::graphemeCount(value) > kLongestText) return Reply::invalid(texts::typeTooLong).response;
  const AbortFlag* abort = services_.supervisor.abortFlag().get();
  return run([&] { desktop_.perform(InputPlan::type(value), abort); });
}

http::Response Controller::setText(const Json& request, const DisplayInfo& display) {
  const Json* text = member(request, "text");
  if (!text || !text->is_string()) return Reply::invalid(texts::setTextNeedsText).response;
  std::string value = text->get<std::string>();
  // Length is checked before the element lookup, so over-long text is refused even for a stale
  // element.
  if (text::graphemeCount(value) > kLongestText) return Reply::invalid(texts::setTextTooLong).response;
  auto found = element(request, display);
  if (auto* refusal = std::get_if<Refusal>(&found)) return refusal->response;
  const UICandidate& candidate = std::get<UICandidate>(found);
  if (candidate.source != UICandidate::Source::accessibility || !kTextRoles.count(candidate.role)) {
    return Reply::invalid(texts::notATextField).response;
  }
  // The direct write is tried only when the element lists set_text and has an accessibility
  // element; if setValue returns false the keyboard path runs.
  bool settable = std::find(candidate.actions.begin(), candidate.actions.end(), "set_text") != candidate.actions.end();
  if (settable && candidate.axElement &&
      viewtree::ViewTreeEngine::setValue(services_.desktop.accessibility(), *candidate.axElement, value)) {
    return Reply::json(200, Json{{"ok", true}, {"method", "accessibility"}});
  }
  const AbortFlag* abort = services_.supervisor.abortFlag().get();
  // Keyboard path: one left click at the element's centre, then a command-modified key press, then
  // the text. The click plan gets no abort flag; the key plans do.
  auto reply = withPoint(centre(candidate.globalFrame), true, {}, [&](Point p) {
    desktop_.perform(InputPlan::click(p, MouseButton::left, 1, {}), nullptr);
    desktop_.perform(InputPlan::press({KeyChord{0, {KeyModifier{55, desktop::EventFlag::command}}}}), abort);
    if (value.empty()) {
      desktop_.perform(InputPlan::press({KeyChord{51, {}}}), abort);
    } else {
      desktop_.perform(InputPlan::type(value), abort);
    }
  });
  // A non-200 reply from the keyboard path passes through; only a 200 is rewritten to name the
  // keyboard method.
  if (reply.status != 200) return reply;
  return Reply::json(200, Json{{"ok", true}, {"method", "keyboard"}});
}

}  // namespace tarrow::deskwarden
