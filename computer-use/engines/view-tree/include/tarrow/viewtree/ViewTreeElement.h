// One actionable element found in an application's accessibility tree.
// Value type; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tarrow/desktop/Accessibility.h"
#include "tarrow/desktop/Geometry.h"

namespace tarrow::viewtree {

struct ViewTreeElement {
  std::string role;                  // "item" for a list item, else the simplified role word
  std::string label;                 // at most 120 characters, possibly empty
  std::optional<std::string> value;  // text fields, text areas, combo boxes, pop-up buttons; never secure fields
  desktop::Rect frame;               // visible part, clipped to the display and clipping ancestors
  std::vector<std::string> actions;  // "click", then "double_click" and/or "set_text"
  bool focused = false;
  std::optional<desktop::AccessibilityElement> axElement;  // none when replayed from a fixture
  std::optional<desktop::Rect> axFrame;                    // whole frame as reported, unclipped
  std::optional<std::string> shortcut;                     // menu items, e.g. "cmd+q"
  bool inMenuBar = false;
  std::optional<bool> checked;  // check boxes and radio buttons reporting 0 or 1

  friend bool operator==(const ViewTreeElement&, const ViewTreeElement&) = default;
};

}  // namespace tarrow::viewtree
