// What cut a view-tree walk short. Value type; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace tarrow::viewtree {

struct ViewTreeTruncation {
  bool deadline = false;
  bool maxElements = false;
  bool maxNodes = false;
  bool maxDepth = false;
  bool maxChildrenPerNode = false;
  bool incompleteRead = false;

  // The reason words of the flags that are set, in field order.
  std::vector<std::string> reasons() const {
    std::vector<std::string> out;
    if (deadline) out.emplace_back("deadline");
    if (maxElements) out.emplace_back("max_elements");
    if (maxNodes) out.emplace_back("max_nodes");
    if (maxDepth) out.emplace_back("max_depth");
    if (maxChildrenPerNode) out.emplace_back("max_children_per_node");
    if (incompleteRead) out.emplace_back("incomplete_read");
    return out;
  }

  // A budget limit stopped the walk; a partial read alone does not count.
  bool limitReached() const { return deadline || maxElements || maxNodes || maxDepth || maxChildrenPerNode; }

  friend bool operator==(const ViewTreeTruncation&, const ViewTreeTruncation&) = default;
};

}  // namespace tarrow::viewtree
