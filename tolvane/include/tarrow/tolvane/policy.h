// A project's own tightening of the rules: ".tolvane.yaml" in the working
// folder or above, with extra rules, deny ids and per-branch challenge
// overrides. Everything is read through the Environment.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarrow/tolvane/check.h"
#include "tarrow/tolvane/context.h"
#include "tarrow/tolvane/env.h"

namespace tarrow::tolvane {

struct Override {
  std::string id;
  std::optional<Challenge> challenge;
  std::optional<std::vector<std::string>> on_branches;
};

struct ProjectPolicy {
  std::uint32_t version = 0;
  std::vector<Check> checks;
  std::vector<Override> overrides;
  std::vector<std::string> deny;
  std::optional<ContextConfig> context;
};

struct MergedPolicy {
  std::vector<Check> checks;
  std::vector<std::string> deny;
  std::map<std::string, Challenge> challenge_overrides;
};

inline constexpr std::string_view kPolicyFileName = ".tolvane.yaml";

// Parses a policy file's text; throws tarrow::tolvane::Error (Yaml).
ProjectPolicy parse_policy(std::string_view yaml_text);
// The policy that governs `current_dir`, or none; never fails.
std::optional<ProjectPolicy> discover(const Environment& env, const std::string& current_dir);
MergedPolicy merge_into_settings(const ProjectPolicy& policy, const std::optional<std::string>& branch);

}  // namespace tarrow::tolvane
