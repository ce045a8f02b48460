#include "tarrow/desktop/UnavailableDesktop.h"

#include <memory>

namespace tarrow::desktop {

namespace {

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

}  // namespace

UnavailableDesktop::UnavailableDesktop() : accessibility_(std::make_unique<DisabledAccessibility>()) {}
UnavailableDesktop::~UnavailableDesktop() = default;

Accessibility& UnavailableDesktop::accessibility() { return *accessibility_; }

}  // namespace tarrow::desktop
