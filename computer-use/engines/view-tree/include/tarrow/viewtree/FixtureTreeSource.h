// The tree source that answers from a recorded fixture instead of a live
// application. Immutable after creation; one replay uses it on one thread.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "tarrow/viewtree/AXTreeSource.h"
#include "tarrow/viewtree/ViewTreeFixture.h"

namespace tarrow::viewtree {

class FixtureTreeSource {
 public:
  using Node = std::int64_t;
  using Identity = std::int64_t;

  explicit FixtureTreeSource(ViewTreeFixture fixture);

  const ViewTreeFixture& fixture() const { return fixture_; }

  std::optional<Node> windowRoot() { return fixture_.window; }
  std::vector<Node> panelRoots() { return fixture_.panels.value_or(std::vector<Node>{}); }
  std::optional<Node> menuBarRoot() { return fixture_.menuBar; }
  std::optional<AXRead<Node>> read(const Node& id);
  std::int64_t readError(const Node& id);
  Identity identity(const Node& id) const { return id; }
  std::optional<std::string> shortcut(const Node& id);
  bool hasPressAction(const Node& id);
  bool isValueSettable(const Node& id);
  std::optional<desktop::AccessibilityElement> element(const Node&) const { return std::nullopt; }

 private:
  const ViewTreeFixture::Node* find(Node id) const;

  ViewTreeFixture fixture_;
  std::unordered_map<std::int64_t, std::size_t> byID_;  // index into fixture_.nodes
};

}  // namespace tarrow::viewtree
