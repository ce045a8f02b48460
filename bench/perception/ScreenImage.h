// A screenshot-like test image and the texts drawn on it.
#pragma once

#include <string>
#include <vector>

#include "tarrow/desktop/Raster.h"

namespace tarrow::bench {

struct ScreenImage {
  desktop::Raster raster;
  std::vector<std::string> lines;  // every text drawn, one entry per line
};

// 1568 x 980: title bar, sidebar, toolbar, a document, a dark panel, a status
// bar; English and Simplified Chinese at common interface sizes.
ScreenImage renderScreen();

// 1 - character error rate of the best-matching recognised line, averaged
// over the expected lines (1 is perfect).
double lineAccuracy(const std::vector<std::string>& expected, const std::vector<std::string>& recognised);

}  // namespace tarrow::bench
