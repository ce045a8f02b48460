/*
 * Tests runtime context detection and its configuration. detect reads variables and a git branch
 * probe from FakeEnvironment and yields labels, production signals, a branch and a risk level.
 * filter_for_groups keeps only what concerns the matched groups and recomputes the level from
 * that. branch_matches_any does the branch pattern matching, and read_context_config reads YAML
 * strictly, keeping defaults for absent keys.
 */
#include <gtest/gtest.h>
#include "tarrow/tolvane/context.h"
#include <yaml-cpp/yaml.h>

#include "fake_environment.h"

namespace tarrow::tolvane {
namespace {

using testing::FakeEnvironment;

TEST(Context, DetectionFromVariablesAndProbes) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<std::string> branch;
    std::vector<std::string> labels;
    std::vector<std::string> signals;
    RiskLevel level;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt, {}, {}, RiskLevel::Normal},
      {"empty SSH_TTY", {{"SSH_TTY", ""}}, std::nullopt, {"ssh=true"}, {}, RiskLevel::Elevated},
      {"SSH_CONNECTION", {{"SSH_CONNECTION", "10.0.0.1 5000 10.0.0.2 22"}}, std::nullopt, {"ssh=true"}, {}, RiskLevel::Elevated},
      {"root", {{"EUID", "0"}}, std::nullopt, {"root=true"}, {}, RiskLevel::Critical},
      {"EUID 00", {{"EUID", "00"}}, std::nullopt, {}, {}, RiskLevel::Normal},
      {"EUID 1000", {{"EUID", "1000"}}, std::nullopt, {}, {}, RiskLevel::Normal},
      {"production, any case", {{"NODE_ENV", "Production"}}, std::nullopt, {}, {"NODE_ENV=Production"}, RiskLevel::Critical},
      {"not production", {{"RAILS_ENV", "staging"}}, std::nullopt, {}, {}, RiskLevel::Normal},
      {"all variables in name order", {{"RAILS_ENV", "production"}, {"ENVIRONMENT", "PRODUCTION"}}, std::nullopt, {},
       {"ENVIRONMENT=PRODUCTION", "RAILS_ENV=production"}, RiskLevel::Critical},
      {"protected branch", {}, "release/2.1", {"branch=release/2.1"}, {}, RiskLevel::Critical},
      {"branch named release", {}, "release", {"branch=release"}, {}, RiskLevel::Normal},
      {"ssh and feature branch", {{"SSH_TTY", "/dev/pts/1"}}, "feature/x", {"ssh=true", "branch=feature/x"}, {}, RiskLevel::Elevated},
  };
  for (const Case& c : cases) {
    FakeEnvironment env;
    env.vars = c.vars;
    // Without an answer the branch probe fails, and git_branch stays nullopt.
    if (c.branch) env.answers["git rev-parse --abbrev-ref HEAD"] = *c.branch;
    const RuntimeContext context = detect(env, ContextConfig{});
    EXPECT_EQ(context.labels, c.labels) << c.name;
    EXPECT_EQ(context.env_signals, c.signals) << c.name;
    EXPECT_EQ(context.risk_level, c.level) << c.name;
    EXPECT_EQ(context.git_branch, c.branch) << c.name;
  }
}

TEST(Context, NarrowingToMatchedGroups) {
  FakeEnvironment env;
  env.answers["git rev-parse --abbrev-ref HEAD"] = "release/2.1";
  // The mixed-case "Team-PROD-east" counts as production, while "staging" below does not.
  env.answers["kubectl config current-context"] = "Team-PROD-east";
  const ContextConfig config;
  const RuntimeContext context = detect(env, config);
  EXPECT_EQ(context.labels, (std::vector<std::string>{"branch=release/2.1", "k8s=Team-PROD-east"}));

  // Only the branch label is relevant to git, and the protected branch still makes the level
  // Critical.
  const RuntimeContext git = context.filter_for_groups({"git"}, config);
  EXPECT_EQ(git.labels, std::vector<std::string>{"branch=release/2.1"});
  EXPECT_EQ(git.risk_level, RiskLevel::Critical);

  const RuntimeContext fs = context.filter_for_groups({"fs"}, config);
  EXPECT_TRUE(fs.labels.empty());
  EXPECT_EQ(fs.risk_level, RiskLevel::Normal);

  const RuntimeContext k8s = context.filter_for_groups({"kubernetes"}, config);
  EXPECT_EQ(k8s.labels, std::vector<std::string>{"k8s=Team-PROD-east"});
  EXPECT_EQ(k8s.risk_level, RiskLevel::Critical);
  // Only the exact group "kubernetes" takes the cluster context into account; "kubernetes-strict"
  // does not.
  EXPECT_EQ(context.filter_for_groups({"kubernetes-strict"}, config).risk_level, RiskLevel::Normal);

  RuntimeContext staging = context;
  staging.k8s_context = "staging";
  EXPECT_EQ(staging.filter_for_groups({"kubernetes"}, config).risk_level, RiskLevel::Normal);
}

TEST(Context, BranchPatterns) {
  const std::vector<std::string> patterns{"main", "release/*"};
  EXPECT_TRUE(branch_matches_any("main", patterns));
  EXPECT_TRUE(branch_matches_any("release/1.2", patterns));
  EXPECT_TRUE(branch_matches_any("release/", patterns));
  EXPECT_FALSE(branch_matches_any("release", patterns));
  EXPECT_FALSE(branch_matches_any("Main", patterns));
  EXPECT_FALSE(branch_matches_any("main", {}));
  // A lone "*" matches only the literal "*", not every branch.
  EXPECT_TRUE(branch_matches_any("*", {"*"}));
  EXPECT_FALSE(branch_matches_any("dev", {"*"}));
  EXPECT_TRUE(branch_matches_any("/x", {"/*"}));
}

TEST(Context, ConfigFromYaml) {
  // The list replaces the default whole, the unknown key "extra" is ignored, and every absent
  // field keeps its default.
  const ContextConfig replaced = read_context_config(YAML::Load("protected_branches: [trunk]\nextra: 1\n"));
  EXPECT_EQ(replaced.protected_branches, std::vector<std::string>{"trunk"});
  EXPECT_EQ(replaced.production_k8s_patterns, default_production_k8s_patterns());
  EXPECT_EQ(replaced.escalation.critical, Challenge::Yes);

  // An empty list is kept as empty; escalation keys are read one by one, so critical keeps Yes.
  const ContextConfig empty = read_context_config(YAML::Load("protected_branches: []\nescalation: {elevated: Math}\n"));
  EXPECT_TRUE(empty.protected_branches.empty());
  EXPECT_EQ(empty.escalation.elevated, Challenge::Math);
  EXPECT_EQ(empty.escalation.critical, Challenge::Yes);
  RuntimeContext context;
  context.git_branch = "main";
  // With no protected branch, "main" leaves the level Normal.
  EXPECT_EQ(compute_risk_level(context, empty), RiskLevel::Normal);

  // A scalar where a list is expected and a key given twice both throw Error.
  EXPECT_THROW(read_context_config(YAML::Load("protected_branches: main\n")), Error);
  EXPECT_THROW(read_context_config(YAML::Load("sensitive_paths: []\nsensitive_paths: []\n")), Error);
  try {
    read_context_config(YAML::Load("- a"));
    ADD_FAILURE();
  } catch (const Error& e) {
    // A root that is not a mapping gives a message naming the record as "struct ContextConfig".
    EXPECT_NE(std::string(e.what()).find("struct ContextConfig"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tarrow::tolvane
