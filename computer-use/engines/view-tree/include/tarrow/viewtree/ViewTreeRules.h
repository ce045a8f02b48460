// The fixed vocabulary that turns accessibility nodes into actionable
// elements: role sets, role words, own labels, identifier words, actions,
// menu shortcuts and the noise pass. Pure functions over immutable sets built
// once; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tarrow/viewtree/AXTreeSource.h"
#include "tarrow/viewtree/ViewTreeElement.h"

namespace tarrow::viewtree {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using RoleSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// Counting and cutting of labels and values, in user-perceived characters.
inline constexpr std::size_t kMaxLabelLength = 120;

struct ViewTreeRules {
  ViewTreeRules() = delete;

  static const RoleSet& clickRoles();
  static const RoleSet& textRoles();
  static const RoleSet& valueRoles();
  static const RoleSet& pressProbeRoles();
  static const RoleSet& insideRowRoles();
  static const RoleSet& listItemRoles();
  static const RoleSet& toggleRoles();
  static const RoleSet& valueAsLabelRoles();
  static const RoleSet& labelFromDescendantRoles();
  static const RoleSet& textualRoles();
  static const RoleSet& genericLabels();
  static const RoleSet& decorativeRoles();
  static const RoleSet& panelSubroles();
  static const RoleSet& chromiumBundleIDs();
  static const std::map<std::string, std::string, std::less<>>& subroleLabels();

  // The node's own label, or "".
  static std::string label(const AXNodeValues& values);
  static std::string simplifiedRole(std::string_view role, const std::optional<std::string>& subrole);
  static std::optional<std::string> cleanedIdentifier(const std::optional<std::string>& identifier);
  static std::vector<std::string> actions(std::string_view role, bool settable);
  static std::optional<std::string> shortcut(std::string_view character, std::int64_t modifiers);

  // The elements that survive the noise pass, in input order.
  static std::vector<ViewTreeElement> pruneNoise(const std::vector<ViewTreeElement>& elements, double displayArea);

  // Trimmed, not generic (compared in lower case), cut to 120 characters; none
  // when nothing usable is left. Shared by own labels and descendant text.
  static std::optional<std::string> usableText(const std::optional<std::string>& text);
};

}  // namespace tarrow::viewtree
