/*
 * Copies a running application's accessibility tree into a ViewTreeFixture. record reads the
 * window root, each panel root and then the menu bar, each breadth-first through LiveAXSource
 * under its own time budget. All roots share one id counter, one visited set and one node cap. Ids
 * are given out when a node is queued, so a children list can name ids that the cap or deadline
 * later cut off and that never appear in nodes. The collector's skip and visible-children rules
 * are applied while recording, so the subtrees they exclude are not recorded.
 */
#include "tarrow/viewtree/ViewTreeFixtureRecorder.h"

#include <deque>
#include <unordered_set>

#include "tarrow/text/Graphemes.h"
#include "tarrow/viewtree/LiveAXSource.h"
#include "tarrow/viewtree/ViewTreeCollector.h"
#include "tarrow/viewtree/ViewTreeEngine.h"

namespace tarrow::viewtree {

namespace {

struct Recording {
  LiveAXSource& source;
  std::vector<ViewTreeFixture::Node> nodes;
  std::int64_t nextID = 0;
  // The identity of every element queued so far, across all roots, so an element reachable twice
  // is recorded once.
  std::unordered_set<AXElementKey> visited;
  std::size_t maxNodes;
  // This is held by reference; record keeps the function it refers to alive for the whole
  // recording.
  const std::function<double()>& now;

  std::int64_t record(const LiveAXSource::Node& root, double budget) {
    // The root id is taken even if the loop never runs, e.g. when maxNodes is already reached, so
    // the fixture can name a root that is missing from nodes.
    std::int64_t rootID = nextID++;
    visited.insert(source.identity(root));
    std::deque<std::pair<std::int64_t, LiveAXSource::Node>> queue{{rootID, root}};
    const double start = now();
    // Example: with budget 10 and start 100.0, no node is taken off the queue once now() reaches
    // 110.0; the nodes still queued are dropped.
    while (!queue.empty() && nodes.size() < maxNodes && now() < start + budget) {
      auto [id, element] = std::move(queue.front());
      queue.pop_front();
      auto read = source.read(element);
      ViewTreeFixture::Node node;
      node.id = id;
      if (!read) {
        // A failed read keeps only the id and the error code.
        node.error = source.readError(element);
        nodes.push_back(std::move(node));
        continue;
      }
      const AXNodeValues& v = read->values;
      const std::vector<LiveAXSource::Node>* walk = &read->children;
      static const std::vector<LiveAXSource::Node> none;
      // A menu less than one point wide, or any role in skippedSubtreeRoles, is recorded without
      // children. Roles in visibleChildrenRoles walk only their visible children when that list is
      // not empty.
      if ((v.role == "AXMenu" && (!v.frame || v.frame->absWidth() < 1)) ||
          ViewTreeCollector::skippedSubtreeRoles().contains(v.role)) {
        walk = &none;
      } else if (ViewTreeCollector::visibleChildrenRoles().contains(v.role) && !read->visibleChildren.empty()) {
        walk = &read->visibleChildren;
      }
      std::vector<std::int64_t> children;
      // Children past kMaxChildren (500) are neither queued nor listed.
      for (std::size_t i = 0; i < walk->size() && i < ViewTreeFixtureRecorder::kMaxChildren; ++i) {
        const auto& child = (*walk)[i];
        // A child that was already seen is left out of this node's children list as well as the
        // queue.
        if (!visited.insert(source.identity(child)).second) continue;
        std::int64_t childID = nextID++;
        queue.emplace_back(childID, child);
        children.push_back(childID);
      }

      node.role = v.role;
      node.subrole = v.subrole;
      node.title = v.title;
      node.description = v.description;
      // Values of secure text fields are never recorded; other values are cut to kMaxValueLength
      // (200) grapheme clusters.
      if (v.value && v.subrole != "AXSecureTextField") {
        node.value = text::graphemePrefix(*v.value, ViewTreeFixtureRecorder::kMaxValueLength);
      }
      node.placeholder = v.placeholder;
      node.help = v.help;
      if (v.frame) {
        desktop::Rect s = v.frame->standardized();
        node.frame = std::vector<double>{s.x, s.y, s.width, s.height};
      }
      node.enabled = v.enabled;
      node.focused = v.focused;
      // press and settable are probed only for roles in pressProbeRoles and textRoles, which saves
      // an extra call on other nodes.
      if (ViewTreeRules::pressProbeRoles().contains(v.role)) node.press = source.hasPressAction(element);
      if (ViewTreeRules::textRoles().contains(v.role)) node.settable = source.isValueSettable(element);
      if (!children.empty()) node.children = std::move(children);
      if (read->incomplete) node.incomplete = true;
      node.axLabel = v.axLabel;
      node.identifier = v.identifier;
      if (v.role == "AXMenuItem") node.shortcut = source.shortcut(element);
      node.number = v.number;
      nodes.push_back(std::move(node));
    }
    return rootID;
  }
};

}  // namespace

ViewTreeFixture ViewTreeFixtureRecorder::record(desktop::Accessibility& accessibility, std::int32_t pid,
                                                const std::optional<std::string>& appName,
                                                const std::optional<std::string>& bundleID, desktop::Rect display,
                                                int maxNodes, double windowBudget, double menuBarBudget,
                                                const std::function<double()>& now) {
  LiveAXSource source(accessibility, pid, bundleID);
  // An empty now falls back to systemUptime.
  std::function<double()> clock = now ? now : std::function<double()>(systemUptime);
  // A negative maxNodes is treated as 0, which records no nodes but still gives out root ids.
  Recording rec{source, {}, 0, {}, static_cast<std::size_t>(std::max(0, maxNodes)), clock};

  ViewTreeFixture fixture;
  // Order matters: the window claims elements first, so an element reachable from both the window
  // and a panel is recorded under the window.
  if (auto window = source.windowRoot()) fixture.window = rec.record(*window, windowBudget);
  auto panels = source.panelRoots();
  if (!panels.empty()) {
    fixture.panels.emplace();
    for (const auto& panel : panels) fixture.panels->push_back(rec.record(panel, windowBudget));
  }
  if (auto menuBar = source.menuBarRoot()) fixture.menuBar = rec.record(*menuBar, menuBarBudget);
  // The display rect is stored standardized, as node frames are.
  desktop::Rect d = display.standardized();
  fixture.display = {d.x, d.y, d.width, d.height};
  fixture.app = appName;
  fixture.nodes = std::move(rec.nodes);
  return fixture;
}

}  // namespace tarrow::viewtree
