/*
 * Table tests of the literal command inspector and its word splitter. Each row goes through
 * inspect_nested at depth 0 with no waivers, and describe turns the result into one comparable
 * string. The rows cover quoted and escaped flags, prefixes such as env, sudo, command and exec,
 * shell -c nesting up to the depth limit, separators, substitutions and comments. Further tests
 * check that a waived finding lets the scan go on, and how split_words treats quotes, escapes and
 * line continuations.
 */
#include <gtest/gtest.h>

#include "tarrow/riskwarden/literal_commands.h"
#include "tarrow/riskwarden/messages.h"

namespace tarrow::riskwarden {
namespace {

// A QuotingError gives "error", a LiteralFinding gives its rule_id, and any other alternative of
// the variant gives "none".
std::string describe(const InspectResult& result) {
  if (std::holds_alternative<QuotingError>(result)) return "error";
  if (const auto* f = std::get_if<LiteralFinding>(&result)) return f->rule_id;
  return "none";
}

// Wraps inner in `levels` layers of `bash -c '...'`. Each embedded single quote becomes `'\''`
// (close, escaped quote, reopen). For example, nest(2, "ls") gives `bash -c 'bash -c '\''ls'\'''`.
std::string nest(int levels, const std::string& inner) {
  std::string command = inner;
  for (int i = 0; i < levels; ++i) {
    std::string quoted = "'";
    for (const char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command = "bash -c " + quoted + "'";
  }
  return command;
}

TEST(LiteralInspector, Table) {
  const std::string rm = text::kLiteralRmId;
  const std::string find = text::kLiteralFindId;
  const std::string git = text::kLiteralGitId;
  const std::pair<std::string, std::string> cases[] = {
      {"rm -rf /tmp/x", rm},
      {"rm '-rf' x", rm},
      {"rm \"-r\" x", rm},
      {"/bin/rm -f x", rm},
      {"./rm -f x", rm},
      {"FOO=1 rm -R x", rm},
      {"env -i rm -r x", rm},
      {"command rm --force x", rm},
      {"exec -p rm --recursive x", rm},
      {"if rm -rf x; then :; fi", rm},
      {"env -u NAME rm -rf x", rm},
      {"sudo rm -rf x", rm},
      {"rm -- -rf", "none"},
      {"rm -v file", "none"},
      {"rm -", "none"},
      {"rm file -f", rm},
      {"r\\m -rf x", rm},
      {"find . -name '*.tmp' -delete", find},
      {"find . -name x -print", "none"},
      {"git reset --hard HEAD~1", git},
      {"git --no-pager reset --hard", git},
      {"git '--hard' reset", git},
      {"git reset HEAD~1", "none"},
      {"bash -c 'rm -rf build'", rm},
      {"sh -lc 'find . -delete'", find},
      {"bash --norc -c 'git reset --hard'", git},
      {"zsh --command 'rm -rf x'", rm},
      {"bash - -c 'rm -rf x'", rm},
      {"bash -x script.sh", "none"},
      {"bash -c", "none"},
      {"bash -- -c 'rm -rf x'", "none"},
      {"bash -o pipefail -c 'rm -rf x'", rm},
      {"bash -c 'echo \"unclosed'", "error"},
      {"echo 'rm -rf /'", "none"},
      {"echo $(rm -rf /)", rm},
      {"echo a; rm -rf x", rm},
      {"ls && rm -rf x", rm},
      {"ls | rm -rf x", rm},
      {"ls # rm -rf x", "none"},
      {"ls#rm -rf x", "none"},
      {"ls # comment\nrm -rf x", rm},
      {"echo 'unclosed", "error"},
      {"echo \"a\\\"", "error"},
      {"echo a\\", "error"},
      {"", "none"},
      {nest(8, "rm -rf x"), rm},
      {nest(9, "ls"), text::kLiteralDepthId},
  };
  const RulePermissions none;
  // An empty RulePermissions waives nothing, so every finding is reported, and the failing command
  // is streamed with the mismatch. The last two rows place the limit: eight layers still reach the
  // rm, while nine trip the depth rule even around a harmless ls.
  for (const auto& [command, expected] : cases) EXPECT_EQ(describe(inspect_nested(command, 0, none)), expected) << command;
}

TEST(LiteralInspector, WaivedFindingsDoNotStopTheScan) {
  const RulePermissions rm_allowed({text::kLiteralRmId});
  // The rm finding is waived, yet the scan continues past it and reports the find -delete after
  // the separator. In the -c form, the waived rm leaves nothing to report.
  EXPECT_EQ(describe(inspect_nested("rm -rf x; find . -delete", 0, rm_allowed)), text::kLiteralFindId);
  EXPECT_EQ(describe(inspect_nested("bash -c 'rm -rf x'", 0, rm_allowed)), "none");
  // The depth finding is never waived.
  const RulePermissions depth_allowed({text::kLiteralDepthId});
  // Starting at kLiteralDepthLimit, even "ls" gets the depth finding, and listing that id as
  // allowed does not waive it.
  EXPECT_EQ(describe(inspect_nested("ls", kLiteralDepthLimit, depth_allowed)), text::kLiteralDepthId);
}

TEST(LiteralInspector, WordSplitting) {
  using Words = std::vector<std::string>;
  // Runs of blanks separate words. Quotes group text. Inside double quotes a backslash escapes the
  // quote, and outside quotes it escapes a space.
  EXPECT_EQ(split_words("a  'b c' \"d\\\"e\" f\\ g"), (Words{"a", "b c", "d\"e", "f g"}));
  // Inside double quotes a backslash before an ordinary letter is kept along with the letter.
  EXPECT_EQ(split_words("\"a\\nb\""), (Words{"a\\nb"}));
  // An empty quoted pair still yields one empty word.
  EXPECT_EQ(split_words("''"), (Words{""}));
  // Backslash-newline is removed entirely, joining the two halves into one word.
  EXPECT_EQ(split_words("a\\\nb"), (Words{"ab"}));
  EXPECT_EQ(split_words("   "), (Words{}));
  // An unclosed quote and a trailing lone backslash both give an empty, false result rather than
  // words.
  EXPECT_FALSE(split_words("'a"));
  EXPECT_FALSE(split_words("a\\"));
}

}  // namespace
}  // namespace tarrow::riskwarden
