// The one abstraction through which the view-tree walk reads an interface:
// a live application or a recorded fixture. `AXRead` and `AXNodeValues` are
// the records every read produces.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarrow/desktop/Accessibility.h"
#include "tarrow/desktop/Geometry.h"

namespace tarrow::viewtree {

struct AXNodeValues {
  std::string role;  // "" when the application gives none
  std::optional<std::string> subrole;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> value;  // only when the value is text
  std::optional<std::string> placeholder;
  std::optional<std::string> help;
  std::optional<desktop::Rect> frame;  // global screen points, origin top-left of the main display
  std::optional<bool> enabled;
  std::optional<bool> focused;
  std::optional<std::string> axLabel;
  std::optional<std::string> identifier;
  std::optional<double> number;  // only when the value is a number

  friend bool operator==(const AXNodeValues&, const AXNodeValues&) = default;
};

template <class Node>
struct AXRead {
  AXNodeValues values;
  std::vector<Node> children;
  std::vector<Node> visibleChildren;
  bool incomplete = false;
};

// What the walk needs of a source. Reads never throw; a failed read is absent.
// Two nodes that stand for the same interface object have equal identities.
template <class S>
concept AXTreeSource = requires(S& s, const typename S::Node& n) {
  typename S::Node;
  typename S::Identity;
  { s.windowRoot() } -> std::same_as<std::optional<typename S::Node>>;
  { s.panelRoots() } -> std::same_as<std::vector<typename S::Node>>;
  { s.menuBarRoot() } -> std::same_as<std::optional<typename S::Node>>;
  { s.read(n) } -> std::same_as<std::optional<AXRead<typename S::Node>>>;
  { s.readError(n) } -> std::convertible_to<std::int64_t>;
  { s.identity(n) } -> std::same_as<typename S::Identity>;
  { std::hash<typename S::Identity>{}(s.identity(n)) } -> std::convertible_to<std::size_t>;
  { s.shortcut(n) } -> std::same_as<std::optional<std::string>>;
  { s.hasPressAction(n) } -> std::same_as<bool>;
  { s.isValueSettable(n) } -> std::same_as<bool>;
  { s.element(n) } -> std::same_as<std::optional<desktop::AccessibilityElement>>;
};

}  // namespace tarrow::viewtree
