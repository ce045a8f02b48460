/*
 * Keeps simulated accessibility elements as nodes in a map keyed by id, with scripted values and
 * failures that the accessibility calls then replay. An element is a handle holding its owner's
 * address and an id; a handle from another instance or of another type resolves to id 0. The setup
 * calls throw invalid_argument for an element they cannot find, while the accessibility calls
 * answer illegalArgument instead. Every call takes the one mutex. The query calls count requests,
 * and the records of writes, timeouts and read counts let callers check what was asked.
 */
#include "tarrow/desktop/SimulatedAccessibility.h"

#include <stdexcept>

namespace tarrow::desktop {
namespace {

class SimulatedHandle final : public AccessibilityElementHandle {
 public:
  SimulatedHandle(const void* owner, std::uint64_t id) : owner_(owner), id_(id) {}
  // Hash uses only the id, while equals() also needs the same owner, so equal handles still hash
  // alike.
  std::size_t hash() const override { return std::hash<std::uint64_t>{}(id_); }
  bool equals(const AccessibilityElementHandle& other) const override {
    // dynamic_cast yields null for any other handle type, which makes the comparison false.
    auto* o = dynamic_cast<const SimulatedHandle*>(&other);
    return o && o->owner_ == owner_ && o->id_ == id_;
  }
  const void* owner() const { return owner_; }
  std::uint64_t id() const { return id_; }

 private:
  const void* owner_;
  std::uint64_t id_;
};

}  // namespace

AccessibilityElement SimulatedAccessibility::handleFor(ElementId id) const {
  // Each call makes a new handle object; two handles for one id compare equal through equals(),
  // not by pointer.
  return AccessibilityElement(std::make_shared<SimulatedHandle>(this, id));
}

AccessibilityElement SimulatedAccessibility::makeElement() {
  std::lock_guard lock(mutex_);
  ElementId id = next_++;
  // operator[] creates a default Node for the new id.
  nodes_[id];
  return handleFor(id);
}

SimulatedAccessibility::ElementId SimulatedAccessibility::idOf(const AccessibilityElement& element) const {
  auto* h = dynamic_cast<const SimulatedHandle*>(element.handle());
  // A handle of another type, or one from another SimulatedAccessibility, gives 0.
  return h && h->owner() == this ? h->id() : 0;
}

SimulatedAccessibility::Node* SimulatedAccessibility::find(const AccessibilityElement& element) {
  auto it = nodes_.find(idOf(element));
  return it == nodes_.end() ? nullptr : &it->second;
}

const SimulatedAccessibility::Node* SimulatedAccessibility::find(const AccessibilityElement& element) const {
  auto it = nodes_.find(idOf(element));
  return it == nodes_.end() ? nullptr : &it->second;
}

SimulatedAccessibility::Node& SimulatedAccessibility::require(const AccessibilityElement& element) {
  Node* n = find(element);
  if (!n) throw std::invalid_argument("not an element of this simulated desktop");
  return *n;
}

void SimulatedAccessibility::setApplication(std::int32_t pid, const AccessibilityElement& app) {
  std::lock_guard lock(mutex_);
  // Called only for its throw on an unknown element.
  require(app);
  // A later call for the same pid replaces the mapping.
  apps_[pid] = idOf(app);
}

void SimulatedAccessibility::setAttribute(const AccessibilityElement& element, const std::string& name,
                                          AccessibilityValue value) {
  std::lock_guard lock(mutex_);
  require(element).attributes[name] = std::move(value);
}

void SimulatedAccessibility::removeAttribute(const AccessibilityElement& element, const std::string& name) {
  std::lock_guard lock(mutex_);
  require(element).attributes.erase(name);
}

void SimulatedAccessibility::failAttribute(const AccessibilityElement& element, const std::string& name,
                                           AXError status, int times) {
  std::lock_guard lock(mutex_);
  // times becomes the remaining count. readLocked decrements it only while positive. With times 2,
  // two reads fail and the third reads normally; a negative count fails every read; 0 turns the
  // failure off.
  require(element).failures[name] = {status, times};
}

void SimulatedAccessibility::unreadableErrorAt(const AccessibilityElement& element, const std::string& name) {
  std::lock_guard lock(mutex_);
  // Only batch reads consult this set, and the entry becomes an error report without a code.
  // Single reads ignore it.
  require(element).unreadableErrors.insert(name);
}

void SimulatedAccessibility::failBatch(const AccessibilityElement& element, AXError status) {
  std::lock_guard lock(mutex_);
  require(element).batchFailure = status;
}

void SimulatedAccessibility::answerBatchWith(const AccessibilityElement& element, AccessibilityValue raw) {
  std::lock_guard lock(mutex_);
  require(element).batchAnswer = std::move(raw);
}

void SimulatedAccessibility::shortenBatch(const AccessibilityElement& element, std::size_t entries) {
  std::lock_guard lock(mutex_);
  require(element).batchLength = entries;
}

void SimulatedAccessibility::kill(const AccessibilityElement& element) {
  std::lock_guard lock(mutex_);
  require(element).dead = true;
}

void SimulatedAccessibility::setSettable(const AccessibilityElement& element, const std::string& name,
                                         bool settable) {
  std::lock_guard lock(mutex_);
  require(element).settable[name] = settable;
}

void SimulatedAccessibility::failSettable(const AccessibilityElement& element, AXError status) {
  std::lock_guard lock(mutex_);
  require(element).settableFailure = status;
}

void SimulatedAccessibility::setActionNames(const AccessibilityElement& element, AccessibilityValue names) {
  std::lock_guard lock(mutex_);
  require(element).actionNames = std::move(names);
}

void SimulatedAccessibility::failActionNames(const AccessibilityElement& element, AXError status) {
  std::lock_guard lock(mutex_);
  require(element).actionFailure = status;
}

void SimulatedAccessibility::setWriteFilter(const AccessibilityElement& element, const std::string& name,
                                            std::function<AccessibilityValue(const AccessibilityValue&)> filter) {
  std::lock_guard lock(mutex_);
  require(element).writeFilters[name] = std::move(filter);
}

void SimulatedAccessibility::setChildren(const AccessibilityElement& element,
                                         const std::vector<AccessibilityElement>& children, const std::string& name) {
  // Children are stored as an ordinary list attribute under name, so this replaces any earlier
  // value of that attribute.
  AccessibilityValue::List list(children.begin(), children.end());
  setAttribute(element, name, AccessibilityValue(std::move(list)));
}

std::vector<SimulatedAccessibility::Write> SimulatedAccessibility::writes() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller's list does not change with later writes.
  return writes_;
}

std::map<SimulatedAccessibility::ElementId, std::vector<float>> SimulatedAccessibility::timeouts() const {
  std::lock_guard lock(mutex_);
  return timeouts_;
}

std::size_t SimulatedAccessibility::singleReads(const AccessibilityElement& element, const std::string& name) const {
  std::lock_guard lock(mutex_);
  const Node* n = find(element);
  if (!n) return 0;
  auto it = n->singleReads.find(name);
  return it == n->singleReads.end() ? 0 : it->second;
}

std::size_t SimulatedAccessibility::batchReads(const AccessibilityElement& element) const {
  std::lock_guard lock(mutex_);
  const Node* n = find(element);
  return n ? n->batchReads : 0;
}

std::size_t SimulatedAccessibility::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

AccessibilityElement SimulatedAccessibility::applicationElement(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  auto it = apps_.find(pid);
  if (it != apps_.end()) return handleFor(it->second);
  // Like the platform, an element exists for any pid; this one answers nothing.
  ElementId id = next_++;
  // A dead node with batchFailure cannotComplete: single reads answer invalidUIElement, while
  // batch reads answer cannotComplete, because the batch path prefers batchFailure for a dead
  // node.
  nodes_[id].batchFailure = AXError::cannotComplete;
  nodes_[id].dead = true;
  // Recorded so that a second call for this pid returns an equal handle.
  apps_[pid] = id;
  return handleFor(id);
}

AXError SimulatedAccessibility::setMessagingTimeout(const AccessibilityElement& element, float seconds) {
  std::lock_guard lock(mutex_);
  ++requests_;
  Node* n = find(element);
  if (!n) return AXError::illegalArgument;
  // Each call appends to the list for its element id, so repeated settings are all kept in order.
  timeouts_[idOf(element)].push_back(seconds);
  return AXError::success;
}

// Shared by single and batch reads and called with mutex_ held. The order decides which scripted
// answer wins: dead first, then (batch only) unreadable, then a counted failure, then the stored
// value, else attributeUnsupported.
AXResult SimulatedAccessibility::readLocked(Node& node, std::string_view attribute, bool batch, bool* unreadable) {
  // Counted before any check, so a read of a dead element still counts.
  if (!batch) ++node.singleReads[std::string(attribute)];
  if (node.dead) return {AXError::invalidUIElement, std::nullopt};
  if (batch && node.unreadableErrors.count(attribute)) {
    *unreadable = true;
    return {AXError::failure, std::nullopt};
  }
  auto f = node.failures.find(attribute);
  if (f != node.failures.end() && f->second.remaining != 0) {
    // A negative remaining is never decremented and so fails forever.
    if (f->second.remaining > 0) --f->second.remaining;
    return {f->second.status, std::nullopt};
  }
  auto a = node.attributes.find(attribute);
  if (a == node.attributes.end()) return {AXError::attributeUnsupported, std::nullopt};
  return {AXError::success, a->second};
}

AXResult SimulatedAccessibility::copyAttributeValue(const AccessibilityElement& element, std::string_view attribute) {
  std::lock_guard lock(mutex_);
  ++requests_;
  Node* n = find(element);
  if (!n) return {AXError::illegalArgument, std::nullopt};
  bool unreadable = false;
  return readLocked(*n, attribute, false, &unreadable);
}

AXResult SimulatedAccessibility::copyMultipleAttributeValues(const AccessibilityElement& element,
                                                             const std::vector<std::string>& attributes) {
  std::lock_guard lock(mutex_);
  ++requests_;
  Node* n = find(element);
  if (!n) return {AXError::illegalArgument, std::nullopt};
  ++n->batchReads;
  // A dead node's batch answers batchFailure if one is set, otherwise invalidUIElement.
  if (n->dead) return {n->batchFailure.value_or(AXError::invalidUIElement), std::nullopt};
  if (n->batchFailure) return {*n->batchFailure, std::nullopt};
  // A scripted raw answer is returned verbatim, whatever attributes were asked.
  if (n->batchAnswer) return {AXError::success, *n->batchAnswer};
  AccessibilityValue::List entries;
  for (const auto& name : attributes) {
    // With batchLength 2 and four names asked, the list ends after two entries; the last two names
    // are never read and their failure counts stay unspent.
    if (n->batchLength && entries.size() >= *n->batchLength) break;
    bool unreadable = false;
    AXResult r = readLocked(*n, name, true, &unreadable);
    if (unreadable) entries.emplace_back(AXErrorReport{std::nullopt});
    else if (r.status == AXError::success) entries.push_back(*r.value);
    else entries.emplace_back(AXErrorReport{code(r.status)});
  }
  // The batch itself succeeds even when every entry is an error report.
  return {AXError::success, AccessibilityValue(std::move(entries))};
}

AXError SimulatedAccessibility::setAttributeValue(const AccessibilityElement& element, std::string_view attribute,
                                                  const AccessibilityValue& value) {
  std::lock_guard lock(mutex_);
  ++requests_;
  Node* n = find(element);
  if (!n) return AXError::illegalArgument;
  // Recorded before any check, so rejected writes also appear in writes().
  writes_.push_back({idOf(element), std::string(attribute), value});
  if (n->dead) return AXError::invalidUIElement;
  auto s = n->settable.find(attribute);
  // A write goes through only where setSettable marked the attribute true.
  if (s == n->settable.end() || !s->second) return AXError::attributeUnsupported;
  auto filter = n->writeFilters.find(attribute);
  // A filter decides what is stored; for instance, a filter that clamps numbers makes later reads
  // return the clamped value, not the one written.
  n->attributes[std::string(attribute)] = filter == n->writeFilters.end() ? value : filter->second(value);
  return AXError::success;
}

AXSettableResult SimulatedAccessibility::isAttributeSettable(const AccessibilityElement& element,
                                                             std::string_view attribute) {
  std::lock_guard lock(mutex_);
  ++requests_;
  Node* n = find(element);
  if (!n) return {AXError::illegalArgument, false};
  if (n->dead) return {AXError::invalidUIElement, false};
  // A scripted failure wins over the settable map.
  if (n->settableFailure) return {*n->settableFailure, false};
  auto s = n->settable.find(attribute);
  return {AXError::success, s != n->settable.end() && s->second};
}

AXResult SimulatedAccessibility::copyActionNames(const AccessibilityElement& element) {
  std::lock_guard lock(mutex_);
  ++requests_;
  Node* n = find(element);
  if (!n) return {AXError::illegalArgument, std::nullopt};
  if (n->dead) return {AXError::invalidUIElement, std::nullopt};
  if (n->actionFailure) return {*n->actionFailure, std::nullopt};
  // With no names scripted, the answer is an empty list with success.
  return {AXError::success, n->actionNames.value_or(AccessibilityValue(AccessibilityValue::List{}))};
}

}  // namespace tarrow::desktop
