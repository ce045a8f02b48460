// An in-memory accessibility backend that tests script: elements with
// attributes, per-attribute status codes, whole-request failures, short batch
// answers, attributes that fail a given number of times, dead elements,
// settable attributes, action names and write filters. It records every
// request so that tests can see what a caller asked for.
//
// Every element handed out is a fresh handle object; handles of the same
// element compare equal, as separately obtained platform elements do.
//
// Thread-safety: all operations take one internal lock.
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "tarrow/desktop/Accessibility.h"

namespace tarrow::desktop {

class SimulatedAccessibility final : public Accessibility {
 public:
  using ElementId = std::uint64_t;

  // Creating and scripting elements.
  AccessibilityElement makeElement();
  ElementId idOf(const AccessibilityElement& element) const;  // 0 when not one of ours
  void setApplication(std::int32_t pid, const AccessibilityElement& app);

  void setAttribute(const AccessibilityElement& element, const std::string& name, AccessibilityValue value);
  void removeAttribute(const AccessibilityElement& element, const std::string& name);
  // Requests for this attribute fail with `status` (single requests) or carry
  // an error report with `status` (batches). `times` < 0: always.
  void failAttribute(const AccessibilityElement& element, const std::string& name, AXError status, int times = -1);
  // A batch entry that reports an error without a readable code.
  void unreadableErrorAt(const AccessibilityElement& element, const std::string& name);
  // Batched requests on this element fail as a whole with `status`.
  void failBatch(const AccessibilityElement& element, AXError status);
  // Batched requests succeed with this raw answer (for answers that are no list).
  void answerBatchWith(const AccessibilityElement& element, AccessibilityValue raw);
  // Batched answers keep only their first `entries` entries.
  void shortenBatch(const AccessibilityElement& element, std::size_t entries);
  // Every request on the element fails with invalidUIElement from now on.
  void kill(const AccessibilityElement& element);
  void setSettable(const AccessibilityElement& element, const std::string& name, bool settable);
  void failSettable(const AccessibilityElement& element, AXError status);
  void setActionNames(const AccessibilityElement& element, AccessibilityValue names);
  void failActionNames(const AccessibilityElement& element, AXError status);
  // Writes to a settable attribute store filter(value) instead of value.
  void setWriteFilter(const AccessibilityElement& element, const std::string& name,
                      std::function<AccessibilityValue(const AccessibilityValue&)> filter);

  // Convenience: children list of elements.
  void setChildren(const AccessibilityElement& element, const std::vector<AccessibilityElement>& children,
                   const std::string& name = "AXChildren");

  // What callers did.
  struct Write {
    ElementId element;
    std::string attribute;
    AccessibilityValue value;
  };
  std::vector<Write> writes() const;
  std::map<ElementId, std::vector<float>> timeouts() const;
  std::size_t singleReads(const AccessibilityElement& element, const std::string& name) const;
  std::size_t batchReads(const AccessibilityElement& element) const;
  std::size_t requestCount() const;

  // Accessibility
  AccessibilityElement applicationElement(std::int32_t pid) override;
  AXError setMessagingTimeout(const AccessibilityElement& element, float seconds) override;
  AXResult copyAttributeValue(const AccessibilityElement& element, std::string_view attribute) override;
  AXResult copyMultipleAttributeValues(const AccessibilityElement& element,
                                       const std::vector<std::string>& attributes) override;
  AXError setAttributeValue(const AccessibilityElement& element, std::string_view attribute,
                            const AccessibilityValue& value) override;
  AXSettableResult isAttributeSettable(const AccessibilityElement& element, std::string_view attribute) override;
  AXResult copyActionNames(const AccessibilityElement& element) override;

 private:
  struct Failure {
    AXError status;
    int remaining;  // < 0: always
  };
  struct Node {
    std::map<std::string, AccessibilityValue, std::less<>> attributes;
    std::map<std::string, Failure, std::less<>> failures;
    std::set<std::string, std::less<>> unreadableErrors;
    std::optional<AXError> batchFailure;
    std::optional<AccessibilityValue> batchAnswer;
    std::optional<std::size_t> batchLength;
    bool dead = false;
    std::map<std::string, bool, std::less<>> settable;
    std::optional<AXError> settableFailure;
    std::optional<AccessibilityValue> actionNames;
    std::optional<AXError> actionFailure;
    std::map<std::string, std::function<AccessibilityValue(const AccessibilityValue&)>, std::less<>> writeFilters;
    std::map<std::string, std::size_t, std::less<>> singleReads;
    std::size_t batchReads = 0;
  };

  AccessibilityElement handleFor(ElementId id) const;
  Node* find(const AccessibilityElement& element);
  const Node* find(const AccessibilityElement& element) const;
  Node& require(const AccessibilityElement& element);
  // Single read under the lock; consumes a counted failure.
  AXResult readLocked(Node& node, std::string_view attribute, bool batch, bool* unreadable);

  mutable std::mutex mutex_;
  ElementId next_ = 1;
  std::map<ElementId, Node> nodes_;
  std::map<std::int32_t, ElementId> apps_;
  std::vector<Write> writes_;
  std::map<ElementId, std::vector<float>> timeouts_;
  std::size_t requests_ = 0;
};

}  // namespace tarrow::desktop
