#include "literal_commands.h"

#include <cctype>

#include "messages.h"

namespace riskwarden {
namespace {

LiteralFinding finding(const char* id, const char* message) { return {id, message}; }

// Cuts the text at unquoted separators; none when it ends inside quotes or
// after an escaping backslash. A segment is always one stretch of the text: a
// comment runs to the newline that ends its segment, so dropping it only
// shortens the stretch.
std::optional<std::vector<std::string_view>> literal_segments(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  std::size_t end = 0;  // end of the current segment's kept text
  char quote = 0;
  bool escaped = false;
  bool in_comment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_comment) {
      if (c == '\n') {
        in_comment = false;
        segments.push_back(text.substr(start, end - start));
        start = end = i + 1;
      }
      continue;
    }
    if (escaped) {
      escaped = false;
      end = i + 1;
      continue;
    }
    if (c == '\\' && quote != '\'') {
      escaped = true;
      end = i + 1;
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
      end = i + 1;
      continue;
    }
    switch (c) {
      case '\'':
      case '"':
        quote = c;
        end = i + 1;
        break;
      case '#':
        if (end == start || std::isspace(static_cast<unsigned char>(text[end - 1])))
          in_comment = true;
        else
          end = i + 1;
        break;
      case '\n':
      case ';':
      case '&':
      case '|':
      case '(':
      case ')':
        segments.push_back(text.substr(start, end - start));
        start = end = i + 1;
        break;
      default:
        end = i + 1;
    }
  }
  if (quote || escaped) return std::nullopt;
  segments.push_back(text.substr(start, end - start));
  return segments;
}

bool is_assignment(const std::string& word) {
  const auto eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  const auto first = static_cast<unsigned char>(word[0]);
  if (!std::isalpha(first) && first != '_') return false;
  for (std::size_t i = 1; i < eq; ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

bool is_keyword(const std::string& word) {
  static const char* const keywords[] = {"!", "{", "}", "do", "if", "then", "else", "elif", "while", "until"};
  for (const char* keyword : keywords)
    if (word == keyword) return true;
  return false;
}

std::size_t skip_prefix(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (is_assignment(w) || is_keyword(w)) {
      ++i;
    } else if (w == "exec" || w == "command" || w == "builtin") {
      ++i;
      if (i < words.size() && words[i] == "-p") ++i;
    } else if (w == "env" || w == "/usr/bin/env") {
      ++i;
      if (i < words.size() && (words[i] == "-i" || words[i] == "--ignore-environment")) ++i;
    } else {
      break;
    }
  }
  return i;
}

std::optional<LiteralFinding> check_rm(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return std::nullopt;
    if (arg == "--force" || arg == "--recursive") return finding(text::kLiteralRmId, text::kLiteralRmMessage);
    if (arg.starts_with("--")) continue;
    if (arg.starts_with('-') && arg.find_first_of("rRf", 1) != std::string::npos)
      return finding(text::kLiteralRmId, text::kLiteralRmMessage);
  }
  return std::nullopt;
}

bool names_command_string(const std::string& option) {
  if (option == "--command") return true;
  if (option.starts_with("--") || option.size() < 2) return false;
  bool letters = true;
  for (std::size_t i = 1; i < option.size(); ++i) letters = letters && std::isalpha(static_cast<unsigned char>(option[i]));
  return letters && option.find('c', 1) != std::string::npos;
}

InspectResult check_shell(const std::vector<std::string>& args, unsigned depth, const RulePermissions& permissions) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '-' || arg == "--") return std::monostate{};
    if (arg == "-") continue;
    if (!names_command_string(arg)) continue;
    if (i + 1 >= args.size()) return std::monostate{};
    return inspect_nested(args[i + 1], depth + 1, permissions);
  }
  return std::monostate{};
}

}  // namespace

std::optional<std::vector<std::string>> split_words(std::string_view text) {
  enum class State { Delimiter, Unquoted, Single, Double, Escape, DoubleEscape };
  std::vector<std::string> words;
  std::string word;
  word.reserve(text.size());
  State state = State::Delimiter;
  for (const char c : text) {
    switch (state) {
      case State::Delimiter:
      case State::Unquoted:
        if (c == '\'') {
          state = State::Single;
        } else if (c == '"') {
          state = State::Double;
        } else if (c == '\\') {
          state = State::Escape;
        } else if (c == ' ' || c == '\t' || c == '\n') {
          if (state == State::Unquoted) words.push_back(word);
          word.clear();
          state = State::Delimiter;
        } else {
          word += c;
          state = State::Unquoted;
        }
        break;
      case State::Single:
        if (c == '\'')
          state = State::Unquoted;
        else
          word += c;
        break;
      case State::Double:
        if (c == '"')
          state = State::Unquoted;
        else if (c == '\\')
          state = State::DoubleEscape;
        else
          word += c;
        break;
      case State::Escape:
        // A backslash-newline joins lines and leaves nothing behind.
        if (c != '\n') word += c;
        state = c == '\n' && word.empty() ? State::Delimiter : State::Unquoted;
        break;
      case State::DoubleEscape:
        if (c == '\n') {
        } else if (c == '$' || c == '`' || c == '"' || c == '\\') {
          word += c;
        } else {
          word += '\\';
          word += c;
        }
        state = State::Double;
        break;
    }
  }
  if (state == State::Single || state == State::Double || state == State::Escape || state == State::DoubleEscape)
    return std::nullopt;
  if (state == State::Unquoted) words.push_back(std::move(word));
  return words;
}

InspectResult inspect_nested(std::string_view command, unsigned depth, const RulePermissions& permissions) {
  if (depth >= kLiteralDepthLimit) return finding(text::kLiteralDepthId, text::kLiteralDepthMessage);
  const auto segments = literal_segments(command);
  if (!segments) return QuotingError{};
  for (const std::string_view segment : *segments) {
    const auto words = split_words(segment);
    if (!words) return QuotingError{};
    const std::size_t start = skip_prefix(*words);
    if (start >= words->size()) continue;
    const std::string& command_word = (*words)[start];
    const std::string name = command_word.substr(command_word.rfind('/') == std::string::npos ? 0 : command_word.rfind('/') + 1);
    const std::vector<std::string> args(words->begin() + static_cast<std::ptrdiff_t>(start) + 1, words->end());

    InspectResult result;
    if (name == "rm") {
      if (auto f = check_rm(args)) result = *f;
    } else if (name == "find") {
      for (const auto& arg : args)
        if (arg == "-delete") result = finding(text::kLiteralFindId, text::kLiteralFindMessage);
    } else if (name == "git") {
      bool reset = false, hard = false;
      for (const auto& arg : args) {
        reset = reset || arg == "reset";
        hard = hard || arg == "--hard";
      }
      if (reset && hard) result = finding(text::kLiteralGitId, text::kLiteralGitMessage);
    } else if (name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ksh") {
      result = check_shell(args, depth, permissions);
      if (std::holds_alternative<QuotingError>(result)) return result;
    }
    if (const auto* found = std::get_if<LiteralFinding>(&result); found && !permissions.permits(found->rule_id))
      return *found;
  }
  return std::monostate{};
}

}  // namespace riskwarden
