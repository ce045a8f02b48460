/*
 * Detects the runtime context a command runs in and grades its risk. detect reads SSH and root
 * markers and production environment variables, and asks git and kubectl for the branch and the
 * Kubernetes context. It then rebuilds the labels and computes the risk level from those fields.
 * filter_for_groups copies a context and keeps the branch and Kubernetes context only for the
 * groups that use them, then recomputes the labels and risk so both keep following the fields they
 * derive from. read_context_config parses YAML overrides; absent keys leave the
 * default-constructed values.
 */
#include "tarrow/tolvane/context.h"

#include <tarrow/text/Text.h>

#include "text_helpers.h"
#include "tarrow/tolvane/diagnostics.h"
#include "yaml_fields.h"

namespace tarrow::tolvane {

std::string_view risk_level_name(RiskLevel level) {
  switch (level) {
    case RiskLevel::Normal: return "Normal";
    case RiskLevel::Elevated: return "Elevated";
    case RiskLevel::Critical: return "Critical";
  }
  // The fallback for values outside the three enumerators.
  return "Normal";
}

std::vector<std::string> default_protected_branches() { return {"main", "master", "production", "release/*"}; }

std::map<std::string, std::string> default_production_env_vars() {
  return {{"ENVIRONMENT", "production"}, {"NODE_ENV", "production"}, {"RAILS_ENV", "production"}};
}

std::vector<std::string> default_production_k8s_patterns() { return {"prod", "production", "prd", "live"}; }

namespace {

Challenge read_challenge(const YAML::Node& node) {
  const std::string text = yaml_fields::read_string(node);
  const auto parsed = parse_challenge(text);
  // The listed names follow the order used by parse_challenge.
  if (!parsed) yaml_fields::fail(node, "unknown variant `" + text + "`, expected one of `Math`, `Enter`, `Yes`");
  return *parsed;
}

std::vector<std::string> read_list(const YAML::Node& node, const std::string& record) {
  if (!node.IsSequence()) yaml_fields::wrong_type(node, "a sequence in " + record);
  return yaml_fields::read_string_list(node);
}

// Labels are cleared first, so rebuilding after fields change never duplicates them. Their order
// is ssh, root, branch, k8s.
void rebuild_labels(RuntimeContext& context) {
  context.labels.clear();
  if (context.is_ssh) context.labels.emplace_back("ssh=true");
  if (context.is_root) context.labels.emplace_back("root=true");
  if (context.git_branch) context.labels.push_back("branch=" + *context.git_branch);
  if (context.k8s_context) context.labels.push_back("k8s=" + *context.k8s_context);
}

}  // namespace

ContextConfig read_context_config(const YAML::Node& node) {
  const std::string name = "struct ContextConfig";
  const yaml_fields::Record record(node, name);
  ContextConfig config;
  if (const auto v = record.optional("protected_branches")) config.protected_branches = read_list(*v, name);
  if (const auto v = record.optional("production_k8s_patterns")) config.production_k8s_patterns = read_list(*v, name);
  if (const auto v = record.optional("production_env_vars")) {
    if (!v->IsMap()) yaml_fields::wrong_type(*v, "a map");
    // The map replaces its previous contents instead of merging, so only the YAML entries remain.
    // The list fields are likewise replaced whole.
    config.production_env_vars.clear();
    for (const auto& entry : *v)
      config.production_env_vars[yaml_fields::read_string(entry.first)] = yaml_fields::read_string(entry.second);
  }
  if (const auto v = record.optional("sensitive_paths")) config.sensitive_paths = read_list(*v, name);
  // Each escalation key is optional; a missing one keeps the current challenge.
  if (const auto v = record.optional("escalation")) {
    const yaml_fields::Record escalation(*v, "struct EscalationConfig");
    if (const auto e = escalation.optional("elevated")) config.escalation.elevated = read_challenge(*e);
    if (const auto c = escalation.optional("critical")) config.escalation.critical = read_challenge(*c);
  }
  return config;
}

bool branch_matches_any(std::string_view branch, const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    if (pattern.size() >= 2 && pattern.ends_with("/*")) {
      if (branch.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1))) return true;
    } else if (branch == pattern) {
      return true;
    }
  }
  return false;
}

// The first rule that applies wins: root, then a protected branch, then a case-insensitive
// substring of a Kubernetes pattern ("gke-prod-eu" contains "prod"), then any production
// environment signal. SSH alone gives only Elevated.
RiskLevel compute_risk_level(const RuntimeContext& context, const ContextConfig& config) {
  if (context.is_root) return RiskLevel::Critical;
  if (context.git_branch && branch_matches_any(*context.git_branch, config.protected_branches))
    return RiskLevel::Critical;
  if (context.k8s_context) {
    const std::string lowered = tarrow::text::asciiLower(*context.k8s_context);
    for (const std::string& pattern : config.production_k8s_patterns)
      if (lowered.find(tarrow::text::asciiLower(pattern)) != std::string::npos) return RiskLevel::Critical;
  }
  if (!context.env_signals.empty()) return RiskLevel::Critical;
  return context.is_ssh ? RiskLevel::Elevated : RiskLevel::Normal;
}

RuntimeContext detect(const Environment& env, const ContextConfig& config) {
  RuntimeContext context;
  context.is_ssh = env.var("SSH_CONNECTION").has_value() || env.var("SSH_TTY").has_value();
  const auto euid = env.var("EUID");
  // Root is read only from the EUID variable, which must be exactly "0".
  context.is_root = euid && *euid == "0";
  // Both external queries run on every detect call; analyze_command calls detect only once a rule
  // or policy check applies.
  context.git_branch = env.run_command("git", {"rev-parse", "--abbrev-ref", "HEAD"}, 100);
  context.k8s_context = env.run_command("kubectl", {"config", "current-context"}, 100);
  for (const auto& [name, expected] : config.production_env_vars) {
    const auto value = env.var(name);
    // Values compare case-insensitively, and the actual value is recorded: NODE_ENV=Production
    // gives "NODE_ENV=Production".
    if (value && tarrow::text::equalsIgnoringAsciiCase(*value, expected)) context.env_signals.push_back(name + "=" + *value);
  }
  rebuild_labels(context);
  context.risk_level = compute_risk_level(context, config);
  diagnostics::log(diagnostics::Level::Debug, [&] {
    auto optional = [](const std::optional<std::string>& v) { return v ? "Some(\"" + *v + "\")" : std::string("None"); };
    return "detected context: RuntimeContext { is_ssh: " + std::string(context.is_ssh ? "true" : "false") +
           ", is_root: " + (context.is_root ? "true" : "false") + ", git_branch: " + optional(context.git_branch) +
           ", k8s_context: " + optional(context.k8s_context) + ", env_signals: " + debug_list(context.env_signals) +
           ", risk_level: " + std::string(risk_level_name(context.risk_level)) + ", labels: " + debug_list(context.labels) + " }";
  });
  return context;
}

RuntimeContext RuntimeContext::filter_for_groups(const std::set<std::string>& groups,
                                                 const ContextConfig& config) const {
  RuntimeContext narrowed;
  narrowed.is_ssh = is_ssh;
  narrowed.is_root = is_root;
  // SSH, root and environment signals always survive, while the branch and Kubernetes context need
  // a "git" or "kubernetes" group. A protected branch therefore stops raising the risk when no git
  // rule matched.
  narrowed.env_signals = env_signals;
  if (groups.count("git")) narrowed.git_branch = git_branch;
  if (groups.count("kubernetes")) narrowed.k8s_context = k8s_context;
  rebuild_labels(narrowed);
  narrowed.risk_level = compute_risk_level(narrowed, config);
  return narrowed;
}

}  // namespace tarrow::tolvane
