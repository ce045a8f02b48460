// An accessibility interface that answers every request with "API
// disabled": the sessions that offer no accessibility tree (no desktop, or
// X11, where the view-tree engine has no source and elements come from the
// image alone). Stateless; thread-safe.
#pragma once

#include "tarrow/desktop/Accessibility.h"

namespace tarrow::desktop {

class DisabledAccessibility final : public Accessibility {
 public:
  AccessibilityElement applicationElement(std::int32_t) override { return {}; }
  AXError setMessagingTimeout(const AccessibilityElement&, float) override { return AXError::apiDisabled; }
  AXResult copyAttributeValue(const AccessibilityElement&, std::string_view) override {
    return {AXError::apiDisabled, std::nullopt};
  }
  AXResult copyMultipleAttributeValues(const AccessibilityElement&, const std::vector<std::string>&) override {
    return {AXError::apiDisabled, std::nullopt};
  }
  AXError setAttributeValue(const AccessibilityElement&, std::string_view, const AccessibilityValue&) override {
    return AXError::apiDisabled;
  }
  AXSettableResult isAttributeSettable(const AccessibilityElement&, std::string_view) override {
    return {AXError::apiDisabled, false};
  }
  AXResult copyActionNames(const AccessibilityElement&) override { return {AXError::apiDisabled, std::nullopt}; }
};


}  // namespace tarrow::desktop
