// Strict reading of YAML mappings into records: unknown keys are ignored, a key
// given twice and a missing required key are refused, and every refusal names
// the field and its place in the text the way a reader of records words it.
#pragma once

#include <yaml-cpp/yaml.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarrow/tolvane/error.h"

namespace tarrow::tolvane::yaml_fields {

std::string where(const YAML::Node& node);
std::string kind_of(const YAML::Node& node);
[[noreturn]] void fail(const YAML::Node& node, const std::string& message);
[[noreturn]] void wrong_type(const YAML::Node& node, const std::string& expected);

class Record {
 public:
  // `name` is the record's name in messages ("struct Check").
  Record(const YAML::Node& node, std::string name);

  std::optional<YAML::Node> optional(const std::string& key) const;
  YAML::Node required(const std::string& key) const;
  const YAML::Node& node() const { return node_; }

 private:
  YAML::Node node_;
  std::string name_;
  std::map<std::string, YAML::Node> fields_;
};

std::string read_string(const YAML::Node& node);
unsigned long long read_unsigned(const YAML::Node& node, unsigned long long max);
std::vector<std::string> read_string_list(const YAML::Node& node);
// Parses one YAML document; a reader error becomes tarrow::tolvane::Error (Yaml).
YAML::Node load(std::string_view text);

}  // namespace tarrow::tolvane::yaml_fields
