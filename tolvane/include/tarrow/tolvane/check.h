// The rule record: one regular expression with its group, severity,
// description, optional filters and a safer alternative, and its YAML form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarrow/tolvane/pattern.h"

namespace YAML {
class Node;
}

namespace tarrow::tolvane {

enum class Severity { Info, Low, Medium, High, Critical };
enum class Challenge { Math, Enter, Yes };

// "Info" ... "Critical", as YAML and JSON spell them.
std::string_view severity_name(Severity severity);
// "INFO" ... "CRITICAL", for messages.
std::string_view severity_label(Severity severity);
std::optional<Severity> parse_severity(std::string_view text);
std::string_view challenge_name(Challenge challenge);
std::optional<Challenge> parse_challenge(std::string_view text);

struct Filter {
  enum class Type { PathExists, NotContains, Contains };
  Type type = Type::NotContains;
  unsigned group = 0;  // PathExists: the capture group naming the path
  std::string text;    // NotContains, Contains: the substring

  static Filter path_exists(unsigned group) { return {Type::PathExists, group, {}}; }
  static Filter not_contains(std::string text) { return {Type::NotContains, 0, std::move(text)}; }
  static Filter contains(std::string text) { return {Type::Contains, 0, std::move(text)}; }
};

struct Check {
  Check(std::string id_, Pattern test_, std::string description_, std::string from_)
      : id(std::move(id_)), test(std::move(test_)), description(std::move(description_)), from(std::move(from_)) {}

  std::string id;
  Pattern test;
  std::string description;
  std::string from;
  Challenge challenge = Challenge::Math;
  std::vector<Filter> filters;
  std::optional<std::string> alternative;
  std::optional<std::string> alternative_info;
  Severity severity = Severity::Medium;
};

// Reads one rule from a YAML mapping; throws tarrow::tolvane::Error (Yaml).
Check read_check(const YAML::Node& node);
// Reads a rule file: one YAML document holding a sequence of rules.
std::vector<Check> parse_checks(std::string_view yaml_text);

}  // namespace tarrow::tolvane
