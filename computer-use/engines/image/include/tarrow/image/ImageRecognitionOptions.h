// What one image recognition runs. Value type; the detector it points to is
// shared and owned by the caller.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarrow::image {

class UIDetector;

struct ImageRecognitionOptions {
  std::vector<std::string> languages{"zh-Hans", "en-US"};  // priority order
  float minimumTextConfidence = 0.3f;
  std::shared_ptr<UIDetector> detector;  // none: texts only
  int maxTextsPerControl = 3;
};

}  // namespace tarrow::image
