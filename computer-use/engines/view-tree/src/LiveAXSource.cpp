/*
 * Reads accessibility nodes of a running application through the desktop Accessibility interface.
 * The constructor opens the application element, bounds its message timeout and asks it to expose
 * its full tree. windowRoot, panelRoots and menuBarRoot find the starting nodes. read fetches a
 * fixed list of fifteen attributes for one node in one batched call, falling back to one call per
 * attribute. AXReadPolicy sorts the error codes: tolerated codes mean the attribute does not
 * apply, and other failures can mark the read incomplete. Shortcut, press-action and settable
 * queries are separate calls, made only when a caller asks for them.
 */
#include "tarrow/viewtree/LiveAXSource.h"

#include <cmath>

namespace tarrow::viewtree {

using desktop::AccessibilityElement;
using desktop::AccessibilityValue;
using desktop::AXError;

// A generic failure on one of these attributes marks a read incomplete, while the same failure on
// any other attribute is ignored (see read).
const RoleSet& AXReadPolicy::identityAttributes() {
  static const RoleSet set{"AXRole", "AXPosition", "AXSize", "AXChildren"};
  return set;
}

// Codes meaning the attribute is absent or empty on this node; they never mark a read incomplete
// and never trigger the children retry.
bool AXReadPolicy::isTolerated(std::int32_t c) {
  return c == code(AXError::attributeUnsupported) || c == code(AXError::notImplemented) ||
         c == code(AXError::noValue) || c == code(AXError::parameterizedAttributeUnsupported);
}

// read depends on this order: it uses fixed positions (0 role, 4 value, 5 and 6 position and size,
// 9 children, 12 visible children, 13 and 14 label and identifier), so inserting or reordering
// entries shifts every one of them.
const std::vector<std::string>& LiveAXSource::attributes() {
  static const std::vector<std::string> list{
      "AXRole",    "AXSubrole", "AXTitle",   "AXDescription",      "AXValue",
      "AXPosition", "AXSize",   "AXEnabled", "AXFocused",          "AXChildren",
      "AXPlaceholderValue", "AXHelp", "AXVisibleChildren", "AXLabel", "AXIdentifier"};
  return list;
}

namespace {
// These must match the index of "AXChildren" and the length of attributes().
constexpr std::size_t kChildrenPosition = 9;
constexpr std::size_t kAttributeCount = 15;
}  // namespace

LiveAXSource::LiveAXSource(desktop::Accessibility& accessibility, std::int32_t pid,
                           const std::optional<std::string>& bundleID)
    : accessibility_(&accessibility), app_(accessibility.applicationElement(pid)) {
  // The timeout is set before the writes below, so they are already bounded by it.
  accessibility_->setMessagingTimeout(app_, kApplicationTimeout);
  // Both writes ask the application to build its full tree; a refusal only
  // means we work with whatever tree it offers.
  accessibility_->setAttributeValue(app_, "AXManualAccessibility", AccessibilityValue(true));
  // The enhanced-interface write is made only for bundle IDs in chromiumBundleIDs; every
  // application gets the manual-accessibility write.
  if (bundleID && ViewTreeRules::chromiumBundleIDs().contains(*bundleID)) {
    accessibility_->setAttributeValue(app_, "AXEnhancedUserInterface", AccessibilityValue(true));
  }
}

std::optional<LiveAXSource::Node> LiveAXSource::copyElement(const Node& element, std::string_view attribute) {
  auto r = accessibility_->copyAttributeValue(element, attribute);
  // A successful read whose value is not an element counts as absent, the same as a failed read.
  if (r.status != AXError::success || !r.value) return std::nullopt;
  if (auto e = r.value->element()) return *e;
  return std::nullopt;
}

std::optional<LiveAXSource::Node> LiveAXSource::windowRoot() {
  // The focused window is preferred; the main window is used when the focused-window read yields
  // no element.
  if (auto w = copyElement(app_, "AXFocusedWindow")) return w;
  return copyElement(app_, "AXMainWindow");
}

std::vector<LiveAXSource::Node> LiveAXSource::panelRoots() {
  auto r = accessibility_->copyAttributeValue(app_, "AXWindows");
  if (r.status != AXError::success || !r.value || !r.value->list()) return {};
  std::vector<Node> windows;
  for (const auto& entry : *r.value->list()) {
    auto e = entry.element();
    // One entry that is not an element discards the whole list, so no panels are reported.
    if (!e) return {};  // not a list of elements
    windows.push_back(*e);
  }
  std::vector<Node> panels;
  for (const auto& w : windows) {
    auto s = accessibility_->copyAttributeValue(w, "AXSubrole");
    std::string subrole = s.status == AXError::success && s.value && s.value->text() ? *s.value->text() : "";
    if (ViewTreeRules::panelSubroles().contains(subrole)) panels.push_back(w);
  }
  return panels;
}

std::optional<LiveAXSource::Node> LiveAXSource::menuBarRoot() { return copyElement(app_, "AXMenuBar"); }

std::optional<AXRead<LiveAXSource::Node>> LiveAXSource::read(desktop::Accessibility& ax, const Node& node) {
  const auto& names = attributes();
  std::vector<std::optional<AccessibilityValue>> values;
  std::vector<std::int32_t> codes;

  // One batched round trip; entries come back in the order of names, with error reports in place
  // of the values that failed.
  auto batch = ax.copyMultipleAttributeValues(node, names);
  if (batch.status == AXError::success && batch.value && batch.value->list()) {
    for (const auto& entry : *batch.value->list()) {
      // Entries past the fifteenth are ignored so that indexes stay aligned with names.
      if (values.size() == kAttributeCount) break;
      if (auto report = entry.errorReport()) {
        values.emplace_back(std::nullopt);
        // An error report without a code is counted as a generic failure.
        codes.push_back(report->code.value_or(code(AXError::failure)));
      } else {
        values.emplace_back(entry);
        codes.push_back(0);
      }
    }
  } else {
    // Fallback when the batch call itself fails: one call per attribute. The node counts as
    // unreadable only if every attribute failed.
    bool any = false;
    for (const auto& name : names) {
      auto single = ax.copyAttributeValue(node, name);
      if (single.status == AXError::success && single.value) {
        values.emplace_back(std::move(single.value));
        codes.push_back(0);
        any = true;
      } else {
        values.emplace_back(std::nullopt);
        // A success without a value is recorded as a generic failure, so the incomplete check
        // below still sees it.
        codes.push_back(single.status == AXError::success ? code(AXError::failure) : code(single.status));
      }
    }
    if (!any) return std::nullopt;
  }
  // Padding keeps every fixed index valid; a padded identity attribute, such as AXChildren at
  // index 9, then marks the read incomplete.
  while (values.size() < kAttributeCount) {  // a short batch answer
    values.emplace_back(std::nullopt);
    codes.push_back(code(AXError::failure));
  }

  // Children are retried once with kChildrenRetryTimeout when they failed for a reason that is not
  // tolerated. The node's timeout is then set back to 0, whether or not the retry worked.
  if (codes[kChildrenPosition] != 0 && !AXReadPolicy::isTolerated(codes[kChildrenPosition])) {
    ax.setMessagingTimeout(node, kChildrenRetryTimeout);
    auto retry = ax.copyAttributeValue(node, "AXChildren");
    if (retry.status == AXError::success && retry.value) {
      values[kChildrenPosition] = std::move(retry.value);
      codes[kChildrenPosition] = 0;
    }
    ax.setMessagingTimeout(node, 0);
  }

  AXRead<Node> out;
  for (std::size_t i = 0; i < kAttributeCount; ++i) {
    std::int32_t c = codes[i];
    if (c == 0 || AXReadPolicy::isTolerated(c)) continue;
    // Example: a generic failure on AXHelp is skipped, but the same failure on AXSize marks the
    // read incomplete. Any other non-tolerated code marks it for any attribute, and one hit is
    // enough, hence the break.
    if (c == code(AXError::failure) && !AXReadPolicy::identityAttributes().contains(names[i])) continue;
    out.incomplete = true;
    break;
  }

  auto text = [&](std::size_t i) -> std::optional<std::string> {
    if (values[i] && values[i]->text()) return *values[i]->text();
    return std::nullopt;
  };
  auto flag = [&](std::size_t i) -> std::optional<bool> {
    if (!values[i]) return std::nullopt;
    // Booleans arrive as numbers; any nonzero value counts as true.
    if (auto n = values[i]->number()) return *n != 0;
    return std::nullopt;
  };
  auto elements = [&](std::size_t i) {
    std::vector<Node> list;
    if (values[i] && values[i]->list()) {
      for (const auto& entry : *values[i]->list()) {
        if (auto e = entry.element()) list.push_back(*e);
      }
    }
    return list;
  };

  AXNodeValues& v = out.values;
  v.role = text(0).value_or("");
  v.subrole = text(1);
  v.title = text(2);
  v.description = text(3);
  v.value = text(4);
  v.placeholder = text(10);
  v.help = text(11);
  v.axLabel = text(13);
  v.identifier = text(14);
  // A frame needs both position and size; either one alone gives no frame.
  if (values[5] && values[6] && values[5]->point() && values[6]->size()) {
    v.frame = desktop::Rect(*values[5]->point(), *values[6]->size());
  }
  v.enabled = flag(7);
  v.focused = flag(8);
  // A numeric AXValue is kept in v.number. It is also kept in v.value if the same value reads as
  // text.
  if (values[4]) v.number = values[4]->number();
  out.children = elements(9);
  out.visibleChildren = elements(12);
  return out;
}

std::int64_t LiveAXSource::readError(const Node& node) {
  // The batch call is repeated only for its status code, and its values are discarded.
  return code(accessibility_->copyMultipleAttributeValues(node, attributes()).status);
}

std::optional<std::string> LiveAXSource::shortcut(const Node& node) {
  auto c = accessibility_->copyAttributeValue(node, "AXMenuItemCmdChar");
  if (c.status != AXError::success || !c.value || !c.value->text()) return std::nullopt;
  std::int64_t modifiers = 0;
  auto m = accessibility_->copyAttributeValue(node, "AXMenuItemCmdModifiers");
  if (m.status == AXError::success && m.value) {
    // The modifiers are cast only when they are finite and within int64 range, because casting an
    // out-of-range double is undefined; otherwise they stay 0.
    if (auto n = m.value->number(); n && std::isfinite(*n) && std::fabs(*n) < 9.2e18) {
      modifiers = static_cast<std::int64_t>(*n);
    }
  }
  return ViewTreeRules::shortcut(*c.value->text(), modifiers);
}

bool LiveAXSource::hasPressAction(const Node& node) {
  auto r = accessibility_->copyActionNames(node);
  if (r.status != AXError::success || !r.value || !r.value->list()) return false;
  bool found = false;
  for (const auto& entry : *r.value->list()) {
    auto t = entry.text();
    // One entry that is not text makes the whole answer count as having no press action.
    if (!t) return false;  // not a list of texts
    found = found || *t == "AXPress" || *t == "AXOpen";
  }
  return found;
}

bool LiveAXSource::isValueSettable(const Node& node) {
  auto r = accessibility_->isAttributeSettable(node, "AXValue");
  // The value counts as settable only when the query itself succeeded and reported true.
  return r.status == AXError::success && r.settable;
}

}  // namespace tarrow::viewtree
