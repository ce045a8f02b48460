/*
 * Holds the fixed rules the view-tree walk applies to accessibility nodes: role sets that decide
 * which nodes are clickable, text-bearing, toggles or decorative, plus helpers that turn raw
 * attribute values into short labels, simplified role names, action lists and shortcut strings.
 * Each set is a function-local static built on first use and returned by reference, so every
 * caller shares one instance. label runs each candidate through usableText, and both usableText
 * and cleanedIdentifier cap their output at kMaxLabelLength grapheme clusters. pruneNoise compares
 * element roles against lowercase names without the AX prefix, the form simplifiedRole produces.
 */
#include "tarrow/viewtree/ViewTreeRules.h"

#include "tarrow/text/Graphemes.h"

namespace tarrow::viewtree {

using desktop::Rect;

// Roles offered as click targets; lookups pass a string_view, so RoleSet must accept heterogeneous
// lookup.
const RoleSet& ViewTreeRules::clickRoles() {
  static const RoleSet set{"AXButton", "AXCheckBox", "AXRadioButton", "AXPopUpButton", "AXMenuButton",
                           "AXComboBox", "AXTextField", "AXTextArea", "AXSlider", "AXIncrementor",
                           "AXLink", "AXMenuItem", "AXMenuBarItem", "AXDisclosureTriangle", "AXRow",
                           "AXCell", "AXColorWell", "AXSegmentedControl", "AXTab", "AXWebLink",
                           "AXSwitch", "AXDateField", "AXStepper"};
  return set;
}
const RoleSet& ViewTreeRules::textRoles() {
  static const RoleSet set{"AXTextField", "AXTextArea", "AXComboBox"};
  return set;
}
const RoleSet& ViewTreeRules::valueRoles() {
  static const RoleSet set{"AXTextField", "AXTextArea", "AXComboBox", "AXPopUpButton"};
  return set;
}
const RoleSet& ViewTreeRules::pressProbeRoles() {
  static const RoleSet set{"AXGroup", "AXImage", "AXOutlineItem"};
  return set;
}
const RoleSet& ViewTreeRules::insideRowRoles() {
  static const RoleSet set{"AXButton", "AXCheckBox", "AXPopUpButton", "AXLink", "AXDisclosureTriangle"};
  return set;
}
const RoleSet& ViewTreeRules::listItemRoles() {
  static const RoleSet set{"AXGroup", "AXStaticText", "AXImage", "AXTextField"};
  return set;
}
const RoleSet& ViewTreeRules::toggleRoles() {
  static const RoleSet set{"AXCheckBox", "AXRadioButton"};
  return set;
}
const RoleSet& ViewTreeRules::valueAsLabelRoles() {
  // Only for these roles may AXValue stand in as a label; label swaps in an empty candidate for
  // every other role.
  static const RoleSet set{"AXStaticText", "AXPopUpButton", "AXMenuButton"};
  return set;
}
const RoleSet& ViewTreeRules::labelFromDescendantRoles() {
  static const RoleSet set{"AXButton", "AXPopUpButton", "AXMenuButton", "AXLink", "AXCheckBox", "AXRadioButton"};
  return set;
}
const RoleSet& ViewTreeRules::textualRoles() {
  static const RoleSet set{"AXStaticText", "AXText", "AXButton", "AXLink", "AXUnknown", "AXHeading", "AXTextField"};
  return set;
}
const RoleSet& ViewTreeRules::genericLabels() {
  // Matched against the trimmed text after lowercasing, so "Button" or "GROUP" are rejected as
  // labels too.
  static const RoleSet set{"button", "按钮", "按鈕", "group", "组", "image", "图像", "text", "文本"};
  return set;
}
const RoleSet& ViewTreeRules::decorativeRoles() {
  // Simplified role names, not AX names: pruneNoise tests element roles that have already lost the
  // AX prefix.
  static const RoleSet set{"image", "group", "statictext"};
  return set;
}
const RoleSet& ViewTreeRules::panelSubroles() {
  static const RoleSet set{"AXFloatingWindow", "AXSystemFloatingWindow"};
  return set;
}
const RoleSet& ViewTreeRules::chromiumBundleIDs() {
  static const RoleSet set{"com.google.Chrome",      "com.google.Chrome.canary", "com.microsoft.edgemac",
                           "com.brave.Browser",      "company.thebrowser.Browser", "org.chromium.Chromium",
                           "com.vivaldi.Vivaldi",    "org.mozilla.firefox"};
  return set;
}
const std::map<std::string, std::string, std::less<>>& ViewTreeRules::subroleLabels() {
  // Fixed labels keyed by window-button subrole; std::less<> lets callers look up with a
  // string_view without building a string.
  static const std::map<std::string, std::string, std::less<>> map{
      {"AXCloseButton", "关闭窗口"},
      {"AXMinimizeButton", "最小化窗口"},
      {"AXZoomButton", "缩放窗口"},
      {"AXFullScreenButton", "全屏"},
  };
  return map;
}

// Returns nothing for a missing, blank or generic text; e.g. "  Group \n" trims to "Group",
// lowercases to "group", hits genericLabels and yields nullopt.
std::optional<std::string> ViewTreeRules::usableText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = text::trimWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  if (genericLabels().contains(text::lowercased(trimmed))) return std::nullopt;
  // Cut by grapheme cluster, not byte, so a multi-byte character or emoji sequence is never split.
  return text::graphemePrefix(trimmed, kMaxLabelLength);
}

// Takes the first usable candidate in this fixed order; a button titled "button" with description
// "Save" gets "Save". Returns an empty string when none qualifies.
std::string ViewTreeRules::label(const AXNodeValues& v) {
  const std::optional<std::string> none;
  const std::optional<std::string>* candidates[] = {
      &v.title, &v.description, &v.axLabel, valueAsLabelRoles().contains(v.role) ? &v.value : &none,
      &v.placeholder, &v.help};
  for (const auto* c : candidates) {
    if (auto text = usableText(*c)) return *text;
  }
  return {};
}

std::string ViewTreeRules::simplifiedRole(std::string_view role, const std::optional<std::string>& subrole) {
  // Comparing an empty optional with a string is false, so a missing subrole falls through to the
  // role.
  if (subrole == "AXSearchField") return "searchfield";
  if (subrole == "AXSecureTextField") return "securefield";
  if (subrole == "AXTabButton") return "tab";
  // "AXMenuBarItem" becomes "menubaritem"; a role without the prefix is only lowercased.
  if (role.starts_with("AX")) role.remove_prefix(2);
  return text::lowercased(role);
}

// Rejects missing or empty identifiers, ones starting with an underscore, ones with a colon, and
// ones with no letter at all.
std::optional<std::string> ViewTreeRules::cleanedIdentifier(const std::optional<std::string>& identifier) {
  if (!identifier || identifier->empty() || identifier->starts_with("_") ||
      identifier->find(':') != std::string::npos)
    return std::nullopt;
  bool hasLetter = false;
  for (char32_t c : text::scalars(*identifier)) hasLetter = hasLetter || text::isLetter(c);
  if (!hasLetter) return std::nullopt;

  // Each removal is one pass over the text: what closes up after a removal stays.
  std::string s = *identifier;
  // "-button" is removed before "_button"; "primary_action-button" becomes "primary_action". An
  // identifier that is only "-button" ends empty and yields nullopt below.
  for (std::string_view needle : {std::string_view("-button"), std::string_view("_button")}) {
    std::string rest;
    for (std::size_t from = 0;;) {
      std::size_t at = s.find(needle, from);
      // Copies the text between matches; at the last pass the npos length copies the remainder.
      rest.append(s, from, at == std::string::npos ? std::string::npos : at - from);
      if (at == std::string::npos) break;
      from = at + needle.size();
    }
    s = std::move(rest);
  }
  std::vector<std::string> words;
  std::string piece;
  // Turns a finished piece into a word with its first grapheme uppercased and the rest lowercased,
  // so "ACTION" becomes "Action"; empty pieces from doubled separators are skipped.
  auto flush = [&] {
    if (piece.empty()) return;
    auto clusters = text::graphemes(piece);
    std::string word = text::uppercased(clusters.front());
    word += text::lowercased(std::string_view(piece).substr(clusters.front().size()));
    words.push_back(std::move(word));
    piece.clear();
  };
  for (char c : s) {
    // Splitting is byte-wise on ASCII separators only, which leaves multi-byte characters intact
    // inside a piece.
    if (c == '-' || c == '_' || c == '.' || c == ' ') flush();
    else piece.push_back(c);
  }
  flush();
  std::string joined;
  for (const auto& w : words) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  // "primary_action" joins to "Primary Action"; nothing joined means there was nothing but
  // separators.
  if (joined.empty()) return std::nullopt;
  return text::graphemePrefix(joined, kMaxLabelLength);
}

// Every role gets "click"; extra actions are decided against AX role names.
std::vector<std::string> ViewTreeRules::actions(std::string_view role, bool settable) {
  static const RoleSet doubleClickRoles{"AXRow", "AXCell", "AXStaticText", "AXImage", "AXGroup"};
  std::vector<std::string> out{"click"};
  if (doubleClickRoles.contains(role)) out.emplace_back("double_click");
  // "set_text" needs both a settable value and a text role; a settable checkbox gets none.
  if (settable && textRoles().contains(role)) out.emplace_back("set_text");
  return out;
}

std::optional<std::string> ViewTreeRules::shortcut(std::string_view character, std::int64_t modifiers) {
  // Trim spaces and tabs only; a line break is no shortcut character.
  auto all = text::scalars(character);
  std::size_t first = 0, last = all.size();
  while (first < last && text::isSpaceSeparator(all[first])) ++first;
  while (last > first && text::isSpaceSeparator(all[last - 1])) --last;
  std::string trimmed;
  for (std::size_t i = first; i < last; ++i) trimmed += text::encodeScalar(all[i]);
  auto clusters = text::graphemes(trimmed);
  // Exactly one grapheme cluster must remain; "" or "ab" give no shortcut.
  if (clusters.size() != 1) return std::nullopt;
  char32_t lead = text::scalars(clusters.front()).front();
  // Only an ASCII lead scalar that the text helper accepts as a grapheme base is kept.
  if (lead > 127 || !text::isGraphemeBase(lead)) return std::nullopt;

  std::vector<std::string> words;
  if (modifiers & 4) words.emplace_back("ctrl");
  if (modifiers & 2) words.emplace_back("alt");
  if (modifiers & 1) words.emplace_back("shift");
  // Bit 8 suppresses "cmd" rather than adding a word; modifiers 1 with "Q" gives "shift+cmd+q".
  if (!(modifiers & 8)) words.emplace_back("cmd");
  // Bit 8 alone would leave only the key with no modifier, so no shortcut is reported.
  if ((modifiers & 8) && words.empty()) return std::nullopt;
  words.push_back(text::lowercased(clusters.front()));
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += '+';
    out += w;
  }
  return out;
}

// Keeps the input order. Cost is quadratic, since each decorative element is checked against every
// other element.
std::vector<ViewTreeElement> ViewTreeRules::pruneNoise(const std::vector<ViewTreeElement>& elements,
                                                       double displayArea) {
  // absWidth and absHeight keep a frame with a negative size from giving a negative area.
  auto area = [](const Rect& r) { return r.absWidth() * r.absHeight(); };
  std::vector<ViewTreeElement> out;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto& e = elements[i];
    // A group covering over 40 percent of the display is dropped outright; on a 1000 by 1000
    // display an 800 by 600 group has 480000 > 400000.
    if (e.role == "group" && area(e.frame) > 0.4 * displayArea) continue;
    if (!decorativeRoles().contains(e.role)) {
      out.push_back(e);
      continue;
    }
    bool drop = false;
    for (std::size_t j = 0; j < elements.size() && !drop; ++j) {
      if (j == i) continue;
      const auto& o = elements[j];
      // A decorative element goes if a non-decorative element's frame, grown by insetBy(-1, -1),
      // encloses it; the one-point margin absorbs rounding at edges.
      if (!decorativeRoles().contains(o.role) && o.frame.insetBy(-1, -1).contains(e.frame)) drop = true;
      else if (e.role == "group" && e.label.empty() && e.frame.insetBy(-1, -1).contains(o.frame)) drop = true;
    }
    if (!drop) out.push_back(e);
  }
  return out;
}

}  // namespace tarrow::viewtree
