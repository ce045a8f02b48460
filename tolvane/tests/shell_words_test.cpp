/*
 * Tests for the shell reader: scan_segments splits a command line into segments at separators,
 * collecting here-document bodies and command-substitution texts and failing on unbalanced
 * quoting; read_command turns a segment into words as the shell would assemble them; command_index
 * finds the real command behind wrappers such as sudo or env; read_shell_options reads a shell's
 * own options. The helper words_of flattens these results into strings so each case can be
 * compared as one list.
 */
#include <gtest/gtest.h>
#include "tarrow/tolvane/shell_words.h"

namespace tarrow::tolvane::shell {
namespace {

std::vector<std::string> texts(const std::vector<Segment>& segments) {
  std::vector<std::string> out;
  for (const Segment& s : segments) out.emplace_back(s.text);
  return out;
}

// The words of a one-segment text, unknown words marked with a "?" and
// here-document or here-string input after a "<".
std::vector<std::string> words_of(std::string_view text) {
  // A failed scan or read is turned into a single marker word, so the cases can compare lists
  // throughout.
  const auto segments = scan_segments(text);
  if (!segments) return {"unbalanced"};
  std::vector<std::string> out;
  for (const Segment& segment : *segments) {
    const auto command = read_command(segment);
    if (!command) return {"unreadable"};
    // Opaque words get a "*" prefix, which takes precedence over the "?" for unknown ones.
    for (const Word& w : command->words) out.push_back((w.opaque ? "*" : w.unknown ? "?" : "") + w.text);
    for (const std::string& input : command->input_texts) out.push_back("<" + input);
  }
  return out;
}

using Texts = std::vector<std::string>;

TEST(ShellWords, SegmentsAndHereDocuments) {
  // Bodies follow the first newline in order: the first ends at EOF, the second at the
  // tab-indented X; the quoted 'X' makes its body literal, while $(date) in the unquoted EOF body
  // is recorded as a substitution of the first segment.
  auto s = scan_segments("cat <<EOF > a; bash <<-'X'\nit's $(date)\nEOF\n\tls\n\tX\necho done");
  ASSERT_TRUE(s);
  EXPECT_EQ(texts(*s), (Texts{"cat <<EOF > a", " bash <<-'X'", "echo done"}));
  ASSERT_EQ((*s)[0].bodies.size(), 1u);
  EXPECT_EQ((*s)[0].bodies[0].text, "it's $(date)\n");
  EXPECT_FALSE((*s)[0].bodies[0].literal);
  EXPECT_EQ((*s)[0].substitutions, Texts{"date"});
  ASSERT_EQ((*s)[1].bodies.size(), 1u);
  EXPECT_EQ((*s)[1].bodies[0].text, "\tls\n");
  EXPECT_TRUE((*s)[1].bodies[0].literal);

  // A body the text ends in runs to the end; a comment's newline opens bodies too.
  s = scan_segments("cat <<EOF # note\nno end");
  ASSERT_TRUE(s);
  // The comment "# note" ends the line, the body starts after it, and with no closing EOF it takes
  // the remaining text.
  EXPECT_EQ((*s)[0].bodies[0].text, "no end");

  // Substitutions in double quotes and backquotes, nested quotes and all.
  s = scan_segments(R"X(echo "$(printf '%s' ")")" `a \`b\``)X");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 1u);
  // Quotes nested inside the substitution do not end it, and escaped backquotes are unescaped in
  // the recorded text.
  EXPECT_EQ((*s)[0].substitutions, (Texts{"printf '%s' \")\"", "a `b`"}));

  // The "&" of a redirection separates nothing; an escaped blank never starts a comment.
  EXPECT_EQ(texts(*scan_segments("ls 2>&1 &>/dev/null & x")), (Texts{"ls 2>&1 &>/dev/null ", " x"}));
  // The escaped blank keeps "#" part of the word, so ";" still separates "rm y".
  EXPECT_EQ(texts(*scan_segments("x\\ #; rm y")), (Texts{"x\\ #", " rm y"}));
  // Backslash-newline joins the lines, so the "#" after the blank starts a comment and "rm y" is
  // never a segment.
  EXPECT_EQ(texts(*scan_segments("x \\\n# rm y")), (Texts{"x \\\n"}));
  // A carriage return is not a blank, so "#" is part of the word.
  EXPECT_EQ(texts(*scan_segments("x\r# ; rm y")), (Texts{"x\r# ", " rm y"}));

  EXPECT_TRUE(scan_segments("echo $'it\\'s'"));
  // Inside $'...' the \' is an escaped quote, so this string never closes and the scan fails.
  EXPECT_FALSE(scan_segments("echo $'it\\'"));
  EXPECT_FALSE(scan_segments("echo \"$(ls)"));
}

TEST(ShellWords, WordsAsTheShellAssemblesThem) {
  const std::pair<const char*, Texts> cases[] = {
      {"rm $'-rf' $'\\x2d\\162f' $'\\u00e9'", {"rm", "-rf", "-rf", "\u00e9"}},
      {"rm $(echo)-rf `true`-f \"$(:)\"x", {"rm", "-rf", "-f", "x"}},
      {"rm ${x}-rf \"$HOME\"/a $1 $", {"rm", "?-rf", "?/a", "?", "$"}},
      {"echo \"$(date)\" '$(date)'", {"echo", "?", "$(date)"}},
      {"{rm,-rf,x} a{b,c{d,e}}f {} {x} '{a,b}'", {"rm", "-rf", "x", "abf", "acdf", "acef", "{}", "{x}", "{a,b}"}},
      {"x{,}{,}{,}", {"x"}},
      {"cat <<< 'a b' >out 2>&1 <in", {"cat", "<a b"}},
      {"a>b c", {"a", "c"}},
      {"e\\ f \"g\\\"h\" i\\\nj", {"e f", "g\"h", "ij"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(words_of(text), expected) << text;

  // Past the limit the rest of a brace list is any text at all.
  std::string many = "rm ";
  // 13 lists give 2^13 = 8192 combinations, beyond the limit, so the last word is opaque.
  for (int i = 0; i < 13; ++i) many += "{a,b}";
  const auto words = words_of(many);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.back()[0], '*');
  std::string deep = "echo ";
  // Unclosed "{a," openings are left as text, so the word equals the input without "echo ".
  for (int i = 0; i < 5000; ++i) deep += "{a,";
  EXPECT_EQ(words_of(deep).back(), deep.substr(5)) << "braces that close nothing are plain text";
  // Closing them makes 5000 nested lists, which are marked opaque instead of being expanded.
  deep += std::string(5000, '}');
  EXPECT_EQ(words_of(deep).back()[0], '*') << "deeply nested lists";
  deep = "echo \"";
  // 20000 nested substitutions inside an unclosed double quote are reported as unbalanced rather
  // than read.
  for (int i = 0; i < 20000; ++i) deep += "$(";
  EXPECT_EQ(words_of(deep), Texts{"unbalanced"});
}

TEST(ShellWords, CommandBehindTheWrappers) {
  // Assignments, "!", "if" and wrapper options that take a value (including glued forms such as
  // -iu, -5, --us and --signal=KILL) are skipped; env -S and --split-string are split into words.
  // A wrapper that only lists or queries, or with nothing after it, yields no command.
  const std::pair<const char*, const char*> cases[] = {
      {"rm x", "rm"},
      {"FOO=1 ! if rm x", "rm"},
      {"sudo -u deploy -E VAR=1 rm", "rm"},
      {"sudo -iu deploy rm", "rm"},
      {"sudo --user deploy --preserve-env=PATH rm", "rm"},
      {"sudo --us deploy rm", "rm"},
      {"doas -u root rm", "rm"},
      {"env -i -u HOME -C /tmp A=1 rm", "rm"},
      {"env - rm", "rm"},
      {"env -S 'sudo rm' x", "rm"},
      {"env --split-string='-i rm'", "rm"},
      {"nice -n 5 rm", "rm"},
      {"nice -5 rm", "rm"},
      {"nice --adj 5 rm", "rm"},
      {"nohup -- rm", "rm"},
      {"timeout -k 5 --signal=KILL 60 rm", "rm"},
      {"time -p rm", "rm"},
      {"command -p rm", "rm"},
      {"exec -a name rm", "rm"},
      {"stdbuf -oL -e 0 rm", "rm"},
      {"ionice -c 3 -t rm", "rm"},
      {"xargs -0 -I {} -n1 rm", "rm"},
      {"xargs --max-args 1 rm", "rm"},
      {"/usr/bin/sudo /usr/bin/env nice rm", "rm"},
      {"sudo -l rm", nullptr},
      {"sudo --list rm", nullptr},
      {"command -v rm", nullptr},
      {"ionice -p 123", nullptr},
      {"sudo", nullptr},
      {"FOO=1", nullptr},
  };
  for (const auto& [text, expected] : cases) {
    const auto segments = scan_segments(text);
    ASSERT_TRUE(segments) << text;
    auto command = read_command((*segments)[0]);
    ASSERT_TRUE(command) << text;
    const auto at = command_index(command->words);
    if (!expected) {
      // A missing index and an index past the last word both mean no command.
      EXPECT_FALSE(at && *at < command->words.size()) << text;
      continue;
    }
    ASSERT_TRUE(at && *at < command->words.size()) << text;
    EXPECT_EQ(command_name(command->words[*at].text), expected) << text;
  }
}

TEST(ShellWords, ShellOptions) {
  struct Case {
    Texts args;
    std::size_t operands;
    bool command_string;
    bool standard_input;
  };
  // Going by these cases, operands counts the leading words taken as options and their arguments,
  // so it indexes the first operand; "--" ends option reading, a script name stops it at once, and
  // "-" is consumed without ending it.
  const Case cases[] = {
      {{"-euo", "pipefail", "-c", "x"}, 3, true, false},
      {{"-o", "pipefail", "+e", "-c", "--", "x"}, 5, true, false},
      {{"--norc", "--rcfile", "f", "-lc", "x"}, 4, true, false},
      {{"-s", "a"}, 1, false, true},
      {{"--", "-c", "x"}, 1, false, false},
      {{"script.sh", "-c", "x"}, 0, false, false},
      {{"-", "-c", "x"}, 2, true, false},
  };
  for (const Case& c : cases) {
    std::vector<Word> words;
    for (const auto& a : c.args) words.push_back(Word{a});
    const ShellOptions options = read_shell_options(words);
    EXPECT_EQ(options.operands, c.operands) << c.args[0];
    EXPECT_EQ(options.command_string, c.command_string) << c.args[0];
    EXPECT_EQ(options.standard_input, c.standard_input) << c.args[0];
  }
}

}  // namespace
}  // namespace tarrow::tolvane::shell
