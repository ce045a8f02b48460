/*
 * Reads rule checks from YAML and maps the Severity and Challenge enums to and from their names.
 * parse_checks requires the document to be a sequence and hands each entry to read_check, which
 * validates the fields and reports errors against the offending node. Filters are read as a tagged
 * map with a type and a value. YAML library exceptions raised while reading entries are rethrown
 * as Error::yaml.
 */
#include "tarrow/tolvane/check.h"

#include <array>

#include "yaml_fields.h"

namespace tarrow::tolvane {
namespace {

// The order must match the Severity enum: the name lookups index by the enum's integer value, and
// parse_severity casts the found position back to the enum.
constexpr std::array<std::string_view, 5> kSeverityNames{"Info", "Low", "Medium", "High", "Critical"};
constexpr std::array<std::string_view, 5> kSeverityLabels{"INFO", "LOW", "MEDIUM", "HIGH", "CRITICAL"};
// The same positional rule holds for the Challenge enum.
constexpr std::array<std::string_view, 3> kChallengeNames{"Math", "Enter", "Yes"};

template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& names) {
  std::string text;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) text += ", ";
    text += "`" + std::string(names[i]) + "`";
  }
  return text;
}

Filter read_filter(const YAML::Node& node) {
  const yaml_fields::Record record(node, "internally tagged enum Filter");
  const YAML::Node type = record.required("type");
  const std::string name = yaml_fields::read_string(type);
  const YAML::Node value = record.required("value");
  // The value is read as unsigned with the 32-bit maximum passed as the bound, then cast to the
  // group number.
  if (name == "PathExists")
    return Filter::path_exists(static_cast<unsigned>(yaml_fields::read_unsigned(value, 0xFFFFFFFFull)));
  if (name == "NotContains") return Filter::not_contains(yaml_fields::read_string(value));
  if (name == "Contains") return Filter::contains(yaml_fields::read_string(value));
  // Any other type name gets an unknown-variant error that names the three accepted types.
  yaml_fields::fail(type, "unknown variant `" + name + "`, expected one of `PathExists`, `NotContains`, `Contains`");
}

}  // namespace

std::string_view severity_name(Severity severity) { return kSeverityNames[static_cast<std::size_t>(severity)]; }
std::string_view severity_label(Severity severity) { return kSeverityLabels[static_cast<std::size_t>(severity)]; }

// A linear search that is case-sensitive, so "high" is rejected while "High" parses.
std::optional<Severity> parse_severity(std::string_view text) {
  for (std::size_t i = 0; i < kSeverityNames.size(); ++i)
    if (kSeverityNames[i] == text) return static_cast<Severity>(i);
  return std::nullopt;
}

std::string_view challenge_name(Challenge challenge) { return kChallengeNames[static_cast<std::size_t>(challenge)]; }

std::optional<Challenge> parse_challenge(std::string_view text) {
  for (std::size_t i = 0; i < kChallengeNames.size(); ++i)
    if (kChallengeNames[i] == text) return static_cast<Challenge>(i);
  return std::nullopt;
}

Check read_check(const YAML::Node& node) {
  const yaml_fields::Record record(node, "struct Check");
  std::string id = yaml_fields::read_string(record.required("id"));
  const YAML::Node test = record.required("test");
  std::string description = yaml_fields::read_string(record.required("description"));
  std::string from = yaml_fields::read_string(record.required("from"));

  // The test starts as an empty deferred pattern and is replaced only after every other field is
  // read. A bad challenge, filter or severity is therefore reported before the pattern is
  // compiled.
  Check check(std::move(id), Pattern::deferred({}, {}), std::move(description), std::move(from));
  if (const auto challenge = record.optional("challenge")) {
    const std::string text = yaml_fields::read_string(*challenge);
    const auto parsed = parse_challenge(text);
    if (!parsed) yaml_fields::fail(*challenge, "unknown variant `" + text + "`, expected one of " + one_of(kChallengeNames));
    check.challenge = *parsed;
  }
  if (const auto filters = record.optional("filters")) {
    if (!filters->IsSequence()) yaml_fields::wrong_type(*filters, "a sequence");
    for (const auto& filter : *filters) check.filters.push_back(read_filter(filter));
  }
  // An explicit null is treated like a missing key.
  if (const auto alternative = record.optional("alternative"); alternative && !alternative->IsNull())
    check.alternative = yaml_fields::read_string(*alternative);
  if (const auto info = record.optional("alternative_info"); info && !info->IsNull())
    check.alternative_info = yaml_fields::read_string(*info);
  if (const auto severity = record.optional("severity")) {
    const std::string text = yaml_fields::read_string(*severity);
    const auto parsed = parse_severity(text);
    if (!parsed) yaml_fields::fail(*severity, "unknown variant `" + text + "`, expected one of " + one_of(kSeverityNames));
    check.severity = *parsed;
  }
  // Compile errors are re-reported against the test node, so the message points at that field.
  try {
    check.test = Pattern::compile(yaml_fields::read_string(test));
  } catch (const Error& e) {
    yaml_fields::fail(test, e.what());
  }
  return check;
}

std::vector<Check> parse_checks(std::string_view yaml_text) {
  const YAML::Node document = yaml_fields::load(yaml_text);
  if (!document.IsSequence()) yaml_fields::wrong_type(document, "a sequence");
  std::vector<Check> checks;
  checks.reserve(document.size());
  // Only YAML library exceptions are converted here; errors from read_check itself propagate
  // unchanged.
  try {
    for (const auto& node : document) checks.push_back(read_check(node));
  } catch (const YAML::Exception& e) {
    throw Error::yaml(e.what());
  }
  return checks;
}

}  // namespace tarrow::tolvane
