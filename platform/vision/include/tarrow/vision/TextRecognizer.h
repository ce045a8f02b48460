// On-device text recognition backed by Tesseract: one request over a whole
// image, line level, with an ordered language list. The text lines are found
// by our own region finder (TextRegions.h), levelled one by one to dark text
// on white, and read by Tesseract as single lines. Results mirror what the
// image engine expects of a platform recogniser: per line a best string with
// a confidence between 0 and 1 and a box in the unit square of the image with
// its origin at the bottom-left corner (x, bottom y, width, height).
//
// Thread-safety: `recognize` may be called from any thread. Loaded language
// models are kept for the life of the process (per language list and
// settings, one per worker) and each is used by one thread at a time. A call
// starts its worker threads and joins them before it returns.
//
// Confidence of a line is that of its least certain word, so a line with one
// doubtful character does not look as sure as a clean one.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarrow/desktop/Geometry.h"
#include "tarrow/desktop/Raster.h"

namespace tarrow::vision {

// The recogniser could not run: an unsupported language, missing language
// data, or an image it refuses.
class TextRecognitionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class RecognitionLevel { accurate, fast };

struct TextRecognitionRequest {
  RecognitionLevel level = RecognitionLevel::accurate;
  std::vector<std::string> languages;  // BCP 47 tags in priority order: "zh-Hans", "en-US", ...
  bool usesLanguageCorrection = true;
};

struct RecognizedText {
  std::string string;
  float confidence = 0;  // 0..1
};

struct RecognizedTextObservation {
  std::vector<RecognizedText> candidates;  // best first; empty when the line has none
  desktop::Rect boundingBox;               // normalised, origin bottom-left, y upwards
};

// How Tesseract is driven. The defaults are the ones measured to read screen
// text best at the lowest time and memory (see bench/ocr).
struct TesseractSettings {
  int engineMode = 1;  // LSTM only (the installed language data has no legacy models)
  // Recognition workers: the lines found on the screen are read side by side
  // (0: the default below). Each worker has its own warm engine of the small
  // Latin model; the large models keep `largeModelEngines` warm engines that
  // the workers share in turn, which bounds memory (a Chinese engine takes
  // about 46 MB, a Latin one 14 MB). Tesseract's own OpenMP threads are
  // always held to one: its fine-grained parallel sections gain little and
  // spin badly when the machine is busy.
  int workers = 0;
  int largeModelEngines = 1;
  // Lines shorter than this are scaled up before recognition.
  int lineHeight = 40;

  static constexpr int kDefaultWorkers = 4;

  friend bool operator==(const TesseractSettings&, const TesseractSettings&) = default;
};

class TextRecognizer {
 public:
  TextRecognizer() = delete;

  // Throws TextRecognitionError.
  static std::vector<RecognizedTextObservation> recognize(const desktop::Raster& image,
                                                          const TextRecognitionRequest& request,
                                                          const TesseractSettings& settings = {});

  // Loads the engines that `recognize` with these arguments will use and runs
  // each once, so that the first real recognition finds them warm. Blocks
  // until they are ready; a later `recognize` that needs an engine still
  // loading waits for it. Throws TextRecognitionError.
  static void warmUp(const TextRecognitionRequest& request, const TesseractSettings& settings = {});

  // Tesseract's name for a language tag ("zh-Hans" -> "chi_sim"); none when unsupported.
  static std::optional<std::string> tesseractLanguage(const std::string& tag);
};

}  // namespace tarrow::vision
