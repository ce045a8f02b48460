// Deskwarden's side of the image engine: finding and loading the control
// detector once per process (its outcome is the health reply's
// "imageDetector" word), choosing the screen region that recognition looks
// at, and turning recognised elements into candidates with global frames.
//
// Thread-safety: `Holder` takes its lock for `get()` (held through the whole
// first load) and for `statusWord()`; the region and candidate functions are
// pure.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarrow/deskwarden/SnapshotStore.h"
#include "tarrow/desktop/Geometry.h"
#include "tarrow/image/ImageElement.h"
#include "tarrow/image/UIDetector.h"

namespace tarrow::deskwarden {

struct DetectorModel {
  DetectorModel() = delete;

  enum class Status { loaded, missing, unsupported, failed };

  // Where a model may lie, read from the process: the environment variable
  // QEL_IMAGE_DETECTOR, the executable's real path, the home folder.
  struct Locations {
    std::optional<std::string> environmentPath;
    std::optional<std::filesystem::path> executable;
    std::optional<std::filesystem::path> home;
    static Locations ofProcess();
  };

  // The model to load, or none.
  static std::optional<std::filesystem::path> locate(const Locations& locations);

  class Holder {
   public:
    using Factory = std::function<std::shared_ptr<image::UIDetector>(const std::filesystem::path&)>;

    Holder(std::function<Locations()> locations, Factory factory, std::function<void(const std::string&)> log);

    // The detector, loading it on the first call; none without a usable
    // model. Never throws.
    std::shared_ptr<image::UIDetector> get();
    // "not_loaded" before the first load attempt, else the status word.
    std::string statusWord();

   private:
    std::mutex mutex_;
    bool loaded_ = false;
    std::shared_ptr<image::UIDetector> detector_;
    Status status_ = Status::missing;
    std::function<Locations()> locations_;
    Factory factory_;
    std::function<void(const std::string&)> log_;
  };

  static Holder& shared();
};

const char* rawValue(DetectorModel::Status status);

struct ImageCandidates {
  ImageCandidates() = delete;

  struct Region {
    desktop::Rect pixels;  // relative to the display's top-left corner, whole points
    desktop::Rect global;
  };

  static Region region(const std::optional<desktop::Rect>& window, const desktop::Rect& displayBounds);
  static std::vector<UICandidate> candidates(const std::vector<image::ImageElement>& elements,
                                             const desktop::Rect& global);
};

}  // namespace tarrow::deskwarden
