#include "tarrow/vision/TextRecognizer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <cairo.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "tarrow/text/Graphemes.h"

namespace tarrow::vision {
namespace {

// One loaded Tesseract per language list and settings. Tesseract objects are
// not thread-safe, so each is used under its own lock.
struct Engine {
  std::mutex mutex;
  tesseract::TessBaseAPI api;
};

std::shared_ptr<Engine> engineFor(const std::string& languages, const TesseractSettings& settings,
                                  bool correction) {
  static std::mutex registryMutex;
  static std::map<std::tuple<std::string, int, bool>, std::shared_ptr<Engine>> registry;
  std::lock_guard lock(registryMutex);
  auto key = std::make_tuple(languages, settings.engineMode, correction);
  auto it = registry.find(key);
  if (it != registry.end()) return it->second;

  auto engine = std::make_shared<Engine>();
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
  registry.emplace(key, engine);
  return engine;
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

  auto engine = engineFor(languages, settings, request.usesLanguageCorrection);
  std::lock_guard lock(engine->mutex);
  tesseract::TessBaseAPI& api = engine->api;
  api.SetPageSegMode(static_cast<tesseract::PageSegMode>(settings.pageSegmentationMode));
  api.SetImage(grey.data(), width, height, 1, width);
  api.SetSourceResolution(static_cast<int>(std::lround(72 * settings.scale)));
  if (api.Recognize(nullptr) != 0) {
    api.Clear();
    throw TextRecognitionError("text recognition failed on the image");
  }

  std::vector<RecognizedTextObservation> out;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
      RecognizedTextObservation o;
      if (text) {
        float confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
        o.candidates.push_back({text.get(), confidence});
      }
      double w = width, h = height;
      o.boundingBox = desktop::Rect(left / w, 1.0 - bottom / h, (right - left) / w, (bottom - top) / h);
      out.push_back(std::move(o));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api.Clear();
  return out;
}

}  // namespace tarrow::vision
