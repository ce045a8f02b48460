/*
 * Finds the image-detector model on disk and loads it at most once per Holder, keeping a status
 * word for reports; shared gives the one process-wide Holder. ImageCandidates picks the part of a
 * capture to recognise and turns recognised elements into candidates in global coordinates.
 */
#include "tarrow/deskwarden/DetectorModel.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "tarrow/deskwarden/Texts.h"
#include "tarrow/text/Graphemes.h"

namespace tarrow::deskwarden {

namespace fs = std::filesystem;

const char* rawValue(DetectorModel::Status status) {
  switch (status) {
    case DetectorModel::Status::loaded: return "loaded";
    case DetectorModel::Status::missing: return "missing";
    case DetectorModel::Status::unsupported: return "unsupported";
    case DetectorModel::Status::failed: return "failed";
  }
  return "";
}

DetectorModel::Locations DetectorModel::Locations::ofProcess() {
  Locations l;
  if (const char* value = std::getenv("QEL_IMAGE_DETECTOR")) l.environmentPath = value;
  // The executable's real path, whatever name or link it was started by.
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) l.executable = self;
  if (const char* home = std::getenv("HOME"); home && *home) l.home = home;
  return l;
}

// The order is the environment path, then the bundled model beside the executable, then the one
// under HOME. A non-empty environment path is the only place looked, so if it is missing nothing
// is found.
std::optional<fs::path> DetectorModel::locate(const Locations& locations) {
  // Links are followed: a link whose target is gone holds no model.
  auto exists = [](const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error) && !error;
  };
  if (locations.environmentPath && !locations.environmentPath->empty()) {
    fs::path path = *locations.environmentPath;
    if (exists(path)) return path;
    return std::nullopt;
  }
  if (locations.executable) {
    std::error_code error;
    fs::path real = fs::canonical(*locations.executable, error);
    if (error) real = *locations.executable;
    // Two levels above the resolved executable: .../app/bin/gateway gives .../app/Resources/...;
    // if canonical fails, the unresolved path is used.
    fs::path bundled = real.parent_path().parent_path() / "Resources/tarrows/computer-use/models/ControlDetector.mlmodelc";
    if (exists(bundled)) return bundled;
  }
  if (locations.home) {
    fs::path package = *locations.home / "Library/Application Support/qel-tarrow/models/" / "ControlDetector.mlpackage";
    if (exists(package)) return package;
  }
  return std::nullopt;
}

DetectorModel::Holder::Holder(std::function<Locations()> locations, Factory factory,
                              std::function<void(const std::string&)> log)
    : locations_(std::move(locations)), factory_(std::move(factory)), log_(std::move(log)) {}

// loaded_ is set before the attempt, so a missing or failing model is never retried and later
// calls return the same detector or null. A null factory result counts as failed; an unsupported
// system is not logged.
std::shared_ptr<image::UIDetector> DetectorModel::Holder::get() {
  std::lock_guard lock(mutex_);
  if (loaded_) return detector_;
  loaded_ = true;
  auto model = locate(locations_());
  if (!model) {
    status_ = Status::missing;
    return nullptr;
  }
  try {
    detector_ = factory_(*model);
    status_ = detector_ ? Status::loaded : Status::failed;
  } catch (const image::UIDetector::Failure& failure) {
    if (failure.kind() == image::UIDetector::Failure::Kind::unsupportedSystem) {
      status_ = Status::unsupported;
    } else {
      status_ = Status::failed;
      log_(std::string(texts::logDetectorFailed) + failure.what());
    }
  } catch (const std::exception& error) {
    status_ = Status::failed;
    log_(std::string(texts::logDetectorFailed) + error.what());
  }
  return detector_;
}

// Reports not_loaded until get has run once.
std::string DetectorModel::Holder::statusWord() {
  std::lock_guard lock(mutex_);
  return loaded_ ? rawValue(status_) : "not_loaded";
}

// Built on the first call and shared by every caller afterwards; log lines go to standard output.
DetectorModel::Holder& DetectorModel::shared() {
  static Holder holder(
      [] { return Locations::ofProcess(); },
      [](const fs::path& model) {
        return std::make_shared<image::UIDetector>(model, image::UIDetector::defaultImageSize,
                                                   image::UIDetector::defaultConfidenceThreshold);
      },
      [](const std::string& line) { std::cout << line << std::endl; });
  return holder;
}

// The window's part of the display is used only if it is at least 20 by 20. Pixels are floored
// offsets from the display origin: display at (100, 0) and window at (150.5, 40.7) sized 800×600
// give pixels (50, 40, 800, 600) and global (150, 40, 800, 600).
ImageCandidates::Region ImageCandidates::region(const std::optional<desktop::Rect>& window,
                                                const desktop::Rect& d) {
  desktop::Rect r = d;
  if (window) {
    desktop::Rect i = window->intersection(d);
    if (!i.isNull() && !i.isEmpty() && i.width >= 20 && i.height >= 20) r = i;
  }
  desktop::Rect pixels{std::floor(r.minX() - d.minX()), std::floor(r.minY() - d.minY()), std::floor(r.absWidth()),
                       std::floor(r.absHeight())};
  desktop::Rect global{d.minX() + pixels.x, d.minY() + pixels.y, pixels.width, pixels.height};
  return {pixels, global};
}

std::vector<UICandidate> ImageCandidates::candidates(const std::vector<image::ImageElement>& elements,
                                                     const desktop::Rect& g) {
  std::vector<UICandidate> out;
  for (const auto& element : elements) {
    UICandidate c;
    c.source = UICandidate::Source::ocr;
    c.role = std::string(image::rawValue(element.kind));
    c.label = text::graphemePrefix(element.label, 120);
    // Boxes are read as fractions of the region: x 0.5 in a region at x 150 and 800 wide gives
    // 550. Labels keep at most 120 graphemes.
    c.globalFrame = {g.minX() + element.box.x * g.width, g.minY() + element.box.y * g.height,
                     element.box.width * g.width, element.box.height * g.height};
    c.actions = {"click", "double_click"};
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace tarrow::deskwarden
