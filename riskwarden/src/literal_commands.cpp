#include "tarrow/riskwarden/literal_commands.h"

#include "tarrow/tolvane/shell_words.h"

#include "tarrow/riskwarden/messages.h"

namespace tarrow::riskwarden {
namespace {

namespace shell = tarrow::tolvane::shell;

LiteralFinding finding(const char* id, const char* message) { return {id, message}; }

// A long option as GNU getopt reads it: the whole name or any abbreviation of
// it ("--rec" is rm's --recursive).
bool abbreviates(std::string_view word, std::string_view option) {
  return word.size() > 2 && word.starts_with("--") && option.starts_with(word);
}

std::optional<LiteralFinding> check_rm(const std::vector<shell::Word>& args) {
  const LiteralFinding rm = finding(text::kLiteralRmId, text::kLiteralRmMessage);
  for (const shell::Word& arg : args) {
    const std::string_view word = arg.text;
    // A word whose text the checker cannot list may be any flag.
    if (arg.opaque) return rm;
    if (word == "--" && !arg.unknown) return std::nullopt;
    if (abbreviates(word, "--force") || abbreviates(word, "--recursive")) return rm;
    if (word.starts_with("--")) continue;
    if (word.starts_with('-') && word.find_first_of("rRf", 1) != std::string::npos) return rm;
  }
  return std::nullopt;
}

std::optional<LiteralFinding> check_find(const std::vector<shell::Word>& args) {
  for (const shell::Word& arg : args)
    if (arg.text == "-delete" || arg.opaque) return finding(text::kLiteralFindId, text::kLiteralFindMessage);
  return std::nullopt;
}

std::optional<LiteralFinding> check_git(const std::vector<shell::Word>& args) {
  bool reset = false, hard = false;
  for (const shell::Word& arg : args) {
    reset = reset || arg.text == "reset";
    hard = hard || abbreviates(arg.text, "--hard") || arg.opaque;
  }
  if (reset && hard) return finding(text::kLiteralGitId, text::kLiteralGitMessage);
  return std::nullopt;
}

bool is_shell(std::string_view name) {
  return name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ksh";
}

// The first finding of the texts that a command runs in a nested shell, as
// `inspect_nested` reports them: an error ends the inspection; a waived
// finding does not.
InspectResult inspect_all(const std::vector<std::string>& texts, unsigned depth, const RulePermissions& permissions) {
  for (const std::string& text : texts) {
    InspectResult result = inspect_nested(text, depth + 1, permissions);
    if (std::holds_alternative<QuotingError>(result)) return result;
    if (const auto* found = std::get_if<LiteralFinding>(&result); found && !permissions.permits(found->rule_id))
      return result;
  }
  return std::monostate{};
}

// A shell runs the command string of -c, or else, without a script file to
// read, what comes on its standard input (a here-document, a here-string).
InspectResult check_shell(const std::vector<shell::Word>& args, const std::vector<std::string>& input,
                          unsigned depth, const RulePermissions& permissions) {
  const shell::ShellOptions options = shell::read_shell_options(args);
  if (options.command_string) {
    if (options.operands >= args.size()) return std::monostate{};
    return inspect_nested(args[options.operands].text, depth + 1, permissions);
  }
  if (options.operands < args.size() && !options.standard_input) return std::monostate{};
  return inspect_all(input, depth, permissions);
}

// eval runs its arguments joined by blanks.
InspectResult check_eval(const std::vector<shell::Word>& args, unsigned depth, const RulePermissions& permissions) {
  std::string joined;
  for (const shell::Word& arg : args) joined += (joined.empty() ? "" : " ") + arg.text;
  return inspect_nested(joined, depth + 1, permissions);
}

InspectResult check_segment(const shell::Segment& segment, unsigned depth, const RulePermissions& permissions) {
  // What substitutions run comes first, as the shell runs them first.
  InspectResult result = inspect_all(segment.substitutions, depth, permissions);
  if (!std::holds_alternative<std::monostate>(result)) return result;

  auto command = shell::read_command(segment);
  if (!command) return QuotingError{};
  std::vector<shell::Word>& words = command->words;
  const auto start = shell::command_index(words);
  if (!start || *start >= words.size()) return std::monostate{};
  const std::string_view name = shell::command_name(words[*start].text);
  const std::vector<shell::Word> args(words.begin() + static_cast<std::ptrdiff_t>(*start) + 1, words.end());

  if (name == "rm") {
    if (auto f = check_rm(args)) return *f;
  } else if (name == "find") {
    if (auto f = check_find(args)) return *f;
  } else if (name == "git") {
    if (auto f = check_git(args)) return *f;
  } else if (is_shell(name)) {
    return check_shell(args, command->input_texts, depth, permissions);
  } else if (name == "eval") {
    return check_eval(args, depth, permissions);
  }
  return std::monostate{};
}

}  // namespace

InspectResult inspect_nested(std::string_view command, unsigned depth, const RulePermissions& permissions) {
  if (depth >= kLiteralDepthLimit) return finding(text::kLiteralDepthId, text::kLiteralDepthMessage);
  // The first error or unwaived finding, in segment order; quoting the shell
  // cannot read is an error whatever came before it.
  InspectResult first;
  const bool balanced = shell::for_each_segment(command, [&](const shell::Segment& segment) {
    if (!std::holds_alternative<std::monostate>(first)) return;
    InspectResult result = check_segment(segment, depth, permissions);
    if (std::holds_alternative<QuotingError>(result)) {
      first = result;
    } else if (const auto* found = std::get_if<LiteralFinding>(&result); found && !permissions.permits(found->rule_id)) {
      first = std::move(result);
    }
  });
  if (!balanced) return QuotingError{};
  return first;
}

}  // namespace tarrow::riskwarden
