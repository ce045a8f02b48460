/*
 * Turns text-recognition observations into text elements and builds the recognition request used
 * to get them. recognizeInPool runs the recognizer with the request built from the options, then
 * passes the results through elements. elements keeps each observation's first candidate only when
 * it reaches the confidence floor and is not icon noise, trims it, and flips its box to a top-left
 * origin. warmUp primes the recognizer with the same request that later calls will use.
 */
#include "tarrow/image/VisionText.h"

#include "tarrow/image/ImageRules.h"
#include "tarrow/text/Graphemes.h"

namespace tarrow::image {

// The incoming box is normalised with a bottom-left origin, so the new y is one minus its top
// edge: y 0.7 and height 0.1 give 1 − 0.8 = 0.2, with x, width and height unchanged.
desktop::Rect VisionText::topLeftBox(const desktop::Rect& b) {
  return desktop::Rect(b.x, 1 - (b.y + b.height), b.width, b.height);
}

std::vector<ImageElement> VisionText::elements(const std::vector<vision::RecognizedTextObservation>& observations,
                                               float minimumTextConfidence) {
  std::vector<ImageElement> out;
  for (const auto& o : observations) {
    if (o.candidates.empty()) continue;
    const auto& best = o.candidates.front();
    // Written as a negated comparison so unordered values are rejected too; a confidence exactly
    // equal to the floor is kept.
    if (!(best.confidence >= minimumTextConfidence)) continue;  // NaN never passes
    std::string trimmed(text::trimWhitespaceAndNewlines(best.string));
    // Noise is judged on the trimmed string, so an observation made only of spaces and newlines is
    // tested as empty text.
    if (ImageRules::isIconNoise(trimmed)) continue;
    out.emplace_back(ImageElement::Kind::text, std::move(trimmed), topLeftBox(o.boundingBox), best.confidence,
                     ImageElement::Source::visionText);
  }
  return out;
}

vision::TextRecognitionRequest VisionText::request(const ImageRecognitionOptions& options) {
  vision::TextRecognitionRequest request;
  // Every request uses the accurate level with language correction off; only the language list
  // comes from the options.
  request.level = vision::RecognitionLevel::accurate;
  request.languages = options.languages;
  request.usesLanguageCorrection = false;
  return request;
}

std::vector<ImageElement> VisionText::recognizeInPool(const desktop::Raster& image,
                                                      const ImageRecognitionOptions& options) {
  return elements(vision::TextRecognizer::recognize(image, request(options)), options.minimumTextConfidence);
}

void VisionText::warmUp(const ImageRecognitionOptions& options) { vision::TextRecognizer::warmUp(request(options)); }

}  // namespace tarrow::image
