// The result of one view-tree walk. Value type; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarrow/viewtree/ViewTreeElement.h"
#include "tarrow/viewtree/ViewTreeTruncation.h"

namespace tarrow::viewtree {

struct ViewTreeObservation {
  std::vector<ViewTreeElement> elements;     // walk order, after the noise pass
  int windowElementCount = 0;                // elements not in the menu bar
  int visited = 0;                           // nodes whose read was attempted
  ViewTreeTruncation truncation;
  std::optional<std::string> appName;
  std::optional<desktop::Rect> windowFrame;  // frame of the walked window, read at the start
  std::map<std::string, int> roleCounts;     // successfully read nodes per AX role
  std::vector<nlohmann::json> tree;          // debug tree; empty unless asked for

  bool truncated() const { return truncation.limitReached(); }
};

}  // namespace tarrow::viewtree
