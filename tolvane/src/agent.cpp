/*
 * Turns one command into the agent's verdict. assess_command runs the matching pipeline once, then
 * copies each matched rule with its blast radius, the suggested alternatives and the
 * group-filtered context, and decides whether the command is allowed. to_json renders that verdict
 * as a JSON object. The decision is taken in a fixed order: a deny-list hit refuses, no match
 * allows, a worst severity at or above the agent's threshold refuses, and anything else allows.
 * Most optional fields are left out of the JSON when unset; severity and an alternative's
 * explanation become null instead.
 */
#include "tarrow/tolvane/agent.h"

#include "tarrow/tolvane/checks.h"

namespace tarrow::tolvane {

RiskAssessment assess_command(std::string_view command, const Settings& settings, const std::vector<Check>& checks,
                              const Environment& env, const AgentSettings& agent) {
  const Pattern& strip_quotes = strip_quotes_regex();
  const PipelineResult pipeline =
      analyze_command(command, settings, settings.min_severity(), checks, env, strip_quotes);

  RiskAssessment assessment;
  for (const Check& check : pipeline.matches) {
    // Both blast-radius fields start empty and stay empty when the pipeline has no estimate under
    // this rule's id.
    MatchedRule rule{check.id, check.description, check.severity, check.from, std::nullopt, std::nullopt};
    for (const auto& [id, info] : pipeline.blast_radii) {
      // Only the first pair with a matching id is used; any later pair with the same id is
      // ignored.
      if (id != check.id) continue;
      rule.blast_radius_scope = std::string(blast_scope_name(info.scope));
      rule.blast_radius_detail = info.detail;
      break;
    }
    assessment.matched_rules.push_back(std::move(rule));
  }
  for (const AlternativeInfo& alt : pipeline.alternatives)
    assessment.alternatives.push_back(Alternative{alt.alternative, alt.alternative_info, "regex-pattern"});

  // The level comes from group_context rather than detected_context.
  const std::string level(risk_level_name(pipeline.group_context.risk_level));
  assessment.context = AssessmentContext{level, pipeline.group_context.labels};

  if (pipeline.deny_listed) {
    assessment.allowed = false;
    assessment.denial_reason = "Command matches a deny-listed pattern";
  } else if (pipeline.matches.empty()) {
    assessment.allowed = true;
  } else if (pipeline.max_severity >= agent.auto_deny_threshold) {
    assessment.allowed = false;
    assessment.denial_reason = "Severity " + std::string(severity_label(pipeline.max_severity)) +
                               " meets or exceeds agent auto-deny threshold " +
                               std::string(severity_label(agent.auto_deny_threshold));
  } else {
    assessment.allowed = true;
  }
  // Left unset without matches, because max_severity then only holds its default.
  if (!pipeline.matches.empty()) assessment.severity = pipeline.max_severity;

  if (!pipeline.blast_radii.empty()) {
    const BlastRadiusInfo* widest = nullptr;
    for (const auto& entry : pipeline.blast_radii)
      if (!widest || entry.second.scope >= widest->scope) widest = &entry.second;
    assessment.blast_radius_scope = std::string(blast_scope_name(widest->scope));
    assessment.blast_radius_detail = widest->detail;
  }
  // Approval is requested only for a refused command, and only when the agent setting asks for it.
  assessment.requires_human_approval = agent.require_approval_when_denied && !assessment.allowed;
  assessment.risk_level = level;
  return assessment;
}

nlohmann::json to_json(const RiskAssessment& a) {
  using nlohmann::json;
  json object = json::object();
  object["allowed"] = a.allowed;
  object["risk_level"] = a.risk_level;
  // The key is always present: the severity name when a rule matched, otherwise null.
  object["severity"] = a.severity ? json(std::string(severity_name(*a.severity))) : json(nullptr);
  json rules = json::array();
  for (const MatchedRule& rule : a.matched_rules) {
    json r = json::object();
    r["id"] = rule.id;
    r["description"] = rule.description;
    r["severity"] = std::string(severity_name(rule.severity));
    r["group"] = rule.group;
    if (rule.blast_radius_scope) r["blast_radius_scope"] = *rule.blast_radius_scope;
    if (rule.blast_radius_detail) r["blast_radius_detail"] = *rule.blast_radius_detail;
    rules.push_back(std::move(r));
  }
  object["matched_rules"] = std::move(rules);
  json alternatives = json::array();
  for (const Alternative& alt : a.alternatives) {
    json entry = json::object();
    entry["command"] = alt.command;
    entry["explanation"] = alt.explanation ? json(*alt.explanation) : json(nullptr);
    entry["source"] = alt.source;
    alternatives.push_back(std::move(entry));
  }
  object["alternatives"] = std::move(alternatives);
  json context = json::object();
  context["risk_level"] = a.context.risk_level;
  context["labels"] = a.context.labels;
  object["context"] = std::move(context);
  if (a.explanation) object["explanation"] = *a.explanation;
  object["requires_human_approval"] = a.requires_human_approval;
  if (a.denial_reason) object["denial_reason"] = *a.denial_reason;
  if (a.blast_radius_scope) object["blast_radius_scope"] = *a.blast_radius_scope;
  if (a.blast_radius_detail) object["blast_radius_detail"] = *a.blast_radius_detail;
  return object;
}

}  // namespace tarrow::tolvane
