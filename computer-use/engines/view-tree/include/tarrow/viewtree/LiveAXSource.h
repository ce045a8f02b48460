// The tree source over one running application's accessibility interface.
// One batched request per node, a one-by-one fallback when the batch fails,
// one longer retry of a failed child list, a short time-out on the
// application element, and a flag on reads that came back only in part.
// Nothing here throws: failures become absent values, empty lists, false or
// an absent read.
//
// A source lives for one engine call on one thread; it holds no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarrow/desktop/Accessibility.h"
#include "tarrow/viewtree/AXTreeSource.h"
#include "tarrow/viewtree/ViewTreeRules.h"

namespace tarrow::viewtree {

// The key under which a walk remembers a live element: equal for separately
// obtained handles of one interface object.
struct AXElementKey {
  desktop::AccessibilityElement element;
  friend bool operator==(const AXElementKey&, const AXElementKey&) = default;
};

struct AXReadPolicy {
  AXReadPolicy() = delete;
  // Attributes at which a general failure makes a read incomplete.
  static const RoleSet& identityAttributes();
  // Codes that say the attribute does not exist or has no value here.
  static bool isTolerated(std::int32_t code);
};

}  // namespace tarrow::viewtree

template <>
struct std::hash<tarrow::viewtree::AXElementKey> {
  std::size_t operator()(const tarrow::viewtree::AXElementKey& k) const { return k.element.hash(); }
};

namespace tarrow::viewtree {

class LiveAXSource {
 public:
  using Node = desktop::AccessibilityElement;
  using Identity = AXElementKey;

  // Messaging time-out of the application element (root lookups and the two
  // attribute writes made at creation).
  static constexpr float kApplicationTimeout = 0.25f;
  // Time-out of the single retry of a failed child list.
  static constexpr float kChildrenRetryTimeout = 1.0f;

  LiveAXSource(desktop::Accessibility& accessibility, std::int32_t pid, const std::optional<std::string>& bundleID);

  // The 15 attributes of every read, in batch order.
  static const std::vector<std::string>& attributes();

  const desktop::AccessibilityElement& app() const { return app_; }

  std::optional<Node> windowRoot();
  std::vector<Node> panelRoots();
  std::optional<Node> menuBarRoot();

  std::optional<AXRead<Node>> read(const Node& node) { return read(*accessibility_, node); }
  // Reads any element; needs no application.
  static std::optional<AXRead<Node>> read(desktop::Accessibility& accessibility, const Node& node);
  std::int64_t readError(const Node& node);
  Identity identity(const Node& node) const { return AXElementKey{node}; }
  std::optional<std::string> shortcut(const Node& node);
  bool hasPressAction(const Node& node);
  bool isValueSettable(const Node& node);
  std::optional<desktop::AccessibilityElement> element(const Node& node) const { return node; }

 private:
  std::optional<Node> copyElement(const Node& element, std::string_view attribute);

  desktop::Accessibility* accessibility_;
  desktop::AccessibilityElement app_;
};

}  // namespace tarrow::viewtree
