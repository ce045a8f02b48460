// Text recognition over a whole image into text elements: best candidate per
// line, confidence floor, trimming, icon-noise filter and box conversion to a
// top-left origin. Runs on the caller's thread; keeps no state.
#pragma once

#include <vector>

#include "tarrow/desktop/Raster.h"
#include "tarrow/image/ImageElement.h"
#include "tarrow/image/ImageRecognitionOptions.h"
#include "tarrow/vision/TextRecognizer.h"

namespace tarrow::image {

struct VisionText {
  VisionText() = delete;

  // Throws vision::TextRecognitionError.
  static std::vector<ImageElement> recognizeInPool(const desktop::Raster& image, const ImageRecognitionOptions& options);

  // Loads and runs once the recogniser's engines that `recognizeInPool` with
  // these options uses. Throws vision::TextRecognitionError.
  static void warmUp(const ImageRecognitionOptions& options);

  // The recogniser's request for these options: accurate, their languages,
  // no language correction.
  static vision::TextRecognitionRequest request(const ImageRecognitionOptions& options);

  // The filtering and conversion applied to the recogniser's lines.
  static std::vector<ImageElement> elements(const std::vector<vision::RecognizedTextObservation>& observations,
                                            float minimumTextConfidence);

  // Bottom-left-origin normalised box to top-left origin.
  static desktop::Rect topLeftBox(const desktop::Rect& bottomLeft);
};

}  // namespace tarrow::image
