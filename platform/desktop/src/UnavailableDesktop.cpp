#include "tarrow/desktop/UnavailableDesktop.h"

#include <memory>

#include "DisabledAccessibility.h"

namespace tarrow::desktop {

UnavailableDesktop::UnavailableDesktop(std::string reason)
    : reason_(std::move(reason)), accessibility_(std::make_unique<DisabledAccessibility>()) {}
UnavailableDesktop::~UnavailableDesktop() = default;

Accessibility& UnavailableDesktop::accessibility() { return *accessibility_; }

}  // namespace tarrow::desktop
