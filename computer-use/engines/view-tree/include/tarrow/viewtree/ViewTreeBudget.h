// How much of an application's accessibility tree one observation may read.
// Value type; thread-safe.
#pragma once

namespace tarrow::viewtree {

struct ViewTreeBudget {
  double time = 0.3;             // seconds, from the end of root discovery
  int maxElements = 400;         // stop before the next node once this many elements were found
  int maxNodes = 4000;           // stop before the next node once this many nodes were read
  int maxDepth = 64;             // roots are depth 0; deeper nodes are not read
  int maxChildrenPerNode = 500;  // only this many children of one node are walked

  ViewTreeBudget() = default;
  explicit ViewTreeBudget(double time) : time(time) {}

  friend bool operator==(const ViewTreeBudget&, const ViewTreeBudget&) = default;
};

}  // namespace tarrow::viewtree
