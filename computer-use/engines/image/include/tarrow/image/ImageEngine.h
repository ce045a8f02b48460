// The image engine: the texts that text recognition finds in an image and,
// with a control detector, the controls it finds, each labelled with the
// texts inside it. Stateless; `recognize` runs synchronously on the caller's
// thread and throws the recogniser's or the detector's error unchanged.
#pragma once

#include <vector>

#include "tarrow/desktop/Raster.h"
#include "tarrow/image/ImageObservation.h"
#include "tarrow/image/ImageRecognitionOptions.h"
#include "tarrow/image/UIDetector.h"

namespace tarrow::image {

struct ImageEngine {
  ImageEngine() = delete;
  static ImageObservation recognize(const desktop::Raster& image, const ImageRecognitionOptions& options);

  // Gets text recognition ready for `recognize` with these options, so that
  // the first observation does not wait for the language models to load.
  // Blocks while loading; a `recognize` that arrives meanwhile waits for the
  // engines it needs. Throws the recogniser's error.
  static void warmUp(const ImageRecognitionOptions& options);

  // Keeps the memory that recognition frees from staying with the process:
  // one allocator arena for every thread. Call once at the start of a
  // program that recognises, before it starts threads.
  static void limitAllocatorArenas();
};

struct ImageMerge {
  ImageMerge() = delete;
  // Kept controls, smallest first, each labelled with the texts whose centres
  // it holds; then the texts no kept control absorbed. Pure.
  static std::vector<ImageElement> merge(const std::vector<ImageElement>& texts,
                                         const std::vector<UIDetector::Box>& controls, int maxTextsPerControl);
};

// Elapsed seconds as whole milliseconds, halves away from zero.
std::int64_t elapsedMilliseconds(double seconds);
// Seconds since boot; does not jump with the wall clock.
double systemUptime();

}  // namespace tarrow::image
