/*
 * Turns accessibility elements and OCR results into numbered on-screen candidates, and keeps the
 * latest snapshot of them for each display so a later request can name an element by snapshot id
 * and number. CandidateRules::merge keeps every accessibility candidate, adds OCR candidates whose
 * centre lies outside all accessibility frames, then number() sorts them into reading order and
 * assigns ids. SnapshotStore::add gives each snapshot an increasing "s-N" id and replaces the
 * display's previous one. lookup tells apart stale, unknown and out-of-range references.
 */
#include "tarrow/deskwarden/SnapshotStore.h"

#include <algorithm>
#include <cmath>

#include "tarrow/text/SignedInteger.h"

namespace tarrow::deskwarden {

// Copies the element field by field and marks its source as accessibility; the id is not set here,
// because number() assigns it.
UICandidate UICandidate::fromViewTree(const viewtree::ViewTreeElement& element) {
  UICandidate c;
  c.source = Source::accessibility;
  c.role = element.role;
  c.label = element.label;
  c.value = element.value;
  c.globalFrame = element.frame;
  c.actions = element.actions;
  c.focused = element.focused;
  c.axElement = element.axElement;
  c.axFrame = element.axFrame;
  c.shortcut = element.shortcut;
  c.checked = element.checked;
  return c;
}

namespace {

// Builds a Lookup that carries only its kind, for lookup's failure results.
SnapshotStore::Lookup outcome(SnapshotStore::Lookup::Kind kind) {
  SnapshotStore::Lookup lookup;
  lookup.kind = kind;
  return lookup;
}

}  // namespace

const char* rawValue(UICandidate::Source source) { return source == UICandidate::Source::ocr ? "ocr" : "ax"; }

namespace {

// Groups candidates into 8-point bands by vertical centre, truncating toward zero: midY 15.9 gives
// row 1 and midY 16 gives row 2, while midY -7 gives row 0, the same as midY 7.
std::int64_t row(const UICandidate& c) { return static_cast<std::int64_t>(std::trunc(c.globalFrame.midY() / 8)); }

// Inside, or on the minimum-x or minimum-y edge; empty frames hold nothing.
bool holds(const desktop::Rect& frame, desktop::Point p) {
  if (frame.isEmpty()) return false;
  // The test is half-open, so a point on an edge shared by two abutting frames belongs to only one
  // of them.
  return p.x >= frame.minX() && p.x < frame.maxX() && p.y >= frame.minY() && p.y < frame.maxY();
}

}  // namespace

std::vector<UICandidate> CandidateRules::number(std::vector<UICandidate> candidates) {
  // Because the sort is stable, candidates with the same row and minX keep their incoming order,
  // so merge's accessibility entries stay ahead of OCR ones.
  std::stable_sort(candidates.begin(), candidates.end(), [](const UICandidate& a, const UICandidate& b) {
    auto ra = row(a), rb = row(b);
    if (ra != rb) return ra < rb;
    return a.globalFrame.minX() < b.globalFrame.minX();
  });
  // Ids start at 1 and are reassigned on every call, which replaces any earlier ids.
  std::int64_t id = 1;
  for (auto& c : candidates) c.id = id++;
  return candidates;
}

std::vector<UICandidate> CandidateRules::merge(const std::vector<UICandidate>& accessibility,
                                               const std::vector<UICandidate>& ocr) {
  std::vector<UICandidate> all = accessibility;
  for (const auto& candidate : ocr) {
    // Only the OCR box's centre is tested: accessibility x 0..100 and OCR x 90..130 gives centre
    // 110, so the OCR box is kept despite the overlap.
    desktop::Point centre{candidate.globalFrame.midX(), candidate.globalFrame.midY()};
    bool covered = std::any_of(accessibility.begin(), accessibility.end(),
                               [&](const UICandidate& a) { return holds(a.globalFrame, centre); });
    if (!covered) all.push_back(candidate);
  }
  return number(std::move(all));
}

SnapshotStore::Snapshot SnapshotStore::add(std::uint32_t displayID, desktop::Rect displayBounds,
                                           std::vector<UICandidate> candidates) {
  // The counter rises before use, so the first snapshot is "s-1" and every number from 1 to
  // counter_ has been issued.
  ++counter_;
  Snapshot snapshot{"s-" + std::to_string(counter_), displayID, displayBounds, std::move(candidates)};
  latest_[displayID] = snapshot;
  return snapshot;
}

SnapshotStore::Lookup SnapshotStore::lookup(const std::optional<std::string>& snapshot, std::int64_t element,
                                            std::uint32_t display) const {
  const Snapshot* chosen = nullptr;
  // Without an id, the display's latest snapshot is used; with an id, the display argument is
  // ignored and the latest snapshot of every display is searched.
  if (!snapshot) {
    auto it = latest_.find(display);
    if (it == latest_.end()) return outcome(Lookup::Kind::noSnapshot);
    chosen = &it->second;
  } else {
    for (const auto& [id, s] : latest_) {
      if (s.id == *snapshot) chosen = &s;
    }
    if (!chosen) {
      // With counter_ 5, "s-3" that is no longer among the latest snapshots is stale, while "s-9",
      // "s-0" or "x-3" is unknown.
      if (snapshot->rfind("s-", 0) == 0) {
        auto n = text::parseSignedInteger(std::string_view(*snapshot).substr(2));
        if (n && *n >= 1 && *n <= counter_) return outcome(Lookup::Kind::stale);
      }
      return outcome(Lookup::Kind::unknownSnapshot);
    }
  }
  for (const auto& candidate : chosen->candidates) {
    if (candidate.id == element) return {Lookup::Kind::found, candidate, *chosen, 0};
  }
  // A miss reports how many candidates the snapshot holds.
  return {Lookup::Kind::outOfRange, std::nullopt, std::nullopt, chosen->candidates.size()};
}

// A missing target counts as moved; otherwise an origin or absolute-size drift above 2 counts, so
// a drift of 2 does not and 2.5 does.
bool SnapshotStore::hasMoved(const desktop::Rect& from, const std::optional<desktop::Rect>& to) {
  if (!to) return true;
  return std::fabs(from.minX() - to->minX()) > 2 || std::fabs(from.minY() - to->minY()) > 2 ||
         std::fabs(from.absWidth() - to->absWidth()) > 2 || std::fabs(from.absHeight() - to->absHeight()) > 2;
}

}  // namespace tarrow::deskwarden
