// The control detector: a one-class model that finds on-screen controls in
// an image and returns their normalised boxes with a score each, best first.
// Models are ".mlmodelc" folders used as they are, or ".mlpackage" folders
// compiled once into a per-user cache and reused while their content is
// unchanged.
//
// One detector is created once and shared; `detect` keeps no state between
// calls. The changeable thresholds must not change while a detection runs.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarrow/desktop/Geometry.h"
#include "tarrow/desktop/Raster.h"
#include "tarrow/image/Letterbox.h"
#include "tarrow/vision/Model.h"

namespace tarrow::image {

class UIDetector {
 public:
  static constexpr int defaultImageSize = 1280;
  static constexpr float defaultConfidenceThreshold = 0.1f;
  static constexpr int strides[3] = {8, 16, 32};
  static constexpr const char* kCacheFolderName = "qel-image-engine";
  static constexpr const char* kStampName = "source.sha256";
  // Inside a package; its byte size names the cache entry ("0" when unreadable).
  static constexpr const char* kWeightFile = "Data/com.apple.CoreML/weights/weight.bin";

  struct Box {
    desktop::Rect rect;  // normalised, origin top-left
    float score = 0;
    friend bool operator==(const Box&, const Box&) = default;
  };

  class Failure : public std::runtime_error {
   public:
    enum class Kind { unsupportedSystem, invalidOutput };
    Failure(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

   private:
    Kind kind_;
  };

  // Throws vision::ModelError (compile, load, missing function) and
  // std::filesystem / std::runtime_error for an unusable cache folder.
  explicit UIDetector(const std::filesystem::path& modelURL, int imageSize = defaultImageSize,
                      float confidenceThreshold = defaultConfidenceThreshold);

  int imageSize() const { return imageSize_; }
  float confidenceThreshold;
  double nmsThreshold = 0.1;
  int maxDetections = 300;

  // Throws Failure(invalidOutput) and vision::ModelError.
  std::vector<Box> detect(const desktop::Raster& image);

  // The boxes of a "predictions" output, before suppression. Throws Failure(invalidOutput).
  static std::vector<Box> decode(const vision::MultiArray& predictions, const Letterbox& letterbox, float threshold);

  static std::vector<Box> nonMaximumSuppression(std::vector<Box> boxes, double threshold, int limit);

  // Number of anchors for a square side S.
  static std::size_t anchorCount(int side);

  // The compiled form of a model package in the cache,
  // "<stem>-<weight size>.mlmodelc", compiling it when the cache holds no such
  // entry made from the same content.
  static std::filesystem::path compiledModel(const std::filesystem::path& package);
  static std::string weightSizeText(const std::filesystem::path& package);

  // The per-user cache folder: "qel-image-engine" in $TMPDIR when that is a
  // private folder of this user, else in "<shared>/qel-tarrow-<uid>", created
  // 0700 and refused when another user could write to it.
  static std::filesystem::path cacheFolder(const std::optional<std::string>& tmpdir,
                                           const std::filesystem::path& sharedTemporary = "/tmp");
  static std::filesystem::path cacheFolder();

  // SHA-256 (hex) over every file of a model folder: relative paths and contents.
  static std::string contentDigest(const std::filesystem::path& folder);

 private:
  int imageSize_;
  std::shared_ptr<vision::Model> model_;
};

}  // namespace tarrow::image
