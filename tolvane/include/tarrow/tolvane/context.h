// The circumstances a command runs in (SSH, root, git branch, Kubernetes
// context, production variables) and the risk level they add up to. The level
// is reported, never enforced.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tarrow/tolvane/check.h"
#include "tarrow/tolvane/env.h"

namespace YAML {
class Node;
}

namespace tarrow::tolvane {

enum class RiskLevel { Normal, Elevated, Critical };
std::string_view risk_level_name(RiskLevel level);

struct EscalationConfig {
  Challenge elevated = Challenge::Enter;
  Challenge critical = Challenge::Yes;
};

std::vector<std::string> default_protected_branches();
std::map<std::string, std::string> default_production_env_vars();
std::vector<std::string> default_production_k8s_patterns();

struct ContextConfig {
  std::vector<std::string> protected_branches = default_protected_branches();
  std::vector<std::string> production_k8s_patterns = default_production_k8s_patterns();
  std::map<std::string, std::string> production_env_vars = default_production_env_vars();
  std::vector<std::string> sensitive_paths;
  EscalationConfig escalation;
};

// Reads the YAML form; throws tarrow::tolvane::Error (Yaml).
ContextConfig read_context_config(const YAML::Node& node);

struct RuntimeContext {
  bool is_ssh = false;
  bool is_root = false;
  std::optional<std::string> git_branch;
  std::optional<std::string> k8s_context;
  std::vector<std::string> env_signals;
  RiskLevel risk_level = RiskLevel::Normal;
  std::vector<std::string> labels;

  // A copy keeping the branch only for "git" and the Kubernetes context only
  // for "kubernetes" among `groups`, with labels and level recomputed.
  RuntimeContext filter_for_groups(const std::set<std::string>& groups, const ContextConfig& config) const;
};

RuntimeContext detect(const Environment& env, const ContextConfig& config);
RiskLevel compute_risk_level(const RuntimeContext& context, const ContextConfig& config);
bool branch_matches_any(std::string_view branch, const std::vector<std::string>& patterns);

}  // namespace tarrow::tolvane
