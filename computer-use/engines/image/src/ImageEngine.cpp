#include "tarrow/image/ImageEngine.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

#include "tarrow/image/VisionText.h"

namespace tarrow::image {

double systemUptime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::int64_t elapsedMilliseconds(double seconds) { return std::llround(seconds * 1000); }

ImageObservation ImageEngine::recognize(const desktop::Raster& image, const ImageRecognitionOptions& options) {
  ImageObservation result;
  double start = systemUptime();
  auto texts = VisionText::recognizeInPool(image, options);
  result.timing["text"] = elapsedMilliseconds(systemUptime() - start);
  if (!options.detector) {
    result.elements = std::move(texts);
  } else {
    double detectStart = systemUptime();
    auto boxes = options.detector->detect(image);
    result.timing["detector"] = elapsedMilliseconds(systemUptime() - detectStart);
    result.elements = ImageMerge::merge(texts, boxes, options.maxTextsPerControl);
  }
  // A screen's working images are all freed by now; handing their pages back
  // keeps a long-running gateway near what one recognition needs rather than
  // at the high-water mark of the largest screen it ever read.
  malloc_trim(0);
  return result;
}

void ImageEngine::limitAllocatorArenas() {
  // Recognition runs on several worker threads, and glibc gives each thread
  // that allocates an arena of its own, which keeps its freed pages: the
  // resident size then climbs by tens of megabytes over the first screens.
  mallopt(M_ARENA_MAX, 1);
}

void ImageEngine::warmUp(const ImageRecognitionOptions& options) { VisionText::warmUp(options); }

std::vector<ImageElement> ImageMerge::merge(const std::vector<ImageElement>& texts,
                                            const std::vector<UIDetector::Box>& controls, int maxTextsPerControl) {
  std::vector<std::size_t> order(controls.size());
  std::iota(order.begin(), order.end(), 0);
  auto area = [&](std::size_t i) { return controls[i].rect.absWidth() * controls[i].rect.absHeight(); };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return area(a) < area(b); });

  std::unordered_set<std::size_t> consumed;
  std::vector<ImageElement> out;
  for (std::size_t c : order) {
    const desktop::Rect r = controls[c].rect.standardized();
    std::vector<std::size_t> inside;
    for (std::size_t t = 0; t < texts.size(); ++t) {
      if (consumed.contains(t)) continue;
      double cx = texts[t].box.midX(), cy = texts[t].box.midY();
      // Left and top edges belong to the control, right and bottom edges do not.
      if (cx >= r.x && cx < r.x + r.width && cy >= r.y && cy < r.y + r.height) inside.push_back(t);
    }
    if (static_cast<std::int64_t>(inside.size()) > maxTextsPerControl) continue;
    consumed.insert(inside.begin(), inside.end());
    std::stable_sort(inside.begin(), inside.end(),
                     [&](std::size_t a, std::size_t b) { return texts[a].box.minX() < texts[b].box.minX(); });
    std::string label;
    for (std::size_t t : inside) {
      if (!label.empty()) label += ' ';
      label += texts[t].label;
    }
    out.emplace_back(ImageElement::Kind::control, std::move(label), controls[c].rect, controls[c].score,
                     ImageElement::Source::detector);
  }
  for (std::size_t t = 0; t < texts.size(); ++t) {
    if (!consumed.contains(t)) out.push_back(texts[t]);
  }
  return out;
}

}  // namespace tarrow::image
