// The literal command inspector: reads a command the way a shell would (quotes,
// escapes, comments, separators), skips wrappers such as env and exec, and
// finds recursive or forced rm, find -delete and git reset --hard even when
// their flags are quoted or hidden in a nested shell's command string.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarrow/tolvane/shell_words.h"

#include "tarrow/riskwarden/rule_permissions.h"

namespace tarrow::riskwarden {

struct LiteralFinding {
  std::string rule_id;
  std::string message;
  bool operator==(const LiteralFinding&) const = default;
};

// The only failure: quoting a shell could not read ("Unbalanced shell quoting").
struct QuotingError {
  bool operator==(const QuotingError&) const = default;
};

using InspectResult = std::variant<std::monostate, LiteralFinding, QuotingError>;

inline constexpr unsigned kLiteralDepthLimit = 9;

InspectResult inspect_nested(std::string_view command, unsigned depth, const RulePermissions& permissions);

using tarrow::tolvane::shell::split_words;

}  // namespace tarrow::riskwarden
