/*
 * Checks the built-in rule catalogue and how rules are chosen and matched. It pins the counts per
 * group, per severity, of filters and of alternatives, so any change to the catalogue must update
 * them together. It checks that the compiled tables equal what parse_checks makes of the catalogue
 * text, and how Settings narrow the active rules. Driven by the case table from catalogue_cases.h,
 * it verifies that every rule matches its commands and not its near misses, that literal
 * prefilters never hide a match, and that the rule set narrowed per command gives the same
 * results.
 */
#include <gtest/gtest.h>
#include "tarrow/tolvane/catalogue_records.h"
#include "tarrow/tolvane/checks.h"
#include "tarrow/tolvane/config.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "catalogue_cases.h"
#include "fake_environment.h"

namespace tarrow::tolvane {
namespace {

TEST(Catalogue, CountsByGroupAndSeverity) {
  const auto& checks = all_checks_cached();
  // The group counts below add up to 210, and so do the five severity counts.
  ASSERT_EQ(checks.size(), 210u);
  std::map<std::string, int> by_group;
  std::map<Severity, int> by_severity;
  std::set<std::string> ids;
  int with_filters = 0, with_alternative = 0;
  for (const Check& c : checks) {
    ++by_group[c.from];
    ++by_severity[c.severity];
    // A false second from insert means this id was seen before.
    EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id " << c.id;
    with_filters += !c.filters.empty();
    with_alternative += c.alternative.has_value();
  }
  const std::map<std::string, int> expected{
      {"aws", 17}, {"azure", 10}, {"base", 14}, {"database", 8}, {"docker", 12}, {"flyio", 4}, {"fs", 25},
      {"gcp", 11}, {"git", 26}, {"github", 7}, {"heroku", 19}, {"kubernetes", 13}, {"mongodb", 3}, {"mysql", 1},
      {"netlify", 3}, {"network", 12}, {"npm", 4}, {"psql", 1}, {"redis", 5}, {"shell", 4}, {"terraform", 7},
      {"vercel", 4}};
  EXPECT_EQ(by_group, expected);
  EXPECT_EQ(by_severity[Severity::Critical], 49);
  EXPECT_EQ(by_severity[Severity::High], 126);
  EXPECT_EQ(by_severity[Severity::Medium], 28);
  EXPECT_EQ(by_severity[Severity::Low], 7);
  EXPECT_EQ(by_severity[Severity::Info], 0);
  EXPECT_EQ(with_filters, 22);
  EXPECT_EQ(with_alternative, 37);
  // The id's group differs from `from` for exactly these families.
  int renamed = 0;
  // The prefix is the id up to its first ':'. Prefixes such as "fs-strict" are not keys of the
  // expected group map, so those ids count here.
  for (const Check& c : checks) renamed += c.id.substr(0, c.id.find(':')) != c.from;
  EXPECT_EQ(renamed, 23);
}

// The terminal settings name these rules one by one when the user allows a
// risk class; a renamed rule would silently stay refused.
TEST(Catalogue, RulesTheTerminalSettingsNameExist) {
  const std::pair<const char*, Severity> named[] = {
      {"fs:recursively_delete", Severity::Critical}, {"fs:move_to_dev_null", Severity::Critical},
      {"fs:delete_find_files", Severity::Critical},  {"fs:recursively_chmod", Severity::Critical},
      {"fs:recursively_chown", Severity::Critical},  {"fs:shred", Severity::High},
      {"fs:truncate_zero", Severity::High},          {"fs:rsync_delete", Severity::High},
      {"git:force_checkout", Severity::High},        {"git:checkout_discard_all", Severity::High},
      {"git:restore_discard_all", Severity::High},   {"git:delete_all", Severity::High},
      {"git:clean_force", Severity::High},           {"git:force_push", Severity::High},
      {"git:push_delete_branch", Severity::High},    {"git:push_mirror", Severity::Critical},
      {"git:force_delete_branch", Severity::High},   {"git:stash_clear", Severity::High},
      {"git:filter_branch", Severity::High},         {"git:reflog_expire", Severity::Critical},
      {"git:gc_prune", Severity::High},              {"git:delete_ref", Severity::High},
  };
  for (const auto& [id, severity] : named) {
    const auto& checks = all_checks_cached();
    const auto found = std::find_if(checks.begin(), checks.end(), [&](const Check& c) { return c.id == id; });
    ASSERT_NE(found, checks.end()) << id;
    EXPECT_EQ(found->severity, severity) << id;
    // The named rules must also keep their id prefix equal to their group.
    EXPECT_EQ(found->from, std::string(id).substr(0, std::string(id).find(':'))) << id;
  }
}

TEST(Catalogue, CompiledTablesEqualWhatTheReaderMakesOfTheText) {
  // Fields are compared one by one so that a failure names the field that differs.
  const std::vector<Check> parsed = parse_checks(builtin::kCatalogueText);
  const auto& built = all_checks_cached();
  ASSERT_EQ(parsed.size(), built.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const Check& a = parsed[i];
    const Check& b = built[i];
    SCOPED_TRACE(a.id);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.from, b.from);
    // Patterns are compared by their source text and their literal hints.
    EXPECT_EQ(a.test.source(), b.test.source());
    EXPECT_EQ(a.test.hints(), b.test.hints());
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(a.severity, b.severity);
    EXPECT_EQ(a.challenge, b.challenge);
    EXPECT_EQ(a.alternative, b.alternative);
    EXPECT_EQ(a.alternative_info, b.alternative_info);
    ASSERT_EQ(a.filters.size(), b.filters.size());
    for (std::size_t f = 0; f < a.filters.size(); ++f) {
      EXPECT_EQ(a.filters[f].type, b.filters[f].type);
      EXPECT_EQ(a.filters[f].group, b.filters[f].group);
      EXPECT_EQ(a.filters[f].text, b.filters[f].text);
    }
  }
}

TEST(Catalogue, ActiveRulesFollowTheSettings) {
  Settings settings;
  const auto active = settings.get_active_checks();
  // 210 minus the 4 shell rules: default settings leave the shell group out.
  EXPECT_EQ(active.size(), 206u);
  for (const Check& c : active) EXPECT_NE(c.from, "shell") << c.id;

  settings.excluded_groups = {"aws"};
  settings.ignored_rule_ids = {"git:reset"};
  // 206 minus the 17 aws rules and one ignored id gives 188.
  EXPECT_EQ(settings.get_active_checks().size(), 206u - 17u - 1u);

  settings.enabled_groups.clear();
  // With no group enabled, no rule is active, whatever the exclusion lists say.
  EXPECT_TRUE(settings.get_active_checks().empty());
}

using testing::CaseRow;

std::vector<CaseRow> read_cases() {
  std::vector<CaseRow> rows = testing::read_cases(TOLVANE_CATALOGUE_CASES);
  // Terminal rows name rules that are not in this catalogue, and they would break the coverage
  // check below.
  std::erase_if(rows, testing::is_terminal_row);
  return rows;
}

// Every rule of the catalogue, each with commands that must match it and close
// commands that must not, matched the way an assessment matches them.
TEST(Catalogue, EveryRuleMatchesItsCommandsAndNotTheCloseOnes) {
  const auto rows = read_cases();
  ASSERT_FALSE(rows.empty());
  testing::FakeEnvironment env;
  env.everything_exists = true;
  Settings settings;
  settings.blast_radius_enabled = false;
  const auto& checks = all_checks_cached();

  std::map<std::string, std::pair<int, int>> seen;
  for (const CaseRow& row : rows) {
    // Blast radius is off and no minimum severity is given, so only matching decides and no probe
    // runs.
    const PipelineResult result = analyze_command(row.command, settings, std::nullopt, checks, env, strip_quotes_regex());
    bool matched = false;
    for (const Check& c : result.matches) matched = matched || c.id == row.id;
    EXPECT_EQ(matched, row.must_match) << "line " << row.line << ": " << row.id << (row.must_match ? " should match " : " should not match ")
                                       << row.command;
    // first counts rows that must match; second counts near misses.
    auto& counts = seen[row.id];
    (row.must_match ? counts.first : counts.second)++;
  }
  for (const Check& c : checks) {
    const auto found = seen.find(c.id);
    ASSERT_NE(found, seen.end()) << "no cases for " << c.id;
    EXPECT_GT(found->second.first, 0) << "no matching case for " << c.id;
    EXPECT_GT(found->second.second, 0) << "no near-miss case for " << c.id;
  }
  // Every catalogue id was found in seen, so equal sizes mean the table names no extra rule.
  EXPECT_EQ(seen.size(), checks.size()) << "cases name a rule the catalogue lacks";
}

// The literals that let a text skip a rule must be in every text the rule's
// expression matches: checked against every command of the table and every
// rule, expression against literals directly.
TEST(Catalogue, LiteralsNeverHideAMatch) {
  std::vector<std::string> texts;
  for (const CaseRow& row : read_cases()) {
    // Each command is checked whole after quote stripping and as each split part, the two forms
    // the pipeline matches against.
    const std::string stripped = strip_quotes_regex().remove_all(row.command);
    texts.push_back(stripped);
    for (const std::string& part : split_command(stripped)) texts.push_back(part);
  }
  // Case-insensitive expressions also match the long s and the Kelvin sign.
  texts.push_back("redis-cli FLU\u017FHALL");
  texts.push_back("DROP DATABA\u017FE prod");
  int skipped = 0;
  for (const std::string& text : texts) {
    const TextIndex index(text);
    for (const Check& c : all_checks_cached()) {
      const bool may = c.test.might_match(index);
      if (may) continue;
      ++skipped;
      // Whenever might_match rules a text out, a full search must find nothing in it either.
      EXPECT_FALSE(c.test.search(text)) << c.id << " hidden from: " << text;
    }
  }
  // This check fails if might_match never says no, since the loop would then prove nothing.
  EXPECT_GT(skipped, 0);
}

// Leaving out the rules whose literals are absent must not change a result.
TEST(Catalogue, RulesForACommandMatchLikeAllRules) {
  testing::FakeEnvironment env;
  env.everything_exists = true;
  Settings settings;
  settings.blast_radius_enabled = false;
  const auto all = settings.get_active_checks();
  auto rows = read_cases();
  rows.push_back({"", true, "G'x'IT  PUSH -F origin main", 0});
  rows.push_back({"", true, "echo \"$(KUBECTL delete ns x)\" && Git Reset", 0});
  for (const CaseRow& row : rows) {
    // get_active_checks_for narrows the active rules using the command text.
    const auto some = settings.get_active_checks_for(row.command);
    std::vector<std::string> a, b;
    for (const Check& c : analyze_command(row.command, settings, std::nullopt, all, env, strip_quotes_regex()).matches)
      a.push_back(c.id);
    for (const Check& c : analyze_command(row.command, settings, std::nullopt, some, env, strip_quotes_regex()).matches)
      b.push_back(c.id);
    // The ids must be the same and in the same order.
    EXPECT_EQ(a, b) << row.command;
    EXPECT_LE(some.size(), all.size());
  }
  // A harmless command keeps fewer than 20 of the 206 active rules.
  EXPECT_TRUE(settings.get_active_checks_for("ls -la").size() < 20u);
}

}  // namespace
}  // namespace tarrow::tolvane
