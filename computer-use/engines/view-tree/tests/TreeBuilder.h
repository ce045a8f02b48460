// Builds small fixtures in code for the walk tests.
#pragma once

#include "tarrow/viewtree/FixtureTreeSource.h"
#include "tarrow/viewtree/ViewTreeCollector.h"

namespace tarrow::viewtree::testing {

// Node ids equal their index in fixture.nodes, handed out as 0, 1, 2 in order of add; tests use
// the first node, id 0, as the window.
class TreeBuilder {
 public:
  using Node = ViewTreeFixture::Node;

  // Adds a node and returns it for further settings; ids are handed out in order.
  Node& add(const std::string& role, std::optional<std::vector<double>> frame = std::vector<double>{0, 0, 50, 20},
            const std::string& title = "") {
    Node n;
    n.id = static_cast<std::int64_t>(fixture.nodes.size());
    n.role = role;
    n.frame = std::move(frame);
    if (!title.empty()) n.title = title;
    fixture.nodes.push_back(std::move(n));
    // The reference points into the vector and stays valid only until the next add, which may
    // reallocate it.
    return fixture.nodes.back();
  }
  // Indexes without a bounds check, so the id must be one add already returned.
  Node& node(std::int64_t id) { return fixture.nodes[static_cast<std::size_t>(id)]; }
  // Creates the child list on the first link, so a node never linked to has no list at all; ids
  // are not checked, which lets tests link to a node that does not exist.
  void link(std::int64_t parent, std::int64_t child) {
    auto& c = node(parent).children;
    if (!c) c.emplace();
    c->push_back(child);
  }
  Node& child(std::int64_t parent, const std::string& role,
              std::optional<std::vector<double>> frame = std::vector<double>{0, 0, 50, 20}, const std::string& title = "") {
    std::int64_t id = add(role, std::move(frame), title).id;
    link(parent, id);
    return node(id);
  }

  // Without an injected clock the walk sees a clock that always returns 0.0.
  ViewTreeObservation collect(const ViewTreeBudget& budget = {}, bool tree = false,
                              desktop::Rect display = {0, 0, 1000, 1000}, std::function<double()> clock = {}) {
    FixtureTreeSource source(fixture);
    if (!clock) clock = [] { return 0.0; };
    return ViewTreeCollector::collect(source, display, tree, budget, clock);
  }

  ViewTreeFixture fixture;
};

// Gives "role:label" for each element in observation order, for compact expectations.
inline std::vector<std::string> labels(const ViewTreeObservation& o) {
  std::vector<std::string> out;
  for (const auto& e : o.elements) out.push_back(e.role + ":" + e.label);
  return out;
}

}  // namespace tarrow::viewtree::testing
