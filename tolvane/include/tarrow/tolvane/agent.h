// The library's single yes-or-no entry: runs the matching pipeline on one
// command and decides whether it may run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarrow/tolvane/check.h"
#include "tarrow/tolvane/config.h"
#include "tarrow/tolvane/env.h"

namespace tarrow::tolvane {

struct MatchedRule {
  std::string id;
  std::string description;
  Severity severity = Severity::Medium;
  std::string group;
  std::optional<std::string> blast_radius_scope;
  std::optional<std::string> blast_radius_detail;
};

struct Alternative {
  std::string command;
  std::optional<std::string> explanation;
  std::string source = "regex-pattern";
};

struct AssessmentContext {
  std::string risk_level;
  std::vector<std::string> labels;
};

struct RiskAssessment {
  bool allowed = true;
  std::string risk_level;
  std::optional<Severity> severity;
  std::vector<MatchedRule> matched_rules;
  std::vector<Alternative> alternatives;
  AssessmentContext context;
  std::optional<std::string> explanation;
  bool requires_human_approval = false;
  std::optional<std::string> denial_reason;
  std::optional<std::string> blast_radius_scope;
  std::optional<std::string> blast_radius_detail;
};

RiskAssessment assess_command(std::string_view command, const Settings& settings, const std::vector<Check>& checks,
                              const Environment& env, const AgentSettings& agent);

// The JSON form; nlohmann::json keeps object keys sorted at every level.
nlohmann::json to_json(const RiskAssessment& assessment);

}  // namespace tarrow::tolvane
