// The library's configuration: which catalogue groups and rules are active,
// the deny list, context detection, blast radius and the agent's thresholds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarrow/tolvane/check.h"
#include "tarrow/tolvane/context.h"

namespace tarrow::tolvane {

struct LlmConfig {
  std::string provider;
  std::string model;
};

struct AgentSettings {
  bool require_approval_when_denied = false;
  Severity auto_deny_threshold = Severity::High;
};

struct Settings {
  std::vector<std::string> enabled_groups = default_enabled_groups();
  std::vector<std::string> excluded_groups;
  std::vector<std::string> ignored_rule_ids;
  std::vector<std::string> denied_rule_ids;
  ContextConfig context_config;
  bool blast_radius_enabled = true;
  AgentSettings agent;
  std::optional<Severity> min_severity_base;
  std::optional<Severity> min_severity_override;
  std::optional<LlmConfig> llm;

  // The override when set, else the base value.
  std::optional<Severity> min_severity() const {
    return min_severity_override ? min_severity_override : min_severity_base;
  }

  // Copies of the built-in rules of the enabled groups, in catalogue order.
  std::vector<Check> get_active_checks() const;
  // The same, without the rules that cannot match `command`: those whose
  // required literals are all absent from the command with its quoted text
  // removed. Matching `command` against the result finds exactly what matching
  // it against every active rule finds, at a fraction of the cost.
  std::vector<Check> get_active_checks_for(std::string_view command) const;

  static std::vector<std::string> default_enabled_groups();
};

// The built-in catalogue, built on first use and shared afterwards.
const std::vector<Check>& all_checks_cached();

}  // namespace tarrow::tolvane
