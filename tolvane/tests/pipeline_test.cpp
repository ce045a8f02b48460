/*
 * Tests the analysis pipeline end to end against FakeEnvironment. split_command cuts a command at
 * separators outside quotes. analyze_command strips quoted text, matches rules per part and
 * against the whole command, and applies filters, a minimum severity and alternatives.
 * assess_command turns that result into an agent decision that to_json serializes. Small rules
 * built by rule() isolate one behaviour at a time; other tests run the full catalogue.
 */
#include <gtest/gtest.h>
#include <tarrow/json/Write.h>
#include "tarrow/tolvane/agent.h"
#include "tarrow/tolvane/checks.h"
#include "tarrow/tolvane/diagnostics.h"

#include "fake_environment.h"

namespace tarrow::tolvane {
namespace {

using testing::FakeEnvironment;

std::vector<std::string> ids(const std::vector<Check>& checks) {
  std::vector<std::string> out;
  for (const Check& c : checks) out.push_back(c.id);
  return out;
}

// The rule gets no filters, and its description is its id followed by " description".
Check rule(const std::string& id, const std::string& from, const std::string& test, Severity severity,
           std::optional<std::string> alternative = std::nullopt, std::optional<std::string> info = std::nullopt) {
  Check c(id, Pattern::compile(test), id + " description", from);
  c.severity = severity;
  c.alternative = std::move(alternative);
  c.alternative_info = std::move(info);
  return c;
}

// Settings is taken by value, so a call can pass its own or use the defaults.
PipelineResult analyze(std::string_view command, const std::vector<Check>& rules, const Environment& env,
                       std::optional<Severity> min = std::nullopt, Settings settings = {}) {
  return analyze_command(command, settings, min, rules, env, strip_quotes_regex());
}

TEST(SplitCommand, SeparatorsOutsideQuotes) {
  // "a;;b" keeps the empty part between separators, but a trailing ';' or '|' adds none. A single
  // '&' does not split, the spaces around a separator stay in the parts, and empty input gives no
  // parts.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"ls && rm -rf x", {"ls ", " rm -rf x"}},
      {"a;;b", {"a", "", "b"}},
      {"echo 'a|b' | wc", {"echo 'a|b' ", " wc"}},
      {"a;", {"a"}},
      {"a || b | c", {"a ", " b ", " c"}},
      {"a & b", {"a & b"}},
      {"echo \"x;y\" ; z", {"echo \"x;y\" ", " z"}},
      {"a|", {"a"}},
      {"", {}},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(split_command(text), parts) << text;
}

TEST(Analyze, QuotedTextIsRemovedBeforeMatching) {
  FakeEnvironment env;
  env.everything_exists = true;
  const auto& all = all_checks_cached();
  const PipelineResult quoted = analyze("echo 'rm -rf /'", all, env);
  // The quotes and everything between them go, leaving "echo " with its trailing space.
  EXPECT_EQ(quoted.stripped_command, "echo ");
  EXPECT_TRUE(quoted.matches.empty());
  // An unclosed quote stays in place.
  EXPECT_EQ(analyze("echo 'abc", all, env).stripped_command, "echo 'abc");
}

TEST(Analyze, FiltersDecideTheMatch) {
  FakeEnvironment env;
  const auto& all = all_checks_cached();
  // A filter keeps git:reset from matching the --soft form.
  EXPECT_EQ(ids(analyze("git reset --soft HEAD~1", all, env).matches), std::vector<std::string>{});
  EXPECT_EQ(ids(analyze("git reset HEAD", all, env).matches), std::vector<std::string>{"git:reset"});

  // The captured target "." joined to the current folder exists.
  env.existing = {"/work/app"};
  // The rule is found in the second part, and its target "." resolves to the existing "/work/app".
  const auto dot = ids(analyze("ls; rm -rf .", all, env).matches);
  EXPECT_NE(std::find(dot.begin(), dot.end(), "fs:recursively_delete"), dot.end());

  // No home folder: a "~" target counts as existing; a missing file does not.
  const auto home = ids(analyze("echo hi > ~/notes.txt", all, env).matches);
  EXPECT_NE(std::find(home.begin(), home.end(), "fs:flush_file_content"), home.end());
  const auto missing = ids(analyze("echo hi > missing.txt", all, env).matches);
  EXPECT_EQ(std::find(missing.begin(), missing.end(), "fs:flush_file_content"), missing.end());
  env.existing.insert("/work/app/present.txt");
  const auto present = ids(analyze("echo hi > present.txt", all, env).matches);
  EXPECT_NE(std::find(present.begin(), present.end(), "fs:flush_file_content"), present.end());
  // With a home folder the "~" is replaced and the path is really tested.
  env.home = "/home/me";
  const auto replaced = ids(analyze("echo hi > ~/notes.txt", all, env).matches);
  EXPECT_EQ(std::find(replaced.begin(), replaced.end(), "fs:flush_file_content"), replaced.end());
  // When the current folder cannot be told, the filter holds.
  env.cwd_fails = true;
  const auto nocwd = ids(analyze("echo hi > missing.txt", all, env).matches);
  // Without a current folder the filter cannot be checked, so the rule still matches.
  EXPECT_NE(std::find(nocwd.begin(), nocwd.end(), "fs:flush_file_content"), nocwd.end());
}

TEST(Analyze, PathExistsOnAGroupThatDidNotTakePart) {
  FakeEnvironment env;
  env.everything_exists = true;
  Check c = rule("demo:x", "demo", R"(x(y)?)", Severity::High);
  // Group 1 did not take part in matching "x", so the filter fails; group 5 does not exist in the
  // expression, so the filter fails for "xy" as well.
  c.filters = {Filter::path_exists(1)};
  EXPECT_TRUE(analyze("x", {c}, env).matches.empty());
  EXPECT_EQ(analyze("xy", {c}, env).matches.size(), 1u);
  c.filters = {Filter::path_exists(5)};
  EXPECT_TRUE(analyze("xy", {c}, env).matches.empty());
}

TEST(Analyze, EachRuleReportedOnce) {
  FakeEnvironment env;
  const std::vector<Check> rules{rule("demo:a", "demo", "alpha", Severity::Medium),
                                 rule("demo:ab", "demo", "alpha.*beta", Severity::Medium)};
  // demo:a matches two parts and the whole command; demo:ab only the whole.
  EXPECT_EQ(ids(analyze("alpha; alpha | beta", rules, env).matches),
            (std::vector<std::string>{"demo:a", "demo:ab"}));
}

// A match of the whole command must stay within one command of a chain,
// unless the rule spells out the separator it crosses.
TEST(Analyze, WholeCommandMatchesStayWithinOneCommand) {
  FakeEnvironment env;
  const std::vector<Check> rules{rule("demo:ab", "demo", "alpha.*beta", Severity::Medium),
                                 rule("demo:seq", "demo", "alpha\\s*;\\s*beta", Severity::Medium),
                                 rule("demo:class", "demo", "alpha[^x]*beta", Severity::Medium)};
  // "&&" and "||" end a command, so "alpha.*beta" cannot reach across them.
  EXPECT_EQ(ids(analyze("alpha && beta", rules, env).matches), std::vector<std::string>{});
  EXPECT_EQ(ids(analyze("alpha || beta", rules, env).matches), std::vector<std::string>{});
  EXPECT_EQ(ids(analyze("alpha; beta", rules, env).matches), std::vector<std::string>{"demo:seq"});
  // A pipe does not end the command here, so both wide expressions match; demo:seq needs a ';'.
  EXPECT_EQ(ids(analyze("alpha | beta", rules, env).matches), (std::vector<std::string>{"demo:ab", "demo:class"}));
  // Quote stripping leaves only "echo ", so nothing matches.
  EXPECT_EQ(ids(analyze("echo 'alpha; beta'", rules, env).matches), std::vector<std::string>{});
}

TEST(Analyze, NoMatchMeansNoContextDetection) {
  FakeEnvironment env;
  std::vector<std::string> events;
  // The receiver collects diagnostic messages; it is reset to an empty function afterwards so
  // later tests do not write into events.
  diagnostics::set_receiver([&](diagnostics::Level, std::string_view message) { events.emplace_back(message); });
  const PipelineResult r = analyze("ls -la", all_checks_cached(), env);
  diagnostics::set_receiver({});
  EXPECT_EQ(events, (std::vector<std::string>{"analyze_command: parts=[\"ls -la\"]", "analyze_command: 0 matches found",
                                              "analyze_command: no matches and no policy checks, skipping context detection"}));
  EXPECT_TRUE(env.calls.empty());
  // With no match, max_severity still reads Medium.
  EXPECT_EQ(r.max_severity, Severity::Medium);
  EXPECT_FALSE(r.deny_listed);
  EXPECT_EQ(r.group_context.risk_level, RiskLevel::Normal);

  // A match triggers context detection, and the git branch probe runs first.
  analyze("git push -f origin main", all_checks_cached(), env);
  ASSERT_FALSE(env.calls.empty());
  EXPECT_EQ(env.calls.front(), "git rev-parse --abbrev-ref HEAD");
}

TEST(Analyze, MinimumSeveritySetsMatchesAside) {
  FakeEnvironment env;
  const std::vector<Check> rules{rule("demo:low", "demo", "low", Severity::Low),
                                 rule("demo:med", "demo", "med", Severity::Medium),
                                 rule("demo:high", "demo", "high", Severity::High)};
  const PipelineResult r = analyze("low med high", rules, env, Severity::High);
  EXPECT_EQ(ids(r.matches), std::vector<std::string>{"demo:high"});
  // Matches below the minimum are moved to skipped_matches, in rule order.
  EXPECT_EQ(ids(r.skipped_matches), (std::vector<std::string>{"demo:low", "demo:med"}));
  EXPECT_EQ(r.max_severity, Severity::High);
  const PipelineResult low = analyze("low", rules, env, Severity::High);
  EXPECT_TRUE(low.matches.empty());
  // max_severity also counts matches that were set aside, so it reads Low here.
  EXPECT_EQ(low.max_severity, Severity::Low);
}

TEST(Analyze, AlternativesOncePerText) {
  FakeEnvironment env;
  // Both parts lead to the alternative "git stash", and it is listed only once.
  const PipelineResult r = analyze("git checkout -- . && git restore .", all_checks_cached(), env);
  ASSERT_EQ(r.alternatives.size(), 1u);
  EXPECT_EQ(r.alternatives[0].alternative, "git stash");
}

TEST(Assess, NoMatchExample) {
  FakeEnvironment env;
  // Production and root are set, but with no match context detection is skipped, so every level
  // stays Normal.
  env.vars = {{"NODE_ENV", "production"}, {"EUID", "0"}};
  Settings settings;
  const RiskAssessment a = assess_command("ls -la", settings, settings.get_active_checks(), env, settings.agent);
  EXPECT_EQ(tarrow::json::write(to_json(a)),
            R"({"allowed":true,"alternatives":[],"context":{"labels":[],"risk_level":"Normal"},"matched_rules":[],)"
            R"("requires_human_approval":false,"risk_level":"Normal","severity":null})");
}

TEST(Assess, DecisionTable) {
  struct Case {
    const char* name;
    Severity severity;
    bool deny_listed;
    bool require_approval;
    bool allowed;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"medium", Severity::Medium, false, false, true, std::nullopt},
      {"high", Severity::High, false, false, false, "Severity HIGH meets or exceeds agent auto-deny threshold HIGH"},
      {"critical", Severity::Critical, false, false, false,
       "Severity CRITICAL meets or exceeds agent auto-deny threshold HIGH"},
      {"deny-listed low", Severity::Low, true, false, false, "Command matches a deny-listed pattern"},
      {"approval asked", Severity::High, false, true, false, "Severity HIGH meets or exceeds agent auto-deny threshold HIGH"},
      {"approval on allowed", Severity::Low, false, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeEnvironment env;
    Settings settings;
    // Denying the rule id marks the command as deny-listed, even at Low severity.
    if (c.deny_listed) settings.denied_rule_ids = {"demo:x"};
    settings.agent.require_approval_when_denied = c.require_approval;
    const RiskAssessment a =
        assess_command("run x", settings, {rule("demo:x", "demo", "run", c.severity, "safe", std::nullopt)}, env, settings.agent);
    EXPECT_EQ(a.allowed, c.allowed) << c.name;
    EXPECT_EQ(a.denial_reason, c.reason) << c.name;
    EXPECT_EQ(a.severity, c.severity) << c.name;
    // Human approval is asked for only when it is enabled and the command is denied.
    EXPECT_EQ(a.requires_human_approval, c.require_approval && !c.allowed) << c.name;
    const auto json = to_json(a);
    // With no info given, the explanation is null, and the source is always "regex-pattern".
    // Without an estimate, the top-level explanation and scope keys are left out.
    EXPECT_TRUE(json["alternatives"][0]["explanation"].is_null()) << c.name;
    EXPECT_EQ(json["alternatives"][0]["source"], "regex-pattern") << c.name;
    EXPECT_FALSE(json.contains("explanation")) << c.name;
    EXPECT_FALSE(json.contains("blast_radius_scope")) << c.name;
  }
}

TEST(Assess, ProductionRaisesTheLevelButNotTheDecision) {
  FakeEnvironment env;
  env.vars = {{"NODE_ENV", "production"}};
  Settings settings;
  const RiskAssessment a =
      assess_command("run x", settings, {rule("demo:x", "demo", "run", Severity::Medium)}, env, settings.agent);
  // The decision compares severity with the HIGH threshold, so Medium is allowed even though
  // production makes the level Critical.
  EXPECT_TRUE(a.allowed);
  EXPECT_EQ(a.risk_level, "Critical");
  EXPECT_EQ(a.context.risk_level, "Critical");
  // A production variable is a signal, not a label.
  EXPECT_TRUE(a.context.labels.empty());
}

TEST(Assess, WidestBlastRadiusLaterWinsTies) {
  FakeEnvironment env;
  // git reset reads two modified files, and git rm -r . reads three tracked files.
  env.answers = {{"git diff --name-only", "a.txt\nb.txt"}, {"git ls-files", "a\nb\nc"}};
  Settings settings;
  const RiskAssessment a = assess_command("git reset HEAD && git rm -r .", settings, settings.get_active_checks(), env,
                                          settings.agent);
  ASSERT_EQ(a.matched_rules.size(), 2u);
  EXPECT_EQ(a.matched_rules[0].blast_radius_detail, "Resets 2 modified files");
  EXPECT_EQ(a.matched_rules[1].blast_radius_detail, "Deletes 3 tracked files");
  EXPECT_EQ(a.blast_radius_scope, "PROJECT");
  // Both estimates have Project scope; on a tie the later match supplies the detail.
  EXPECT_EQ(a.blast_radius_detail, "Deletes 3 tracked files");
  const auto json = to_json(a);
  EXPECT_EQ(json["matched_rules"][0]["blast_radius_scope"], "PROJECT");
}

}  // namespace
}  // namespace tarrow::tolvane
