// On-device text recognition backed by Tesseract: one request over a whole
// image, line level, with an ordered language list. Results mirror what the
// image engine expects of a platform recogniser: per line a best string with
// a confidence between 0 and 1 and a box in the unit square of the image with
// its origin at the bottom-left corner (x, bottom y, width, height).
//
// Thread-safety: `recognize` may be called from any thread. Loaded language
// models are kept for the life of the process (one set per language list and
// settings) and used by one call at a time.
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

// How Tesseract is driven. The defaults are the ones measured to keep
// recognition of screen text accurate at the lowest time (see the
// perception benchmark).
struct TesseractSettings {
  int pageSegmentationMode = 11;  // sparse text: screens are scattered lines, not pages
  double scale = 2.0;             // screen glyphs are small; Tesseract reads x-heights of ~20 px best
  int engineMode = 1;             // LSTM only (the installed language data has no legacy models)

  friend bool operator==(const TesseractSettings&, const TesseractSettings&) = default;
};

class TextRecognizer {
 public:
  TextRecognizer() = delete;

  // Throws TextRecognitionError.
  static std::vector<RecognizedTextObservation> recognize(const desktop::Raster& image,
                                                          const TextRecognitionRequest& request,
                                                          const TesseractSettings& settings = {});

  // Tesseract's name for a language tag ("zh-Hans" -> "chi_sim"); none when unsupported.
  static std::optional<std::string> tesseractLanguage(const std::string& tag);
};

}  // namespace tarrow::vision
