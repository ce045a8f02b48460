#include "tarrow/vision/TextRecognizer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include <cairo.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "tarrow/text/Graphemes.h"

namespace tarrow::vision {
namespace {

// One loaded Tesseract per language list and settings. Tesseract objects are
// not thread-safe, so each is used under its own lock.
struct Engine {
  std::mutex mutex;
  bool loaded = false;
  tesseract::TessBaseAPI api;
};

// The `index`-th engine for a language list and settings, loaded on first use.
std::shared_ptr<Engine> engineFor(const std::string& languages, const TesseractSettings& settings, bool correction,
                                  std::size_t index) {
  static std::mutex registryMutex;
  static std::map<std::tuple<std::string, int, bool>, std::vector<std::shared_ptr<Engine>>> registry;
  std::shared_ptr<Engine> engine;
  {
    std::lock_guard lock(registryMutex);
    auto& list = registry[std::make_tuple(languages, settings.engineMode, correction)];
    if (list.size() <= index) list.resize(index + 1);
    if (!list[index]) list[index] = std::make_shared<Engine>();
    engine = list[index];
  }
  std::lock_guard lock(engine->mutex);
  if (engine->loaded) return engine;
  std::vector<std::string> names, values;
  if (!correction) {
    // Language correction off: no dictionary word lists steer the result.
    names = {"load_system_dawg", "load_freq_dawg"};
    values = {"0", "0"};
  }
  int rc = engine->api.Init(nullptr, languages.c_str(), static_cast<tesseract::OcrEngineMode>(settings.engineMode),
                            nullptr, 0, &names, &values, false);
  if (rc != 0) throw TextRecognitionError("text recognition languages \"" + languages + "\" could not be loaded");
  // Chinese lines come out without spaces between ideographs only when
  // Tesseract keeps the spacing it saw.
  engine->api.SetVariable("preserve_interword_spaces", "1");
  engine->api.SetVariable("debug_file", "/dev/null");
  engine->loaded = true;
  return engine;
}

void limitOpenMp() {
  // No parallel region may become active: this also bounds Tesseract's own
  // num_threads clauses, which the thread count alone would not.
  omp_set_max_active_levels(0);
  omp_set_num_threads(1);
}

struct LineBox {
  int left, top, right, bottom;
};

RecognizedTextObservation observation(const std::optional<RecognizedText>& text, const LineBox& b, double w,
                                      double h) {
  RecognizedTextObservation o;
  if (text) o.candidates.push_back(*text);
  o.boundingBox = desktop::Rect(b.left / w, 1.0 - b.bottom / h, (b.right - b.left) / w, (b.bottom - b.top) / h);
  return o;
}

std::optional<RecognizedText> lineText(tesseract::ResultIterator& it) {
  std::unique_ptr<char[]> text(it.GetUTF8Text(tesseract::RIL_TEXTLINE));
  if (!text) return std::nullopt;
  float confidence = std::clamp(it.Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
  return RecognizedText{text.get(), confidence};
}

// Luminance plane of the raster, scaled by `scale` with a smooth filter.
std::vector<std::uint8_t> greyPlane(const desktop::Raster& image, double scale, int& width, int& height) {
  width = std::max(1, static_cast<int>(std::lround(image.width() * scale)));
  height = std::max(1, static_cast<int>(std::lround(image.height() * scale)));
  std::vector<std::uint8_t> source(static_cast<std::size_t>(image.width()) * image.height());
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      auto p = image.pixel(x, y);
      // Transparent pixels read as white, the way a window background would.
      double a = p.a / 255.0;
      double r = p.r * a + 255 * (1 - a), g = p.g * a + 255 * (1 - a), b = p.b * a + 255 * (1 - a);
      source[static_cast<std::size_t>(y) * image.width() + x] =
          static_cast<std::uint8_t>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
    }
  }
  if (width == image.width() && height == image.height()) return source;

  int srcStride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, image.width());
  int dstStride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
  std::vector<std::uint8_t> srcBuf(static_cast<std::size_t>(srcStride) * image.height());
  for (int y = 0; y < image.height(); ++y)
    std::copy_n(&source[static_cast<std::size_t>(y) * image.width()], image.width(), &srcBuf[static_cast<std::size_t>(y) * srcStride]);
  std::vector<std::uint8_t> dstBuf(static_cast<std::size_t>(dstStride) * height);
  cairo_surface_t* src = cairo_image_surface_create_for_data(srcBuf.data(), CAIRO_FORMAT_A8, image.width(),
                                                             image.height(), srcStride);
  cairo_surface_t* dst = cairo_image_surface_create_for_data(dstBuf.data(), CAIRO_FORMAT_A8, width, height, dstStride);
  cairo_t* cr = cairo_create(dst);
  cairo_scale(cr, static_cast<double>(width) / image.width(), static_cast<double>(height) / image.height());
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(dst);
  cairo_surface_destroy(dst);
  cairo_surface_destroy(src);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    std::copy_n(&dstBuf[static_cast<std::size_t>(y) * dstStride], width, &out[static_cast<std::size_t>(y) * width]);
  return out;
}

}  // namespace

std::optional<std::string> TextRecognizer::tesseractLanguage(const std::string& tag) {
  static const std::map<std::string, std::string> names{
      {"zh-Hans", "chi_sim"}, {"zh-CN", "chi_sim"}, {"en-US", "eng"}, {"en", "eng"}, {"en-GB", "eng"}};
  auto it = names.find(tag);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

std::vector<RecognizedTextObservation> TextRecognizer::recognize(const desktop::Raster& image,
                                                                 const TextRecognitionRequest& request,
                                                                 const TesseractSettings& settings) {
  if (image.empty()) throw TextRecognitionError("text recognition needs an image of at least one pixel");
  if (request.languages.empty()) throw TextRecognitionError("text recognition needs at least one language");
  if (!(settings.scale > 0) || !std::isfinite(settings.scale)) throw TextRecognitionError("invalid recognition scale");
  std::string languages;
  for (const auto& tag : request.languages) {
    auto name = tesseractLanguage(tag);
    if (!name) throw TextRecognitionError("unsupported recognition language \"" + tag + "\"");
    if (languages.find(*name) != std::string::npos) continue;
    if (!languages.empty()) languages += '+';
    languages += *name;
  }

  int width = 0, height = 0;
  auto grey = greyPlane(image, settings.scale, width, height);
  const double w = width, h = height;
  const bool correction = request.usesLanguageCorrection;
  const int ppi = static_cast<int>(std::lround(72 * settings.scale));
  std::size_t workers = settings.threads > 0 ? static_cast<std::size_t>(settings.threads)
                                             : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);

  std::vector<RecognizedTextObservation> out;
  auto first = engineFor(languages, settings, correction, 0);
  std::vector<LineBox> lines;
  {
    std::lock_guard lock(first->mutex);
    limitOpenMp();
    tesseract::TessBaseAPI& api = first->api;
    api.SetPageSegMode(static_cast<tesseract::PageSegMode>(settings.pageSegmentationMode));
    api.SetImage(grey.data(), width, height, 1, width);
    api.SetSourceResolution(ppi);
    if (workers <= 1) {
      // One engine: find and read the lines in one pass.
      if (api.Recognize(nullptr) != 0) {
        api.Clear();
        throw TextRecognitionError("text recognition failed on the image");
      }
      std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
      if (it) {
        do {
          if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
          LineBox b{};
          if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &b.left, &b.top, &b.right, &b.bottom)) continue;
          out.push_back(observation(lineText(*it), b, w, h));
        } while (it->Next(tesseract::RIL_TEXTLINE));
      }
      api.Clear();
      return out;
    }
    std::unique_ptr<tesseract::PageIterator> layout(api.AnalyseLayout());
    if (layout) {
      do {
        if (layout->Empty(tesseract::RIL_TEXTLINE)) continue;
        LineBox b{};
        if (layout->BoundingBox(tesseract::RIL_TEXTLINE, &b.left, &b.top, &b.right, &b.bottom)) lines.push_back(b);
      } while (layout->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
  }
  if (lines.empty()) return out;

  // Lines go to the least loaded worker, longest first; work grows with width.
  workers = std::min(workers, lines.size());
  std::vector<std::size_t> order(lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return lines[a].right - lines[a].left > lines[b].right - lines[b].left;
  });
  std::vector<std::vector<std::size_t>> shares(workers);
  std::vector<long> load(workers, 0);
  for (std::size_t i : order) {
    std::size_t least = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    shares[least].push_back(i);
    load[least] += lines[i].right - lines[i].left;
  }

  std::vector<std::optional<RecognizedText>> texts(lines.size());
  std::vector<std::exception_ptr> failures(workers);
  {
    std::vector<std::jthread> threads;
    for (std::size_t k = 0; k < workers; ++k) {
      threads.emplace_back([&, k] {
        try {
          auto engine = engineFor(languages, settings, correction, k);
          std::lock_guard lock(engine->mutex);
          limitOpenMp();
          tesseract::TessBaseAPI& api = engine->api;
          api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
          api.SetImage(grey.data(), width, height, 1, width);
          api.SetSourceResolution(ppi);
          for (std::size_t i : shares[k]) {
            const LineBox& b = lines[i];
            // A little margin: glyphs touching the crop edge are read worse.
            int pad = std::max(2, (b.bottom - b.top) / 4);
            int left = std::max(0, b.left - pad), top = std::max(0, b.top - pad);
            int right = std::min(width, b.right + pad), bottom = std::min(height, b.bottom + pad);
            api.SetRectangle(left, top, right - left, bottom - top);
            if (api.Recognize(nullptr) != 0) continue;
            std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
            std::string joined;
            float confidence = 0;
            int parts = 0;
            if (it) {
              do {
                if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
                auto t = lineText(*it);
                if (!t) continue;
                std::string_view trimmed = text::trimWhitespaceAndNewlines(t->string);
                if (trimmed.empty()) continue;
                if (!joined.empty()) joined += ' ';
                joined += trimmed;
                confidence += t->confidence;
                ++parts;
              } while (it->Next(tesseract::RIL_TEXTLINE));
            }
            if (parts > 0) texts[i] = RecognizedText{joined, confidence / static_cast<float>(parts)};
          }
          api.Clear();
        } catch (...) {
          failures[k] = std::current_exception();
        }
      });
    }
  }  // workers joined here
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) out.push_back(observation(texts[i], lines[i], w, h));
  return out;
}

}  // namespace tarrow::vision
