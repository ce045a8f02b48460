// The budgeted breadth-first walk of one application's accessibility tree,
// written once against `AXTreeSource` and run over the live application and
// over recorded fixtures alike, plus the label resolution that reads
// descendants through the same source.
//
// Stateless: every call starts afresh. Runs on the caller's thread; each read
// blocks for as long as the source lets it.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <unordered_set>

#include "tarrow/text/Graphemes.h"
#include "tarrow/viewtree/AXTreeSource.h"
#include "tarrow/viewtree/ViewTreeBudget.h"
#include "tarrow/viewtree/ViewTreeObservation.h"
#include "tarrow/viewtree/ViewTreeRules.h"

namespace tarrow::viewtree {

struct ViewTreeCollector {
  ViewTreeCollector() = delete;

  static const RoleSet& clippingRoles() {
    static const RoleSet set{"AXWindow", "AXScrollArea", "AXSheet"};
    return set;
  }
  static const RoleSet& visibleChildrenRoles() {
    static const RoleSet set{"AXTable", "AXOutline", "AXList"};
    return set;
  }
  static const RoleSet& skippedSubtreeRoles() {
    static const RoleSet set{"AXColumn"};
    return set;
  }

  // The debug tree never grows beyond this many entries; the walk goes on.
  static constexpr std::size_t kMaxTreeEntries = 2000;
  // Descendant-text reads per candidate.
  static constexpr int kMaxDescendantReads = 16;

  // `within` is both the starting clip of every root and, through its area, the display size given
  // to noise pruning; `now` supplies seconds, and the time budget counts from after the roots are
  // found.
  template <AXTreeSource Source>
  static ViewTreeObservation collect(Source& source, desktop::Rect within, bool collectTree,
                                     const ViewTreeBudget& budget, const std::function<double()>& now);

  // Own label first; then text from descendants for rows, cells, list items and the roles that
  // take their label from descendants; then a subrole label; then the cleaned identifier; else
  // empty.
  template <AXTreeSource Source>
  static std::string resolveLabel(const AXNodeValues& values, bool isListItem, Source& source,
                                  const std::vector<typename Source::Node>& children);

  // Breadth-first from `nodes`, collecting at most `limit` texts joined with a middle dot, within
  // kMaxDescendantReads reads and kMaxLabelLength graphemes.
  template <AXTreeSource Source>
  static std::string descendantText(Source& source, const std::vector<typename Source::Node>& nodes, int limit);

  // Debug-tree frame: [minX, minY, width, height] truncated toward zero; an
  // empty list when there is no frame or a component is not a finite number
  // that fits a 64-bit integer.
  static nlohmann::json debugFrame(const std::optional<desktop::Rect>& frame);
};

// ---------------------------------------------------------------------------

template <AXTreeSource Source>
std::string ViewTreeCollector::descendantText(Source& source, const std::vector<typename Source::Node>& nodes,
                                              int limit) {
  // Starting nodes are depth 1; only nodes at depth 2 or less queue their children, so reads reach
  // depth 3 at most.
  std::deque<std::pair<typename Source::Node, int>> queue;
  for (const auto& n : nodes) queue.emplace_back(n, 1);
  std::vector<std::string> texts;
  int reads = 0;
  // Each popped node counts as a read even when the read fails, so 16 failures end the search as
  // surely as 16 successes; with limit 1 the first usable text ends it.
  while (!queue.empty() && reads < kMaxDescendantReads && static_cast<int>(texts.size()) < limit) {
    auto [node, depth] = std::move(queue.front());
    queue.pop_front();
    ++reads;
    auto read = source.read(node);
    if (!read) continue;
    const AXNodeValues& v = read->values;
    if (ViewTreeRules::textualRoles().contains(v.role)) {
      // A password field's text must not leave through the label of the row
      // or button around it, as it never leaves as the field's own value.
      const std::optional<std::string> none;
      const bool secure = v.subrole == "AXSecureTextField";
      // Value, then title, then description; the first usable one is the node's only text.
      // Pointing at `none` keeps that order for secure fields while skipping their value.
      for (const auto* candidate : {secure ? &none : &v.value, &v.title, &v.description}) {
        if (auto text = ViewTreeRules::usableText(*candidate)) {
          texts.push_back(std::move(*text));
          break;
        }
      }
    }
    if (depth <= 2) {
      for (const auto& child : read->children) queue.emplace_back(child, depth + 1);
    }
  }
  std::string joined;
  for (const auto& t : texts) {
    // E.g. texts "Name" and "Size" give "Name · Size"; the cut to kMaxLabelLength is applied after
    // joining, so a late text may be cut short.
    if (!joined.empty()) joined += " \u00B7 ";
    joined += t;
  }
  return text::graphemePrefix(joined, kMaxLabelLength);
}

template <AXTreeSource Source>
std::string ViewTreeCollector::resolveLabel(const AXNodeValues& values, bool isListItem, Source& source,
                                            const std::vector<typename Source::Node>& children) {
  std::string own = ViewTreeRules::label(values);
  if (!own.empty()) return own;
  int limit = 0;
  // Rows, cells and list items may take up to six descendant texts; roles in
  // labelFromDescendantRoles take one; any other role reads no descendants at all.
  if (values.role == "AXRow" || values.role == "AXCell" || isListItem) limit = 6;
  else if (ViewTreeRules::labelFromDescendantRoles().contains(values.role)) limit = 1;
  if (limit > 0) {
    std::string text = descendantText(source, children, limit);
    if (!text.empty()) return text;
  }
  if (values.subrole) {
    auto it = ViewTreeRules::subroleLabels().find(*values.subrole);
    if (it != ViewTreeRules::subroleLabels().end()) return it->second;
  }
  return ViewTreeRules::cleanedIdentifier(values.identifier).value_or(std::string());
}

inline nlohmann::json ViewTreeCollector::debugFrame(const std::optional<desktop::Rect>& frame) {
  if (!frame || frame->isNull()) return nlohmann::json::array();
  desktop::Rect s = frame->standardized();
  nlohmann::json out = nlohmann::json::array();
  for (double component : {s.x, s.y, s.width, s.height}) {
    double t = std::trunc(component);
    // The ±9.2e18 bounds lie inside the 64-bit range, so the cast below cannot overflow; one bad
    // component empties the whole frame rather than leaving a partial list.
    if (!std::isfinite(t) || t < -9.2e18 || t > 9.2e18) return nlohmann::json::array();
    out.push_back(static_cast<std::int64_t>(t));
  }
  return out;
}

// Roots are queued window, panels, menu bar, each only once by identity; the vector is walked by
// index as a first-in-first-out queue, so nodes are read breadth-first and children append behind
// their whole level.
template <AXTreeSource Source>
ViewTreeObservation ViewTreeCollector::collect(Source& source, desktop::Rect within, bool collectTree,
                                               const ViewTreeBudget& budget, const std::function<double()>& now) {
  using Node = typename Source::Node;
  using desktop::Rect;
  // Everything a node inherits from its parent: the clip narrowed by clipping ancestors, whether a
  // row or list item lies above it, whether it hangs under the menu bar, the parent's role and its
  // depth.
  struct Pending {
    Node node;
    Rect clip;
    bool insideRow;
    bool inMenuBar;
    std::string parentRole;
    int depth;
  };

  std::vector<Pending> queue;
  // Holds the identity of everything ever queued, so a node reached through two parents, or both
  // as a root and a child, is walked only once.
  std::unordered_set<typename Source::Identity> seen;
  std::vector<ViewTreeElement> elements;
  ViewTreeObservation result;
  auto& truncation = result.truncation;
  auto& tree = result.tree;
  int visited = 0;

  if (auto window = source.windowRoot()) {
    if (seen.insert(source.identity(*window)).second) {
      queue.push_back({*window, within, false, false, "", 0});
      // This read only fetches the window frame; it comes before the deadline is set, and the
      // window is read again when the walk reaches it.
      if (auto read = source.read(*window)) result.windowFrame = read->values.frame;
    }
  }
  for (const auto& panel : source.panelRoots()) {
    if (seen.insert(source.identity(panel)).second) queue.push_back({panel, within, false, false, "", 0});
  }
  if (auto menuBar = source.menuBarRoot()) {
    if (seen.insert(source.identity(*menuBar)).second) queue.push_back({*menuBar, within, false, true, "", 0});
  }
  const double deadline = now() + budget.time;

  for (std::size_t index = 0; index < queue.size(); ++index) {
    // Limits are checked before each read, and hitting one ends the whole walk; the flag records
    // which limit stopped it.
    if (visited >= budget.maxNodes) {
      truncation.maxNodes = true;
      break;
    }
    if (static_cast<std::int64_t>(elements.size()) >= budget.maxElements) {
      truncation.maxElements = true;
      break;
    }
    if (deadline < now()) {
      truncation.deadline = true;
      break;
    }
    // A copy: appending children may move the queue's storage.
    Pending p = queue[index];
    // Too-deep nodes are skipped without a read and do not count as visited; the walk goes on with
    // the rest of the queue.
    if (p.depth > budget.maxDepth) {
      truncation.maxDepth = true;
      continue;
    }
    auto read = source.read(p.node);
    ++visited;
    // A failed read counts as visited and queues no children; the debug tree records it with role
    // "?" and the source's error code.
    if (!read) {
      if (collectTree && tree.size() < kMaxTreeEntries) {
        tree.push_back({{"depth", p.depth}, {"role", "?"}, {"error", static_cast<std::int64_t>(source.readError(p.node))}});
      }
      continue;
    }
    const AXNodeValues& v = read->values;
    if (read->incomplete) truncation.incompleteRead = true;
    // Every successful read is counted by role, including menus and clipped nodes dropped just
    // below.
    result.roleCounts[v.role] += 1;

    // A menu with no frame or under 1 point wide is dropped together with its whole subtree.
    if (v.role == "AXMenu" && (!v.frame || v.frame->absWidth() < 1)) continue;

    Rect clip = p.clip;
    // Windows, scroll areas and sheets narrow the clip for themselves and their descendants; when
    // nothing of width 1 or more is left, the subtree is not walked.
    if (v.frame && clippingRoles().contains(v.role)) {
      Rect narrowed = clip.intersection(*v.frame);
      if (narrowed.isNull() || narrowed.absWidth() < 1) continue;
      clip = narrowed;
    }
    Rect visibleRect = v.frame ? v.frame->intersection(clip) : Rect::null();
    // E.g. a clipped frame of 100 by 3 points is not visible, so it is no candidate, but its
    // children are still queued.
    bool visible = !visibleRect.isNull() && visibleRect.absWidth() >= 4 && visibleRect.absHeight() >= 4;
    // Only an explicit false disables; a node that does not report enabled counts as enabled.
    bool enabled = !(v.enabled.has_value() && !*v.enabled);

    std::size_t before = elements.size();
    if (visible && enabled) {
      bool candidate = false, listItem = false;
      // Inside a row only insideRowRoles qualify; direct children of an AXList in listItemRoles
      // become items; otherwise clickRoles qualify, and hasPressAction is asked only for
      // pressProbeRoles.
      if (p.insideRow) {
        candidate = ViewTreeRules::insideRowRoles().contains(v.role);
      } else if (p.parentRole == "AXList" && ViewTreeRules::listItemRoles().contains(v.role)) {
        candidate = listItem = true;
      } else {
        candidate = ViewTreeRules::clickRoles().contains(v.role) ||
                    (ViewTreeRules::pressProbeRoles().contains(v.role) && source.hasPressAction(p.node));
      }
      if (candidate) {
        ViewTreeElement e;
        e.role = listItem ? "item" : ViewTreeRules::simplifiedRole(v.role, v.subrole);
        e.label = resolveLabel(v, listItem, source, read->children);
        // Values are kept only for valueRoles and never for secure text fields, cut to
        // kMaxLabelLength graphemes.
        if (ViewTreeRules::valueRoles().contains(v.role) && v.subrole != "AXSecureTextField" && v.value) {
          e.value = text::graphemePrefix(*v.value, kMaxLabelLength);
        }
        e.frame = visibleRect;
        if (listItem) {
          e.actions = {"click", "double_click"};
        } else {
          bool settable = ViewTreeRules::textRoles().contains(v.role) && source.isValueSettable(p.node);
          e.actions = ViewTreeRules::actions(v.role, settable);
        }
        e.focused = v.focused.value_or(false);
        e.axElement = source.element(p.node);
        e.axFrame = v.frame;
        if (v.role == "AXMenuItem") e.shortcut = source.shortcut(p.node);
        e.inMenuBar = p.inMenuBar;
        // Only a number of exactly 0 or 1 sets `checked`; any other value leaves it absent.
        if (ViewTreeRules::toggleRoles().contains(v.role) && v.number) {
          if (*v.number == 0) e.checked = false;
          else if (*v.number == 1) e.checked = true;
        }
        elements.push_back(std::move(e));
      }
    }

    if (!skippedSubtreeRoles().contains(v.role)) {
      // Once a row or list item is passed, every descendant stays inside it.
      bool childrenInsideRow = p.insideRow || v.role == "AXRow" ||
                               (p.parentRole == "AXList" && ViewTreeRules::listItemRoles().contains(v.role));
      const std::vector<Node>& children =
          visibleChildrenRoles().contains(v.role) && !read->visibleChildren.empty() ? read->visibleChildren
                                                                                   : read->children;
      std::size_t count = children.size();
      // A negative per-node limit walks no children; excess children beyond the limit are dropped,
      // not deferred.
      std::size_t limit = budget.maxChildrenPerNode < 0 ? 0 : static_cast<std::size_t>(budget.maxChildrenPerNode);
      if (count > limit) {
        count = limit;
        truncation.maxChildrenPerNode = true;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (seen.insert(source.identity(children[i])).second) {
          queue.push_back({children[i], clip, childrenInsideRow, p.inMenuBar, v.role, p.depth + 1});
        }
      }
    }

    // The debug tree stops growing at kMaxTreeEntries while the walk itself continues.
    if (collectTree && tree.size() < kMaxTreeEntries) {
      tree.push_back({{"depth", p.depth},
                      {"role", v.role},
                      {"subrole", v.subrole.value_or("")},
                      {"title", v.title.value_or("")},
                      {"description", v.description.value_or("")},
                      {"frame", debugFrame(v.frame)},
                      {"enabled", enabled},
                      {"visible", visible},
                      {"candidate", elements.size() > before},
                      {"incomplete", read->incomplete}});
    }
  }

  double displayArea = within.absWidth() * within.absHeight();
  result.elements = ViewTreeRules::pruneNoise(elements, displayArea);
  result.windowElementCount = 0;
  // Counts elements outside the menu bar, after noise pruning has removed some.
  for (const auto& e : result.elements) result.windowElementCount += e.inMenuBar ? 0 : 1;
  result.visited = visited;
  if (!collectTree) tree.clear();
  return result;
}

}  // namespace tarrow::viewtree
