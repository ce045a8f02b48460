// The accessibility interface of the desktop layer: reading and writing the
// attributes of another application's interface elements, as the view-tree
// engine and element targeting need it. One abstract backend, `Accessibility`,
// with the operations those callers make (application element, messaging
// time-out, single and batched attribute reads with per-attribute status
// codes, attribute writes, settable test, action names) and element handles
// with identity. Concrete desktops (an in-memory simulation for tests; later
// X11 / AT-SPI) implement it.
//
// Thread-safety: implementations must accept calls from any thread.
// `AccessibilityElement` and `AccessibilityValue` are immutable values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarrow/desktop/Geometry.h"

namespace tarrow::desktop {

// Status of one accessibility request. Any 32-bit code may occur; these are
// the ones with a meaning of their own.
enum class AXError : std::int32_t {
  success = 0,
  failure = -25200,
  illegalArgument = -25201,
  invalidUIElement = -25202,
  invalidUIElementObserver = -25203,
  cannotComplete = -25204,
  attributeUnsupported = -25205,
  actionUnsupported = -25206,
  notificationUnsupported = -25207,
  notImplemented = -25208,
  notificationAlreadyRegistered = -25209,
  notificationNotRegistered = -25210,
  apiDisabled = -25211,
  noValue = -25212,
  parameterizedAttributeUnsupported = -25213,
  notEnoughPrecision = -25214,
};

inline std::int32_t code(AXError e) { return static_cast<std::int32_t>(e); }

// What a backend keeps for one element. Two handles that denote the same
// interface object must be equal and hash alike, even when obtained apart.
class AccessibilityElementHandle {
 public:
  virtual ~AccessibilityElementHandle() = default;
  virtual std::size_t hash() const = 0;
  virtual bool equals(const AccessibilityElementHandle& other) const = 0;
};

// One interface element of some application (or the application itself).
class AccessibilityElement {
 public:
  AccessibilityElement() = default;
  explicit AccessibilityElement(std::shared_ptr<const AccessibilityElementHandle> handle)
      : handle_(std::move(handle)) {}

  const AccessibilityElementHandle* handle() const { return handle_.get(); }
  explicit operator bool() const { return handle_ != nullptr; }
  std::size_t hash() const { return handle_ ? handle_->hash() : 0; }

  friend bool operator==(const AccessibilityElement& a, const AccessibilityElement& b) {
    if (!a.handle_ || !b.handle_) return a.handle_ == b.handle_;
    return a.handle_ == b.handle_ || a.handle_->equals(*b.handle_);
  }

 private:
  std::shared_ptr<const AccessibilityElementHandle> handle_;
};

// An error report inside a batched answer; `code` is absent when the report
// carries no readable code.
struct AXErrorReport {
  std::optional<std::int32_t> code;
  friend bool operator==(const AXErrorReport&, const AXErrorReport&) = default;
};

struct AXRange {
  std::int64_t location = 0, length = 0;
  friend bool operator==(const AXRange&, const AXRange&) = default;
};

// Formatted text; readers that want plain text do not take it as text.
struct AttributedText {
  std::string text;
  friend bool operator==(const AttributedText&, const AttributedText&) = default;
};

// A value kind the caller does not understand (an opaque object).
struct OpaqueValue {
  std::string kind;
  friend bool operator==(const OpaqueValue&, const OpaqueValue&) = default;
};

// One attribute value. Booleans and numbers are distinct kinds here; readers
// that want a number accept both.
class AccessibilityValue {
 public:
  using List = std::vector<AccessibilityValue>;
  using Storage = std::variant<OpaqueValue, std::string, double, bool, AccessibilityElement, List, Point, Size, Rect,
                               AXRange, AXErrorReport, AttributedText>;

  AccessibilityValue() : storage_(OpaqueValue{}) {}
  AccessibilityValue(std::string text) : storage_(std::move(text)) {}
  AccessibilityValue(const char* text) : storage_(std::string(text)) {}
  AccessibilityValue(double number) : storage_(number) {}
  AccessibilityValue(int number) : storage_(static_cast<double>(number)) {}
  AccessibilityValue(bool flag) : storage_(flag) {}
  AccessibilityValue(AccessibilityElement element) : storage_(std::move(element)) {}
  AccessibilityValue(List list) : storage_(std::move(list)) {}
  AccessibilityValue(Point p) : storage_(p) {}
  AccessibilityValue(Size s) : storage_(s) {}
  AccessibilityValue(Rect r) : storage_(r) {}
  AccessibilityValue(AXRange r) : storage_(r) {}
  AccessibilityValue(AXErrorReport e) : storage_(e) {}
  AccessibilityValue(AttributedText t) : storage_(std::move(t)) {}
  AccessibilityValue(OpaqueValue o) : storage_(std::move(o)) {}

  const Storage& storage() const { return storage_; }

  const std::string* text() const { return std::get_if<std::string>(&storage_); }
  // Numbers and booleans (true is 1).
  std::optional<double> number() const {
    if (auto d = std::get_if<double>(&storage_)) return *d;
    if (auto b = std::get_if<bool>(&storage_)) return *b ? 1.0 : 0.0;
    return std::nullopt;
  }
  const AccessibilityElement* element() const { return std::get_if<AccessibilityElement>(&storage_); }
  const List* list() const { return std::get_if<List>(&storage_); }
  const Point* point() const { return std::get_if<Point>(&storage_); }
  const Size* size() const { return std::get_if<Size>(&storage_); }
  const AXErrorReport* errorReport() const { return std::get_if<AXErrorReport>(&storage_); }

  friend bool operator==(const AccessibilityValue& a, const AccessibilityValue& b) { return a.storage_ == b.storage_; }

 private:
  Storage storage_;
};

// The outcome of a read: the status and, on success, the value.
struct AXResult {
  AXError status = AXError::success;
  std::optional<AccessibilityValue> value;
};

struct AXSettableResult {
  AXError status = AXError::success;
  bool settable = false;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The element that stands for the application with this process id. It
  // always exists; requests on it fail when there is no such application.
  virtual AccessibilityElement applicationElement(std::int32_t pid) = 0;

  // How long requests made through this element object wait for the
  // application; 0 returns the element to the global time-out.
  virtual AXError setMessagingTimeout(const AccessibilityElement& element, float seconds) = 0;

  virtual AXResult copyAttributeValue(const AccessibilityElement& element, std::string_view attribute) = 0;

  // One request for several attributes. On success the value is a list with
  // one entry per attribute, in order, an `AXErrorReport` where a single
  // attribute failed. A backend may answer with fewer entries.
  virtual AXResult copyMultipleAttributeValues(const AccessibilityElement& element,
                                               const std::vector<std::string>& attributes) = 0;

  virtual AXError setAttributeValue(const AccessibilityElement& element, std::string_view attribute,
                                    const AccessibilityValue& value) = 0;

  virtual AXSettableResult isAttributeSettable(const AccessibilityElement& element, std::string_view attribute) = 0;

  // The element's action names as a list of texts.
  virtual AXResult copyActionNames(const AccessibilityElement& element) = 0;
};

}  // namespace tarrow::desktop

template <>
struct std::hash<tarrow::desktop::AccessibilityElement> {
  std::size_t operator()(const tarrow::desktop::AccessibilityElement& e) const { return e.hash(); }
};
