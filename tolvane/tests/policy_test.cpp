/*
 * Tests for reading a project policy, merging its challenge overrides for a branch, finding it
 * through a fake environment, and letting its rules and deny list take part in assessing a
 * command. parse_policy must throw Error on a missing or repeated version, a wrong type, a
 * non-mapping top level or a rule whose expression does not compile, yet accept keys it does not
 * know. discover must never throw: every failure yields no policy, and unreadable or invalid files
 * become warnings sent through the diagnostics receiver.
 */
#include <gtest/gtest.h>
#include "tarrow/tolvane/checks.h"
#include "tarrow/tolvane/diagnostics.h"
#include "tarrow/tolvane/policy.h"

#include "fake_environment.h"

namespace tarrow::tolvane {
namespace {

using testing::FakeEnvironment;

TEST(Policy, ReadingTheFile) {
  EXPECT_EQ(parse_policy("version: 1").version, 1u);
  EXPECT_TRUE(parse_policy("version: 1").checks.empty());
  EXPECT_THROW(parse_policy("deny: [a:b]"), Error);                      // version missing
  EXPECT_THROW(parse_policy("version: 1\nversion: 2\n"), Error);         // duplicate
  EXPECT_THROW(parse_policy("version: -1"), Error);                      // wrong type
  EXPECT_THROW(parse_policy("- version: 1"), Error);                     // not a mapping
  // The test 'x(' does not compile, so the whole policy is refused while it is read rather than
  // when the rule is used.
  EXPECT_THROW(parse_policy("version: 1\nchecks: [{id: a:b, from: a, test: 'x(', description: d}]"), Error);
  // The unknown keys "extra" and the override's "note" are accepted without error.
  const ProjectPolicy p = parse_policy(R"(
version: 2
extra: ignored
checks:
  - id: project:deploy
    from: project
    test: '\./deploy\.sh\s+prod'
    description: "Deploys to production."
    severity: High
overrides:
  - {id: git:force_push, challenge: Yes, on_branches: ["release/*"], note: ignored}
deny: [project:deploy]
context:
  protected_branches: [trunk]
)");
  EXPECT_EQ(p.version, 2u);
  ASSERT_EQ(p.checks.size(), 1u);
  EXPECT_EQ(p.deny, std::vector<std::string>{"project:deploy"});
  ASSERT_TRUE(p.context);
  EXPECT_EQ(p.context->protected_branches, std::vector<std::string>{"trunk"});
}

TEST(Policy, OverridesPerBranch) {
  const ProjectPolicy p = parse_policy(R"(
version: 1
overrides:
  - {id: a:release, challenge: Yes, on_branches: ["release/*"]}
  - {id: a:always, challenge: Enter}
  - {id: a:always, challenge: Math}
  - {id: a:none}
)");
  // With no branch only the entries without on_branches apply; the later a:always (Math) replaces
  // the earlier (Enter), and a:none, with no challenge, adds nothing.
  const auto none = merge_into_settings(p, std::nullopt).challenge_overrides;
  EXPECT_EQ(none, (std::map<std::string, Challenge>{{"a:always", Challenge::Math}}));
  const auto release = merge_into_settings(p, "release/3").challenge_overrides;
  EXPECT_EQ(release, (std::map<std::string, Challenge>{{"a:always", Challenge::Math}, {"a:release", Challenge::Yes}}));
  EXPECT_EQ(merge_into_settings(p, "main").challenge_overrides.count("a:release"), 0u);
}

TEST(Policy, DiscoveryNeverFails) {
  std::vector<std::string> warnings;
  // Only warnings are collected; the count checked below shows which discovery steps produce one.
  diagnostics::set_receiver([&](diagnostics::Level level, std::string_view message) {
    if (level == diagnostics::Level::Warning) warnings.emplace_back(message);
  });
  FakeEnvironment env;
  // No policy_folder is set, so nothing is looked up and no warning is raised.
  EXPECT_FALSE(discover(env, "/work/app"));  // nothing found, nothing read
  env.policy_folder = "/work";
  EXPECT_FALSE(discover(env, "/work/app"));  // found but unreadable
  env.files["/work/.tolvane.yaml"] = "version: [";
  EXPECT_FALSE(discover(env, "/work/app"));  // invalid
  env.files["/work/.tolvane.yaml"] = "version: 1\ndeny: [git:force_push]\n";
  const auto policy = discover(env, "/work/app");
  // The receiver is cleared before any ASSERT can return early, so it never keeps a reference to
  // the local warnings vector.
  diagnostics::set_receiver({});
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "could not read policy file /work/.tolvane.yaml: no such file");
  // Only the prefix is fixed, since the text after the colon comes from the YAML parser; rfind
  // with position 0 returning 0 means the prefix is there.
  EXPECT_EQ(warnings[1].rfind("invalid policy file /work/.tolvane.yaml: ", 0), 0u) << warnings[1];
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->deny, std::vector<std::string>{"git:force_push"});
}

TEST(Policy, RulesAndDenyListReachTheAssessment) {
  FakeEnvironment env;
  env.policy_folder = "/work";
  env.files["/work/.tolvane.yaml"] = R"(
version: 1
checks:
  - {id: project:deploy, from: project, test: 'deploy\.sh\s+prod', description: "Deploys.", severity: Low}
deny: [project:deploy]
)";
  Settings settings;
  // No catalogue rule matches, but the policy has rules: detection runs.
  const PipelineResult r =
      analyze_command("./deploy.sh prod", settings, std::nullopt, settings.get_active_checks(), env, strip_quotes_regex());
  ASSERT_EQ(r.matches.size(), 1u);
  EXPECT_EQ(r.matches[0].id, "project:deploy");
  EXPECT_TRUE(r.deny_listed);
  // The environment was consulted, which shows detection ran even though no catalogue rule
  // matched.
  EXPECT_FALSE(env.calls.empty());
}

}  // namespace
}  // namespace tarrow::tolvane
