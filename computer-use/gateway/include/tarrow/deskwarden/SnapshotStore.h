// Element candidates (from the accessibility tree or recognised on the
// screenshot), the rules that merge and number them in reading order, and the
// store of the one current numbered list per display against which later
// actions resolve element numbers. Values; the store is touched only inside
// the controller's turn.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarrow/desktop/Accessibility.h"
#include "tarrow/desktop/Geometry.h"
#include "tarrow/viewtree/ViewTreeElement.h"

namespace tarrow::deskwarden {

struct UICandidate {
  enum class Source { accessibility, ocr };

  std::int64_t id = 0;
  Source source = Source::accessibility;
  std::string role;
  std::string label;
  std::optional<std::string> value;
  desktop::Rect globalFrame;
  std::vector<std::string> actions;
  bool focused = false;
  std::optional<desktop::AccessibilityElement> axElement;
  std::optional<desktop::Rect> axFrame;
  std::optional<std::string> shortcut;
  std::optional<bool> checked;

  static UICandidate fromViewTree(const viewtree::ViewTreeElement& element);
};

// "ax" or "ocr".
const char* rawValue(UICandidate::Source source);

struct CandidateRules {
  CandidateRules() = delete;
  // Reading order: bands 8 points high of the frames' vertical centres, left
  // to right within a band; ids 1...N.
  static std::vector<UICandidate> number(std::vector<UICandidate> candidates);
  // The accessibility candidates, then the recognised ones whose centre no
  // accessibility frame holds; numbered.
  static std::vector<UICandidate> merge(const std::vector<UICandidate>& accessibility,
                                        const std::vector<UICandidate>& ocr);
};

class SnapshotStore {
 public:
  struct Snapshot {
    std::string id;
    std::uint32_t displayID = 0;
    desktop::Rect displayBounds;
    std::vector<UICandidate> candidates;
  };

  struct Lookup {
    enum class Kind { found, outOfRange, stale, unknownSnapshot, noSnapshot };
    Kind kind = Kind::noSnapshot;
    std::optional<UICandidate> candidate;
    std::optional<Snapshot> snapshot;
    std::size_t count = 0;  // outOfRange
  };

  Snapshot add(std::uint32_t displayID, desktop::Rect displayBounds, std::vector<UICandidate> candidates);
  Lookup lookup(const std::optional<std::string>& snapshot, std::int64_t element, std::uint32_t display) const;
  // Moved when the current frame is unknown or any edge or size differs by
  // more than 2 points.
  static bool hasMoved(const desktop::Rect& from, const std::optional<desktop::Rect>& to);

  std::int64_t counter() const { return counter_; }

 private:
  std::map<std::uint32_t, Snapshot> latest_;
  std::int64_t counter_ = 0;
};

}  // namespace tarrow::deskwarden
