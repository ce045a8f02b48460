#include "tarrow/vision/TextRecognizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "tarrow/text/Graphemes.h"
#include "tarrow/vision/TextRegions.h"

namespace tarrow::vision {
namespace {

// One loaded Tesseract per language list, settings and worker. Tesseract
// objects are not thread-safe, so each is used under its own lock.
struct Engine {
  std::mutex mutex;
  bool loaded = false;
  tesseract::TessBaseAPI api;
};

// One language's model, the engine mode and whether dictionaries steer it.
using EngineKey = std::tuple<std::string, int, bool>;

std::shared_ptr<Engine> engineSlot(const EngineKey& key, std::size_t index) {
  static std::mutex registryMutex;
  static std::map<EngineKey, std::vector<std::shared_ptr<Engine>>> registry;
  std::lock_guard lock(registryMutex);
  auto& list = registry[key];
  if (list.size() <= index) list.resize(index + 1);
  if (!list[index]) list[index] = std::make_shared<Engine>();
  return list[index];
}

// Loads the engine if needed; the caller holds its lock.
void load(Engine& engine, const EngineKey& key) {
  if (engine.loaded) return;
  const auto& [languages, engineMode, correction] = key;
  std::vector<std::string> names, values;
  if (!correction) {
    // Language correction off: no dictionary word lists steer the result.
    names = {"load_system_dawg", "load_freq_dawg"};
    values = {"0", "0"};
  }
  int rc = engine.api.Init(nullptr, languages.c_str(), static_cast<tesseract::OcrEngineMode>(engineMode), nullptr, 0,
                           &names, &values, false);
  if (rc != 0) throw TextRecognitionError("text recognition languages \"" + languages + "\" could not be loaded");
  engine.api.SetVariable("preserve_interword_spaces", "1");
  engine.api.SetVariable("debug_file", "/dev/null");
  engine.api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  engine.loaded = true;
}

void limitOpenMp() {
  // No parallel region may become active: this also bounds Tesseract's own
  // num_threads clauses, which the thread count alone would not.
  omp_set_max_active_levels(0);
  omp_set_num_threads(1);
}

bool isCjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

// Chinese is written without spaces; the recogniser puts one between
// ideographs it sees a little apart.
std::string withoutSpacesBetweenIdeographs(const std::string& s) {
  auto scalars = text::scalars(s);
  std::string out;
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    char32_t c = scalars[i];
    if (text::isSpaceSeparator(c) && i > 0) {
      std::size_t next = i;
      while (next < scalars.size() && text::isSpaceSeparator(scalars[next])) ++next;
      if (next < scalars.size() && isCjk(scalars[i - 1]) && isCjk(scalars[next])) {
        i = next - 1;
        continue;
      }
    }
    out += text::encodeScalar(c);
  }
  return out;
}

// Reads one prepared line; none when the recogniser finds nothing in it.
std::optional<RecognizedText> readLine(tesseract::TessBaseAPI& api, const LineImage& line) {
  api.SetImage(line.image.pixels.data(), line.image.width, line.image.height, 1, line.image.width);
  api.SetSourceResolution(static_cast<int>(std::lround(96 * line.scale)));
  if (api.Recognize(nullptr) != 0) return std::nullopt;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return std::nullopt;
  std::string joined;
  float weakest = 100, sum = 0;
  int words = 0;
  int previousRight = 0;
  char32_t previousLast = 0;
  do {
    if (it->Empty(tesseract::RIL_WORD)) continue;
    std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
    if (!word || word[0] == 0) continue;
    auto scalars = text::scalars(word.get());
    int left = 0, top = 0, right = 0, bottom = 0;
    it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
    if (!joined.empty()) {
      // Chinese sets digits and Latin words beside ideographs without a
      // space; the recogniser splits them into words all the same. Only a
      // gap as wide as a real space keeps one there.
      bool besideIdeograph = isCjk(previousLast) || isCjk(scalars.front());
      if (!besideIdeograph || (left - previousRight) * 8 >= (bottom - top)) joined += ' ';
    }
    joined += word.get();
    previousRight = right;
    previousLast = scalars.back();
    float confidence = it->Confidence(tesseract::RIL_WORD);
    weakest = std::min(weakest, confidence);
    sum += confidence;
    ++words;
  } while (it->Next(tesseract::RIL_WORD));
  std::string cleaned = withoutSpacesBetweenIdeographs(joined);
  if (text::trimWhitespaceAndNewlines(cleaned).empty()) return std::nullopt;
  // Half the mean, half the weakest word: one doubtful word pulls a line
  // well below a clean one without sinking a long line it barely touches.
  float confidence = (sum / static_cast<float>(words) + weakest) / 200.0f;
  return RecognizedText{cleaned, std::clamp(confidence, 0.0f, 1.0f)};
}

std::size_t workerCount(const TesseractSettings& settings) {
  int n = settings.workers > 0 ? settings.workers : TesseractSettings::kDefaultWorkers;
  return static_cast<std::size_t>(std::max(1, n));
}

// Tesseract's models for the request, in its priority order.
std::vector<EngineKey> engineKeys(const TextRecognitionRequest& request, const TesseractSettings& settings) {
  if (request.languages.empty()) throw TextRecognitionError("text recognition needs at least one language");
  std::vector<EngineKey> keys;
  for (const auto& tag : request.languages) {
    auto name = TextRecognizer::tesseractLanguage(tag);
    if (!name) throw TextRecognitionError("unsupported recognition language \"" + tag + "\"");
    EngineKey key{*name, settings.engineMode, request.usesLanguageCorrection};
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  return keys;
}

// How many engines a language keeps: the small Latin model one per worker,
// the large models (the Chinese one weighs about three Latin ones) fewer,
// shared by the workers in turn.
std::size_t poolSize(const EngineKey& key, const TesseractSettings& settings) {
  std::size_t workers = workerCount(settings);
  if (std::get<0>(key) == "eng") return workers;
  return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(1, settings.largeModelEngines)), 1, workers);
}

// Runs `use(api)` on a loaded engine of the language: a free one of its
// pool if there is one, else the worker's own slot once it is free.
template <typename Use>
auto withEngine(const EngineKey& key, std::size_t pool, std::size_t worker, Use use) {
  auto run = [&](Engine& engine) {
    load(engine, key);
    auto result = use(engine.api);
    engine.api.Clear();
    return result;
  };
  for (std::size_t t = 0; t < pool; ++t) {
    auto engine = engineSlot(key, (worker + t) % pool);
    std::unique_lock lock(engine->mutex, std::try_to_lock);
    if (lock) return run(*engine);
  }
  auto engine = engineSlot(key, worker % pool);
  std::lock_guard lock(engine->mutex);
  return run(*engine);
}

// Whether the Latin model's reading can stand without asking the others: it
// is sure of it, and it is not the kind of reading that the Latin model makes
// of a few ideographs (a short run of capitals, read with confidence).
bool latinReadingStands(const RecognizedText& reading) {
  constexpr float kSure = 0.85f;
  if (reading.confidence < kSure) return false;
  std::size_t shown = 0;
  bool lowerOrDigit = false;
  for (char32_t c : text::scalars(reading.string)) {
    if (text::isWhitespaceOrNewline(c)) continue;
    ++shown;
    lowerOrDigit = lowerOrDigit || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
  }
  return lowerOrDigit || shown >= 5;
}

// Ideographs at least as many as Latin letters: a Chinese line.
bool mostlyIdeographs(const std::string& s) {
  std::size_t ideographs = 0, latin = 0;
  for (char32_t c : text::scalars(s)) {
    if (isCjk(c)) ++ideographs;
    else if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) ++latin;
  }
  return ideographs > 0 && ideographs >= latin;
}

// The reading of a line. The small Latin model goes first (it is several
// times faster than the Chinese one and lines on screens are mostly Latin);
// when its reading cannot stand, the other models read the line too. A
// reading in ideographs then wins, since the Latin model turns ideographs
// into confident capitals; otherwise the surest reading wins, the earlier
// language on a tie.
std::optional<RecognizedText> readWithBest(const std::vector<EngineKey>& keys, const std::vector<std::size_t>& tryOrder,
                                           const TesseractSettings& settings, std::size_t worker,
                                           const LineImage& line) {
  std::optional<RecognizedText> best, ideographic;
  bool latinDoubtful = false;
  for (std::size_t i : tryOrder) {
    auto reading = withEngine(keys[i], poolSize(keys[i], settings), worker,
                              [&](tesseract::TessBaseAPI& api) { return readLine(api, line); });
    const bool latin = std::get<0>(keys[i]) == "eng";
    if (!reading) {
      latinDoubtful = latinDoubtful || latin;
      continue;
    }
    if (!latin && mostlyIdeographs(reading->string) && !ideographic) ideographic = reading;
    if (!best || reading->confidence > best->confidence) best = reading;
    if (latin) {
      if (latinReadingStands(*reading)) break;
      latinDoubtful = true;
    }
  }
  if (ideographic && latinDoubtful) return ideographic;
  return best;
}

// Runs `work(k)` on `count` threads; rethrows the first failure after all
// have joined.
template <typename Work>
void onWorkers(std::size_t count, Work work) {
  std::vector<std::exception_ptr> failures(count);
  {
    std::vector<std::jthread> threads;
    for (std::size_t k = 0; k < count; ++k) {
      threads.emplace_back([&, k] {
        try {
          limitOpenMp();
          work(k);
        } catch (...) {
          failures[k] = std::current_exception();
        }
      });
    }
  }  // workers joined here
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// Cheapest model first: the Latin model is several times faster than the
// Chinese one. Equal confidence keeps the earlier, so priority holds too.
std::vector<std::size_t> tryOrder(const std::vector<EngineKey>& keys) {
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::get<0>(keys[a]) == "eng" && std::get<0>(keys[b]) != "eng";
  });
  return order;
}

}  // namespace

std::optional<std::string> TextRecognizer::tesseractLanguage(const std::string& tag) {
  static const std::map<std::string, std::string> names{
      {"zh-Hans", "chi_sim"}, {"zh-CN", "chi_sim"}, {"en-US", "eng"}, {"en", "eng"}, {"en-GB", "eng"}};
  auto it = names.find(tag);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

void TextRecognizer::warmUp(const TextRecognitionRequest& request, const TesseractSettings& settings) {
  const auto keys = engineKeys(request, settings);
  // A short line through every engine: the first recognition also sets up
  // what loading alone leaves for later.
  GreyImage sample;
  sample.width = 48;
  sample.height = 20;
  sample.pixels.assign(static_cast<std::size_t>(sample.width) * sample.height, 255);
  for (int y = 6; y < 14; ++y)
    for (int x = 8; x < 40; x += 6) sample.pixels[static_cast<std::size_t>(y) * sample.width + x] = 0;
  LineImage line = prepareLine(sample, {0, 0, sample.width, sample.height}, settings.lineHeight);
  // Every engine of every pool, loaded side by side.
  std::vector<std::pair<std::size_t, std::size_t>> slots;  // language, slot
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t k = 0; k < poolSize(keys[i], settings); ++k) slots.emplace_back(i, k);
  onWorkers(slots.size(), [&](std::size_t n) {
    auto [i, k] = slots[n];
    auto engine = engineSlot(keys[i], k);
    std::lock_guard lock(engine->mutex);
    load(*engine, keys[i]);
    readLine(engine->api, line);
    engine->api.Clear();
  });
}

std::vector<RecognizedTextObservation> TextRecognizer::recognize(const desktop::Raster& image,
                                                                 const TextRecognitionRequest& request,
                                                                 const TesseractSettings& settings) {
  if (image.empty()) throw TextRecognitionError("text recognition needs an image of at least one pixel");
  const auto keys = engineKeys(request, settings);
  const auto order = tryOrder(keys);
  if (settings.lineHeight < 8 || settings.lineHeight > 400) throw TextRecognitionError("invalid recognition line height");

  const GreyImage grey = luminance(image);
  const std::vector<PixelBox> lines = findTextLines(grey);
  std::vector<RecognizedTextObservation> out;
  if (lines.empty()) return out;

  // Widest lines first, taken by whichever worker is free: the work of a
  // line grows with its width.
  std::vector<std::size_t> widest(lines.size());
  for (std::size_t i = 0; i < widest.size(); ++i) widest[i] = i;
  std::stable_sort(widest.begin(), widest.end(),
                   [&](std::size_t a, std::size_t b) { return lines[a].width > lines[b].width; });
  std::vector<std::optional<RecognizedText>> texts(lines.size());
  std::atomic<std::size_t> next{0};
  onWorkers(std::min(workerCount(settings), lines.size()), [&](std::size_t k) {
    for (std::size_t n = next++; n < widest.size(); n = next++) {
      std::size_t i = widest[n];
      texts[i] = readWithBest(keys, order, settings, k, prepareLine(grey, lines[i], settings.lineHeight));
    }
  });

  const double w = image.width(), h = image.height();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!texts[i]) continue;
    const PixelBox& b = lines[i];
    RecognizedTextObservation o;
    o.candidates.push_back(*texts[i]);
    o.boundingBox = desktop::Rect(b.x / w, 1.0 - b.bottom() / h, b.width / w, b.height / h);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace tarrow::vision
