// Reading a command the way a shell reads it, without running anything: the
// commands of a text (cut at separators, with quotes, escapes, comments,
// command substitutions and here-documents respected), the words of one
// command (quotes removed, literal pieces assembled, brace lists expanded,
// redirections set aside), and the command word behind the wrappers that run
// another command (sudo, env, nice, timeout, xargs, ...).
//
// Nothing is expanded from the machine: a piece whose value the text does not
// tell ($HOME, ${x}, $(date)) reads as empty and marks its word as unknown.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::tolvane::shell {

// A here-document body: the lines between the operator's line and the
// delimiter line. `literal` when the delimiter was quoted (no expansion).
struct HereBody {
  std::string_view text;
  bool literal = false;
};

// One command of a text, as the scan cut it.
struct Segment {
  std::string_view text;                   // comments and here-document bodies left out
  std::vector<HereBody> bodies;            // in the order of their "<<" in `text`
  std::vector<std::string> substitutions;  // texts run by "$(...)" and backquotes in it
};

// The commands of `text`, cut at unquoted newlines, ";", "&", "|", "(" and ")"
// (the "&" of a redirection such as 2>&1 is no separator); "#" at the start of
// a word starts a comment. Calls `each` with every segment in order (a text
// may hold tens of thousands, so they are not kept); false when the text ends
// inside quotes or right after an escaping backslash, which the shell refuses.
bool for_each_segment(std::string_view text, const std::function<void(const Segment&)>& each);
// The same, collected; none when the quoting is unbalanced.
std::optional<std::vector<Segment>> scan_segments(std::string_view text);

struct Word {
  std::string text;     // as the shell would assemble it, unknown pieces empty
  bool unknown = false; // some piece's value is not in the text
  bool opaque = false;  // too many brace expansions to list: any text at all
};

// A simple command: its words, and what it reads on standard input from
// here-documents and here-strings (in order).
struct Command {
  std::vector<Word> words;
  std::vector<std::string> input_texts;
};

// The words of one segment; none when its quoting cannot be read.
std::optional<Command> read_command(const Segment& segment);

// Plain word splitting without expansions: quotes and escaping backslashes
// removed. None when the quoting is unbalanced.
std::optional<std::vector<std::string>> split_words(std::string_view text);

// The name a command word runs: the text after its last "/".
std::string_view command_name(std::string_view word);

// The index of the word that runs, after assignments, reserved words and the
// wrappers with their options; none when nothing runs (an empty command, or a
// wrapper's option that only reports, such as sudo -l or command -v). May
// rewrite `words` where a wrapper splits a string into words (env -S).
std::optional<std::size_t> command_index(std::vector<Word>& words);

// The index after the options of a shell's command line (sh, bash, ...) read
// as the shell reads them, and whether they name a command string (-c) or
// standard input (-s) as the script.
struct ShellOptions {
  std::size_t operands = 0;  // index of the first word after the options
  bool command_string = false;
  bool standard_input = false;
};
ShellOptions read_shell_options(const std::vector<Word>& args);

}  // namespace tarrow::tolvane::shell
