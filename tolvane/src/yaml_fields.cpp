/*
 * Reads typed fields out of yaml-cpp nodes and turns mismatches into Error::yaml exceptions whose
 * messages end with the node's position when it has one. A Record wraps one mapping, rejects
 * duplicate keys up front, and hands out field nodes by name. The read_ functions then convert
 * those nodes to strings, bounded unsigned integers or string lists. load parses text into the
 * node tree they start from.
 */
#include "yaml_fields.h"

#include <charconv>

namespace tarrow::tolvane::yaml_fields {

// yaml-cpp marks count from zero, so line and column are shifted by one; a node without a mark
// adds nothing.
std::string where(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return {};
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

std::string kind_of(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null: return "unit value";
    case YAML::NodeType::Scalar: return "string \"" + node.Scalar() + "\"";
    case YAML::NodeType::Sequence: return "sequence";
    case YAML::NodeType::Map: return "map";
    case YAML::NodeType::Undefined: break;
  }
  return "nothing";
}

// This always throws, so code after a call runs only when the check passed.
void fail(const YAML::Node& node, const std::string& message) { throw Error::yaml(message + where(node)); }

void wrong_type(const YAML::Node& node, const std::string& expected) {
  fail(node, "invalid type: " + kind_of(node) + ", expected " + expected);
}

Record::Record(const YAML::Node& node, std::string name) : node_(node), name_(std::move(name)) {
  if (!node.IsMap()) wrong_type(node, name_);
  // yaml-cpp keeps every entry of a mapping, duplicates included, so walking
  // the entries is where a repeated key shows.
  for (const auto& entry : node) {
    // Non-scalar keys are skipped, so they can't be looked up and never count as duplicates.
    if (!entry.first.IsScalar()) continue;
    const std::string key = entry.first.Scalar();
    // emplace keeps the first entry, and a repeated key fails at the repeat's own position.
    if (!fields_.emplace(key, entry.second).second) fail(entry.first, "duplicate field `" + key + "`");
  }
}

std::optional<YAML::Node> Record::optional(const std::string& key) const {
  const auto found = fields_.find(key);
  if (found == fields_.end()) return std::nullopt;
  return found->second;
}

YAML::Node Record::required(const std::string& key) const {
  const auto found = fields_.find(key);
  // fail throws, so the dereference below runs only for a present key.
  if (found == fields_.end()) fail(node_, "missing field `" + key + "`");
  return found->second;
}

std::string read_string(const YAML::Node& node) {
  if (!node.IsScalar()) wrong_type(node, "a string");
  return node.Scalar();
}

unsigned long long read_unsigned(const YAML::Node& node, unsigned long long max) {
  if (!node.IsScalar()) wrong_type(node, "an unsigned integer");
  const std::string& text = node.Scalar();
  unsigned long long value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // One leading plus is accepted because from_chars takes none, while a minus sign still fails.
  // For example, "+42" gives 42, and "12abc" stops at 'a' and is rejected.
  if (begin != end && *begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (begin == end || ec != std::errc() || ptr != end) wrong_type(node, "an unsigned integer");
  if (value > max) fail(node, "invalid value: integer `" + text + "`, out of range");
  return value;
}

std::vector<std::string> read_string_list(const YAML::Node& node) {
  if (!node.IsSequence()) wrong_type(node, "a sequence");
  std::vector<std::string> list;
  for (const auto& item : node) list.push_back(read_string(item));
  return list;
}

YAML::Node load(std::string_view text) {
  try {
    return YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    throw Error::yaml(e.what());
  }
}

}  // namespace tarrow::tolvane::yaml_fields
