/*
 * Tests for the rule reader, the required-literal extraction and the Pattern and TextIndex types
 * that use those literals as a cheap pre-check. parse_checks must fill in defaults, ignore unknown
 * keys and report every broken rule, including expressions that do not compile, as an Error of
 * kind Yaml. required_literals must give only literals every match contains, and nothing when in
 * doubt. Patterns compile lazily and answer might_match from a TextIndex before any expression
 * runs.
 */
#include <gtest/gtest.h>
#include "tarrow/tolvane/check.h"
#include "tarrow/tolvane/error.h"
#include "tarrow/tolvane/pattern.h"

namespace tarrow::tolvane {
namespace {

TEST(RuleReader, DefaultsAndIgnoredKeys) {
  const auto checks = parse_checks(R"(
- id: demo:one
  from: demo
  test: 'rm\s+x'
  description: "one"
  method: Regex
  enable: true
- id: demo:two
  test: "git\\s+push"
  from: demo
  description: "two\nlines"
  severity: Low
  challenge: Yes
  filters:
    - value: 1
      type: PathExists
    - {type: NotContains, value: "--soft"}
    - {type: Contains, value: "x", note: ignored}
  alternative: "git push --force-with-lease"
)");
  ASSERT_EQ(checks.size(), 2u);
  // Without severity or challenge a rule gets Medium and Math; method and enable are ignored.
  EXPECT_EQ(checks[0].severity, Severity::Medium);
  EXPECT_EQ(checks[0].challenge, Challenge::Math);
  EXPECT_TRUE(checks[0].filters.empty());
  EXPECT_FALSE(checks[0].alternative);
  EXPECT_EQ(checks[1].description, "two\nlines");
  // YAML unescapes the double-quoted "git\\s+push" to git\s+push before it becomes the expression.
  EXPECT_EQ(checks[1].test.source(), R"(git\s+push)");
  EXPECT_EQ(checks[1].severity, Severity::Low);
  EXPECT_EQ(checks[1].challenge, Challenge::Yes);
  ASSERT_EQ(checks[1].filters.size(), 3u);
  EXPECT_EQ(checks[1].filters[0].type, Filter::Type::PathExists);
  // For PathExists the filter's value is read as a capture group number; key order inside a filter
  // does not matter.
  EXPECT_EQ(checks[1].filters[0].group, 1u);
  EXPECT_EQ(checks[1].filters[1].type, Filter::Type::NotContains);
  // For NotContains and Contains the value is kept as text.
  EXPECT_EQ(checks[1].filters[1].text, "--soft");
  EXPECT_EQ(checks[1].filters[2].type, Filter::Type::Contains);
  EXPECT_EQ(checks[1].alternative, "git push --force-with-lease");
  EXPECT_FALSE(checks[1].alternative_info);
  // search finds a match anywhere in the text, and \s+ accepts the two spaces.
  EXPECT_TRUE(checks[1].test.search("git  push origin"));
}

TEST(RuleReader, RefusesBrokenRules) {
  struct Case {
    const char* name;
    const char* yaml;
    const char* message_part;
  };
  const Case cases[] = {
      {"missing description", "- {id: a:b, from: a, test: x}", "missing field `description`"},
      {"missing test", "- {id: a:b, from: a, description: d}", "missing field `test`"},
      {"lower-case severity", "- {id: a:b, from: a, test: x, description: d, severity: critical}", "unknown variant `critical`"},
      {"unknown challenge", "- {id: a:b, from: a, test: x, description: d, challenge: Maybe}", "unknown variant `Maybe`"},
      {"unknown filter", "- {id: a:b, from: a, test: x, description: d, filters: [{type: Exists, value: 1}]}", "unknown variant `Exists`"},
      {"filter without value", "- {id: a:b, from: a, test: x, description: d, filters: [{type: NotContains}]}", "missing field `value`"},
      {"negative group", "- {id: a:b, from: a, test: x, description: d, filters: [{type: PathExists, value: -1}]}", "unsigned"},
      {"duplicate key", "- id: a:b\n  from: a\n  test: x\n  test: y\n  description: d\n", "duplicate field `test`"},
      {"pattern that does not compile", "- {id: a:b, from: a, test: 'a(b', description: d}", "missing )"},
      {"look-around", "- {id: a:b, from: a, test: 'rm(?=x)', description: d}", "regex parse error"},
      {"not a sequence", "id: a:b", "expected a sequence"},
      {"not YAML", "- [unclosed", "yaml-cpp"},
  };
  // Every case must throw, and each error, even a regex failure, is of kind Yaml and contains the
  // expected fragment, so both the rejection and its reason are checked.
  for (const Case& c : cases) {
    try {
      parse_checks(c.yaml);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Yaml) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// The literals must be present in every match; a wrong literal would make a
// rule silently stop matching, so the unsure cases must give none.
TEST(RequiredLiterals, OnlyLiteralsEveryMatchContains) {
  struct Case {
    const char* pattern;
    std::vector<std::string> literals;
  };
  // Going by these cases, an empty string separates groups, each group lists sorted alternatives
  // of which every match holds one, text under (?i) is lowered, optional or repeated-zero parts
  // are dropped, and any pattern that can match without a literal, or whose literal is unsure (\Q,
  // case-folded non-ASCII), gives nothing.
  const Case cases[] = {
      {R"(\baws\s+s3\s+rb\b)", {"aws", "", "s3", "", "rb"}},
      {R"(terraform\s+apply.*-auto-approve)", {"terraform", "", "apply", "", "-auto-approve"}},
      {R"((?i)DELETE\s+FROM)", {"delete", "", "from"}},
      {R"((kubectl|k)\s+delete)", {"k", "kubectl", "", "delete"}},
      {R"((?:kubectl|oc)\s+(?:get|describe))", {"kubectl", "oc", "", "describe", "get"}},
      {R"((?:aws\s+s3|gsutil)\s+rm)", {"aws", "gsutil", "", "rm"}},
      {R"((?:^|[^>])>([^>].*))", {">"}},
      {R"(ab?c)", {"a", "", "c"}},
      {R"(x(?:abc)?y)", {"x", "", "y"}},
      {R"((?:abc|)z)", {"z"}},
      {R"((?:abc|))", {}},
      {R"(a*)", {}},
      {R"(\Qab\E)", {}},
      {R"(\.{1,}rm)", {".", "", "rm"}},
      {R"(é?x)", {"x"}},
      {R"((?i)éa)", {"a"}},
      {R"([abc]+)", {}},
      {R"(git\s+(?:-C\s+\S+\s+)*push)", {"git", "", "push"}},
  };
  for (const Case& c : cases) EXPECT_EQ(required_literals(c.pattern), c.literals) << c.pattern;
}

TEST(Pattern, DeferredCompilationAndCaptures) {
  // The expression is not compiled here; might_match works only from the supplied literals.
  const Pattern p = Pattern::deferred(R"(mv\s+(\S+)\s+(/dev/null)?x?)", required_literals(R"(mv\s+(\S+)\s+(/dev/null)?x?)"));
  // "ls -la" holds none of the literals, so the pattern is skipped without running the expression.
  EXPECT_FALSE(p.might_match(TextIndex("ls -la")));
  // might_match ignores case, which is acceptable because it only decides whether the expression
  // is worth running; the compiled mv still would not match "MV".
  EXPECT_TRUE(p.might_match(TextIndex("MV a b")));
  // The index holds adjacent character pairs, so "m v" lacks the pair "mv".
  EXPECT_FALSE(p.might_match(TextIndex("m v")));
  // Group 0 is the whole match; the optional /dev/null group did not take part, so it is an empty
  // optional rather than an empty string.
  const auto groups = p.captures("mv a b");
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ((*groups)[1], "a");
  EXPECT_FALSE((*groups)[2]);
  EXPECT_FALSE(p.captures("cp a b"));
  // A copy keeps the pattern and reports its two capture groups.
  const Pattern copy = p;
  EXPECT_EQ(copy.group_count(), 2);
}

// Indexes share one pair table per thread: one that ended must leave nothing
// behind, and one made while another lives must not disturb it.
TEST(Pattern, IndexesLeaveNoPairsBehind) {
  { const TextIndex first("rm -rf x"); EXPECT_TRUE(first.may_contain("rf")); }
  // The first index has ended, so its pairs such as "rf" must not show up here.
  const TextIndex outer("ls -la");
  EXPECT_FALSE(outer.may_contain("rf"));
  {
    const TextIndex inner("git push");
    EXPECT_TRUE(inner.may_contain("pu"));
    EXPECT_FALSE(inner.may_contain("la"));
  }
  // Ending inner removes only its own pairs; outer's "la" stays and inner's "pu" is gone.
  EXPECT_TRUE(outer.may_contain("la"));
  EXPECT_FALSE(outer.may_contain("pu"));
  const TextIndex after("cat");
  EXPECT_FALSE(after.may_contain("pu"));
  EXPECT_TRUE(after.may_contain("at"));
}

}  // namespace
}  // namespace tarrow::tolvane
