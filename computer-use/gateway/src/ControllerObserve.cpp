/*
 * Builds an observation of one display: the frontmost application's accessibility tree, a screen
 * capture if wanted, and image recognition when asked for or when the tree is sparse, all merged
 * into numbered candidates stored as a snapshot. payload turns an observation into a JSON element
 * list in screenshot-image coordinates. elements and screenshot are the request handlers built on
 * these two. Each observation records the display's bounds, which the input actions compare
 * against later.
 */
#include <cmath>
#include <future>

#include "tarrow/deskwarden/Annotator.h"
#include "tarrow/deskwarden/Controller.h"
#include "tarrow/deskwarden/ScreenshotPath.h"
#include "tarrow/deskwarden/Texts.h"
#include "tarrow/image/ImageEngine.h"
#include "tarrow/viewtree/ViewTreeEngine.h"

namespace tarrow::deskwarden {

Controller::Observation Controller::observe(const DisplayInfo& display, OCRMode ocr, bool wantsImage,
                                            bool collectTree) {
  Clock& clock = services_.clock;
  double totalStart = clock.uptime();
  auto frontmost = services_.mainLoop.call([this] { return services_.desktop.frontmostApplication(); });
  ScreenGeometry geometry(display.bounds);
  // Capture size is the display bounds truncated to whole units; resizing to the geometry's size
  // comes later.
  auto captureWidth = static_cast<std::int64_t>(std::trunc(display.bounds.absWidth()));
  auto captureHeight = static_cast<std::int64_t>(std::trunc(display.bounds.absHeight()));
  Observation result;
  double axStart = clock.uptime();

  // The capture runs beside the accessibility read; the future joins it.
  std::future<desktop::Raster> capture;
  if (wantsImage) {
    // The capture runs on another thread during the tree read; display is held by reference, and
    // the future is joined within this call.
    capture = std::async(std::launch::async, [this, &display, captureWidth, captureHeight] {
      return desktop_.captureImage(display.id, captureWidth, captureHeight);
    });
  }
  viewtree::ViewTreeObservation tree;
  if (frontmost) {
    viewtree::ViewTreeBudget budget(0.3);
    tree = viewtree::ViewTreeEngine::observe(services_.desktop.accessibility(), frontmost->pid, frontmost->name,
                                             frontmost->bundleID, display.bounds, budget, collectTree);
  }
  result.timing["ax"] = wholeMilliseconds(clock.uptime() - axStart);

  // Automatic mode recognises only when the window has fewer than 8 tree elements: a window with 5
  // runs OCR, one with 8 does not.
  bool recognise = ocr == OCRMode::on || (ocr == OCRMode::automatic && tree.windowElementCount < 8);
  std::optional<desktop::Raster> image;
  // The overlapped capture is timed from axStart, so its time includes the tree read; a capture
  // taken only for recognition is timed alone. With neither there is no image and no capture
  // timing.
  if (capture.valid()) {
    image = capture.get();
    result.timing["capture"] = wholeMilliseconds(clock.uptime() - axStart);
  } else if (recognise) {
    double captureStart = clock.uptime();
    image = desktop_.captureImage(display.id, captureWidth, captureHeight);
    result.timing["capture"] = wholeMilliseconds(clock.uptime() - captureStart);
  }

  std::vector<UICandidate> candidates;
  for (const auto& element : tree.elements) candidates.push_back(UICandidate::fromViewTree(element));

  if (recognise && image) {
    double ocrStart = clock.uptime();
    // Recognition runs on the frontmost window's part of the capture or on the whole display; if
    // cropping fails nothing is recognised, but the ocr time is still recorded.
    auto region = ImageCandidates::region(tree.windowFrame, display.bounds);
    auto crop = image->cropped(static_cast<int>(region.pixels.x), static_cast<int>(region.pixels.y),
                               static_cast<int>(region.pixels.width), static_cast<int>(region.pixels.height));
    if (crop) {
      image::ImageRecognitionOptions options;
      options.detector = services_.detector.get();
      auto recognised = services_.recognize(*crop, options);
      for (const auto& [key, ms] : recognised.timing) result.timing["image_" + key] = ms;
      candidates = CandidateRules::merge(candidates, ImageCandidates::candidates(recognised.elements, region.global));
    }
    result.timing["ocr"] = wholeMilliseconds(clock.uptime() - ocrStart);
  }

  // A capture made only for recognition is dropped here.
  if (wantsImage && image) {
    result.image = Annotator::resize(*image, static_cast<int>(geometry.width), static_cast<int>(geometry.height));
  }

  std::vector<UICandidate> onDisplay;
  // Only candidates that map onto the image are numbered and stored, so snapshot ids match the
  // element list payload builds.
  for (auto& c : candidates) {
    if (geometry.imageRect(c.globalFrame)) onDisplay.push_back(std::move(c));
  }
  result.snapshot = snapshots_.add(display.id, display.bounds, CandidateRules::number(std::move(onDisplay)));
  // Recorded bounds make later coordinate actions on this display fail with 409 if it changes
  // before the next observation.
  screenshotBounds_[display.id] = display.bounds;
  result.timing["total"] = wholeMilliseconds(clock.uptime() - totalStart);

  result.appName = tree.appName;
  result.truncated = tree.truncated();
  result.truncation = tree.truncation.reasons();
  result.ocrUsed = recognise;
  result.roleCounts = tree.roleCounts;
  result.tree = tree.tree;
  return result;
}

// Frames are rounded with width and height at least 1; centres are truncated and clamped inside
// the image, so a midX of 1920.0 on a 1920-wide image gives 1919.
Json Controller::payload(const Observation& observation, const DisplayInfo& display) {
  ScreenGeometry geometry(display.bounds);
  Json object = describe(display);
  object["snapshot"] = observation.snapshot.id;
  object["app"] = observation.appName ? Json(*observation.appName) : Json(nullptr);
  object["truncated"] = observation.truncated;
  if (!observation.truncation.empty()) object["truncation"] = observation.truncation;
  object["ocr"] = observation.ocrUsed;
  object["timing"] = observation.timing;
  Json list = Json::array();
  for (const auto& c : observation.snapshot.candidates) {
    auto r = geometry.imageRect(c.globalFrame);
    if (!r) continue;
    auto whole = [](double v) { return static_cast<long long>(std::round(v)); };
    long long cx = std::min<long long>(static_cast<long long>(std::trunc(r->midX())), geometry.width - 1);
    long long cy = std::min<long long>(static_cast<long long>(std::trunc(r->midY())), geometry.height - 1);
    Json e{{"id", c.id},
           {"role", c.role},
           {"label", c.label},
           {"frame",
            {whole(r->minX()), whole(r->minY()), std::max(1LL, whole(r->absWidth())),
             std::max(1LL, whole(r->absHeight()))}},
           {"center", {cx, cy}},
           {"actions", c.actions},
           {"source", rawValue(c.source)}};
    // focused is written only as true, while checked is written whenever present, false included.
    if (c.value) e["value"] = *c.value;
    if (c.focused) e["focused"] = true;
    if (c.checked) e["checked"] = *c.checked;
    if (c.shortcut) e["shortcut"] = *c.shortcut;
    list.push_back(std::move(e));
  }
  object["elements"] = list;
  return object;
}

// A listing from debugListing answers first. Debug true adds visitedRoles; debug "tree" adds
// visitedRoles and the collected tree. Exceptions from observe become 500.
http::Response Controller::elements(const Json& request, const DisplayInfo& display) {
  if (auto listing = debugListing(request, display)) return *listing;
  auto ocr = ocrMode(member(request, "ocr"));
  if (!ocr) return Reply::invalid(texts::badOCR).response;
  const Json* debug = member(request, "debug");
  bool collectTree = debug && debug->is_string() && debug->get<std::string>() == "tree";
  Observation observation;
  try {
    observation = observe(display, *ocr, false, collectTree);
  } catch (const std::exception& error) {
    return Reply::failure(500, "CU_SCREENSHOT_FAILED", std::string(texts::elementsFailedPrefix) + error.what());
  }
  Json object = payload(observation, display);
  if (debug && debug->is_boolean()) {
    if (debug->get<bool>() || collectTree) object["visitedRoles"] = observation.roleCounts;
    if (collectTree) object["tree"] = observation.tree;
  } else if (collectTree) {
    object["visitedRoles"] = observation.roleCounts;
    object["tree"] = observation.tree;
  }
  return Reply::json(200, object);
}

// annotate counts only when elements is true. Every target path is validated before any capture,
// so an existing annotated path gives 409 with no file written.
http::Response Controller::screenshot(const Json& request, const DisplayInfo& display) {
  const Json* pathValue = member(request, "path");
  if (!pathValue || !pathValue->is_string()) {
    return Reply::failure(400, "CU_INVALID_PATH", texts::screenshotNeedsPath);
  }
  std::string path = pathValue->get<std::string>();
  const Json* elementsValue = member(request, "elements");
  bool withElements = elementsValue && elementsValue->is_boolean() && elementsValue->get<bool>();
  bool annotate = false;
  if (withElements) {
    const Json* annotateValue = member(request, "annotate");
    annotate = annotateValue && annotateValue->is_boolean() && annotateValue->get<bool>();
  }
  auto ocr = ocrMode(member(request, "ocr"));
  if (!ocr) return Reply::invalid(texts::badOCR).response;

  std::vector<std::string> targets{path};
  if (annotate) targets.push_back(ScreenshotPath::annotatedPath(path));
  std::vector<std::string> valid;
  for (const auto& t : targets) {
    auto checked = ScreenshotPath::validate(t);
    if (auto* rejection = std::get_if<ScreenshotPath::Rejection>(&checked)) {
      if (rejection->kind == ScreenshotPath::Rejection::Kind::exists) {
        return Reply::failure(409, "CU_PATH_EXISTS", rejection->message);
      }
      return Reply::failure(400, "CU_INVALID_PATH", rejection->message);
    }
    valid.push_back(std::get<std::string>(checked));
  }

  try {
    // No snapshot is made here, but the bounds are recorded, so coordinates are checked against
    // this capture.
    if (!withElements) {
      ScreenGeometry geometry(display.bounds);
      auto image = desktop_.captureImage(display.id, geometry.width, geometry.height);
      ScreenshotPath::writeAtomically(Desktop::pngData(image), valid[0]);
      screenshotBounds_[display.id] = display.bounds;
      Json object = describe(display);
      object["path"] = valid[0];
      return Reply::json(200, object);
    }
    Observation observation = observe(display, *ocr, true, false);
    if (!observation.image) throw DesktopFailure(DesktopFailure::Kind::encodeFailed);
    ScreenshotPath::writeAtomically(Desktop::pngData(*observation.image), valid[0]);
    Json object = payload(observation, display);
    object["path"] = valid[0];
    // The annotated copy is written after the main image, so a failure here returns 500 with the
    // main file already on disk.
    if (annotate) {
      ScreenGeometry geometry(display.bounds);
      std::vector<Annotator::Mark> marks;
      for (const auto& c : observation.snapshot.candidates) {
        if (auto r = geometry.imageRect(c.globalFrame)) marks.push_back({c.id, *r, c.source});
      }
      auto copy = Annotator::annotate(*observation.image, marks);
      if (!copy) throw DesktopFailure(DesktopFailure::Kind::encodeFailed);
      ScreenshotPath::writeAtomically(Desktop::pngData(*copy), valid[1]);
      object["annotated"] = valid[1];
    }
    return Reply::json(200, object);
  } catch (const std::exception& error) {
    return Reply::failure(500, "CU_SCREENSHOT_FAILED", std::string(texts::screenshotFailedPrefix) + error.what());
  }
}

}  // namespace tarrow::deskwarden
