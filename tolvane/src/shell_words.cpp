#include "tarrow/tolvane/shell_words.h"

#include <cctype>
#include <functional>
#include <initializer_list>

#include <utf8proc.h>

namespace tarrow::tolvane::shell {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The index of the backquote that closes the one at `open`, or the text's size.
std::size_t backquote_end(std::string_view text, std::size_t open) {
  for (std::size_t j = open + 1; j < text.size(); ++j) {
    if (text[j] == '\\')
      ++j;
    else if (text[j] == '`')
      return j;
  }
  return text.size();
}

// What a backquoted command runs: inside backquotes a backslash escapes only
// "\", "`" and "$".
std::string backquote_body(std::string_view text, std::size_t open, std::size_t close) {
  std::string body;
  for (std::size_t j = open + 1; j < close; ++j) {
    if (text[j] == '\\' && j + 1 < close && (text[j + 1] == '\\' || text[j + 1] == '`' || text[j + 1] == '$')) ++j;
    body += text[j];
  }
  return body;
}

// The index after an ANSI-C quoted string whose "$'" starts at `dollar`, or
// none when it does not close.
std::size_t ansi_end(std::string_view text, std::size_t dollar) {
  for (std::size_t j = dollar + 2; j < text.size(); ++j) {
    if (text[j] == '\\')
      ++j;
    else if (text[j] == '\'')
      return j + 1;
  }
  return npos;
}

// The index of the ")" that closes a command substitution whose text starts at
// `from`, or none when the text ends first. Iterative: a text may nest
// thousands of substitutions.
std::size_t substitution_end(std::string_view text, std::size_t from) {
  std::vector<char> open{'('};  // '(' a command context, '"' double quotes
  const std::size_t n = text.size();
  for (std::size_t j = from; j < n; ++j) {
    const char c = text[j];
    const char next = j + 1 < n ? text[j + 1] : '\0';
    if (open.back() == '"') {
      if (c == '\\') {
        ++j;
      } else if (c == '"') {
        open.pop_back();
      } else if (c == '$' && next == '(') {
        open.push_back('(');
        ++j;
      } else if (c == '`') {
        j = backquote_end(text, j);
      }
      continue;
    }
    switch (c) {
      case '\\':
        ++j;
        break;
      case '\'':
        j = text.find('\'', j + 1);
        if (j == npos) return npos;
        break;
      case '"':
        open.push_back('"');
        break;
      case '$':
        if (next == '\'') {
          j = ansi_end(text, j);
          if (j == npos) return npos;
          --j;
        } else if (next == '(') {
          open.push_back('(');
          ++j;
        }
        break;
      case '`':
        j = backquote_end(text, j);
        break;
      case '(':
        open.push_back('(');
        break;
      case ')':
        open.pop_back();
        if (open.empty()) return j;
        break;
      case '#':
        if (j == from || std::string_view(" \t\n;&|()").find(text[j - 1]) != npos) {
          j = text.find('\n', j);
          if (j == npos) return npos;
        }
        break;
      default:
        break;
    }
  }
  return npos;
}

// Adds the command texts that "$(...)" and backquotes run in a text where
// quotes are plain characters (an unquoted here-document body).
void collect_substitutions(std::string_view text, std::vector<std::string>& out) {
  for (std::size_t j = 0; j < text.size(); ++j) {
    if (text[j] == '\\') {
      ++j;
    } else if (text[j] == '$' && j + 1 < text.size() && text[j + 1] == '(') {
      const std::size_t end = substitution_end(text, j + 2);
      const std::size_t stop = end == npos ? text.size() : end;
      out.emplace_back(text.substr(j + 2, stop - (j + 2)));
      j = stop;
    } else if (text[j] == '`') {
      const std::size_t end = backquote_end(text, j);
      out.push_back(backquote_body(text, j, end));
      j = end;
    }
  }
}

class Scanner {
 public:
  Scanner(std::string_view text, const std::function<void(const Segment&)>& each) : text_(text), each_(each) {}

  bool run() {
    const std::string_view t = text_;
    const std::size_t n = t.size();
    char quote = 0;  // '\'', '"', or 'a' for $'...'
    bool escaped = false;
    bool in_comment = false;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = t[i];
      const char next = i + 1 < n ? t[i + 1] : '\0';
      if (in_comment) {
        if (c == '\n') {
          in_comment = false;
          i = end_line(i);
        }
        continue;
      }
      if (escaped) {
        escaped = false;
        end_ = i + 1;
        // A backslash-newline joins two lines and leaves nothing behind; any
        // other escaped character is a word character, never a blank.
        if (c != '\n') blank_before_ = false;
        continue;
      }
      if (c == '\\' && quote != '\'') {
        escaped = true;
        end_ = i + 1;
        continue;
      }
      if (quote == '\'' || quote == 'a') {
        if (c == '\'') quote = 0;
        end_ = i + 1;
        continue;
      }
      if (quote == '"') {
        if (c == '"')
          quote = 0;
        else if (c == '$' && next == '(')
          i = substitution(i);
        else if (c == '`')
          i = backquoted(i);
        end_ = i + 1;
        continue;
      }
      const bool blank_before = blank_before_;
      blank_before_ = false;
      switch (c) {
        case '\'':
        case '"':
          quote = c;
          end_ = i + 1;
          break;
        case '$':
          if (next == '\'') {
            quote = 'a';
            ++i;
          } else if (next == '(') {
            i = substitution(i);
          }
          end_ = i + 1;
          break;
        case '`':
          i = backquoted(i);
          end_ = i + 1;
          break;
        case '#':
          if (blank_before)
            in_comment = true;
          else
            end_ = i + 1;
          break;
        case ' ':
        case '\t':
          blank_before_ = true;
          end_ = i + 1;
          break;
        case '\n':
          i = end_line(i);
          break;
        case '&':
          // The "&" of >&, <& and &> belongs to a redirection.
          if ((i > 0 && (t[i - 1] == '>' || t[i - 1] == '<')) || next == '>')
            end_ = i + 1;
          else
            close(i + 1);
          break;
        case '(':
          // Within (( ... )) "<<" shifts; it opens no here-document.
          if (next == '(') arithmetic_ = true;
          close(i + 1);
          break;
        case ')':
          if (next == ')') arithmetic_ = false;
          close(i + 1);
          break;
        case ';':
        case '|':
          close(i + 1);
          break;
        case '<':
          if (next == '<' && i + 2 < n && t[i + 2] == '<') {
            i += 2;
          } else if (next == '<' && !arithmetic_) {
            here_document(i + 2);
            ++i;
          }
          end_ = i + 1;
          break;
        default:
          end_ = i + 1;
      }
    }
    close(n);
    emit_held();
    return !quote && !escaped;
  }

 private:
  struct Pending {
    std::size_t segment;
    std::string delimiter;
    bool strip_tabs;
    bool literal;
  };

  // A segment is handed on at once, unless a here-document its line opened
  // is still to come: then it waits for its body.
  void close(std::size_t next) {
    current_.text = text_.substr(start_, end_ - start_);
    if (pending_.empty()) {
      each_(current_);
    } else {
      held_.push_back(std::move(current_));
    }
    current_ = Segment{};
    start_ = end_ = next;
    blank_before_ = true;
  }

  void emit_held() {
    for (const Segment& segment : held_) each_(segment);
    held_.clear();
  }

  // A newline outside quotes ends the command; the here-documents its line
  // opened follow it. Returns the index of the last character consumed.
  std::size_t end_line(std::size_t newline) {
    close(newline + 1);
    if (pending_.empty()) return newline;
    std::size_t pos = newline + 1;
    for (const Pending& doc : pending_) {
      const std::size_t body_start = pos;
      std::size_t body_end = npos;
      while (pos < text_.size()) {
        std::size_t line_end = text_.find('\n', pos);
        if (line_end == npos) line_end = text_.size();
        const std::size_t line_start = pos;
        std::string_view line = text_.substr(line_start, line_end - line_start);
        if (doc.strip_tabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
        pos = std::min(line_end + 1, text_.size());
        if (line == doc.delimiter) {
          body_end = line_start;
          break;
        }
      }
      // A body the text ends in is read to its end, as the shell does.
      if (body_end == npos) body_end = text_.size();
      const std::string_view body = text_.substr(body_start, body_end - body_start);
      Segment& owner = held_[doc.segment];
      owner.bodies.push_back({body, doc.literal});
      if (!doc.literal) collect_substitutions(body, owner.substitutions);
    }
    pending_.clear();
    emit_held();
    start_ = end_ = pos;
    return pos - 1;
  }

  // Reads the delimiter word after "<<" (or "<<-") at `from`; the body is taken
  // when the line ends. A quoted delimiter keeps the body literal.
  void here_document(std::size_t from) {
    std::size_t j = from;
    const bool strip_tabs = j < text_.size() && text_[j] == '-';
    if (strip_tabs) ++j;
    while (j < text_.size() && blank(text_[j])) ++j;
    std::string delimiter;
    bool literal = false;
    while (j < text_.size() && std::string_view(" \t\n;&|()<>").find(text_[j]) == npos) {
      const char c = text_[j];
      if (c == '\'' || c == '"') {
        literal = true;
        const std::size_t close = text_.find(c, j + 1);
        if (close == npos) return;
        delimiter.append(text_.substr(j + 1, close - j - 1));
        j = close + 1;
      } else if (c == '\\' && j + 1 < text_.size()) {
        literal = true;
        delimiter += text_[j + 1];
        j += 2;
      } else {
        delimiter += c;
        ++j;
      }
    }
    if (delimiter.empty()) return;
    // The current segment is the next one held: held_ fills only while
    // here-documents are pending.
    pending_.push_back({held_.size(), std::move(delimiter), strip_tabs, literal});
  }

  // "$(" at `dollar`: records what it runs; returns the index of its ")" (or
  // the last index when it does not close; the shell would refuse the text).
  std::size_t substitution(std::size_t dollar) {
    const std::size_t end = substitution_end(text_, dollar + 2);
    const std::size_t stop = end == npos ? text_.size() : end;
    current_.substitutions.emplace_back(text_.substr(dollar + 2, stop - dollar - 2));
    return end == npos ? text_.size() - 1 : end;
  }

  std::size_t backquoted(std::size_t open) {
    const std::size_t end = backquote_end(text_, open);
    current_.substitutions.push_back(backquote_body(text_, open, end));
    return end == text_.size() ? end - 1 : end;
  }

  std::string_view text_;
  const std::function<void(const Segment&)>& each_;
  std::vector<Segment> held_;
  Segment current_;
  std::vector<Pending> pending_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;  // end of the current segment's kept text
  bool blank_before_ = true;
  bool arithmetic_ = false;
};

// ---- words -------------------------------------------------------------

// Substitutions whose output is known to be empty.
bool prints_nothing(std::string_view body) {
  const auto first = body.find_first_not_of(" \t\n");
  if (first == npos) return true;
  body = body.substr(first, body.find_last_not_of(" \t\n") - first + 1);
  for (const char* quiet : {"echo", "echo -n", "true", "false", ":", "printf ''", "printf \"\""})
    if (body == quiet) return true;
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, unsigned long code) {
  utf8proc_uint8_t bytes[4];
  const auto size = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code & 0x7FFFFFFF), bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

// The text of $'...' between its quotes, escapes decoded.
std::string ansi_text(std::string_view body) {
  std::string out;
  for (std::size_t j = 0; j < body.size(); ++j) {
    if (body[j] != '\\' || j + 1 >= body.size()) {
      out += body[j];
      continue;
    }
    const char e = body[++j];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'e':
      case 'E': out += '\x1b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'c':
        if (j + 1 < body.size()) out += static_cast<char>(body[++j] & 0x1F);
        break;
      case 'x':
      case 'u':
      case 'U': {
        const std::size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        unsigned long code = 0;
        std::size_t digits = 0;
        while (digits < most && j + 1 < body.size() && hex_value(body[j + 1]) >= 0) {
          code = code * 16 + static_cast<unsigned long>(hex_value(body[++j]));
          ++digits;
        }
        if (digits == 0) {
          out += '\\';
          out += e;
        } else if (e == 'x') {
          out += static_cast<char>(code);
        } else {
          append_utf8(out, code);
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          unsigned code = static_cast<unsigned>(e - '0');
          for (int k = 0; k < 2 && j + 1 < body.size() && body[j + 1] >= '0' && body[j + 1] <= '7'; ++k)
            code = code * 8 + static_cast<unsigned>(body[++j] - '0');
          out += static_cast<char>(code & 0xFF);
        } else if (e == '\\' || e == '\'' || e == '"' || e == '?') {
          out += e;
        } else {
          out += '\\';
          out += e;
        }
    }
  }
  return out;
}

// The index after a parameter expansion whose "$" is at `dollar`, or `dollar`
// itself when the "$" is a plain character.
std::size_t parameter_end(std::string_view text, std::size_t dollar) {
  const std::size_t n = text.size();
  std::size_t j = dollar + 1;
  if (j >= n) return dollar;
  const char c = text[j];
  if (c == '{') {
    int depth = 0;
    for (; j < n; ++j) {
      if (text[j] == '\\') {
        ++j;
      } else if (text[j] == '{') {
        ++depth;
      } else if (text[j] == '}' && --depth == 0) {
        return j + 1;
      }
    }
    return n;
  }
  if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
    while (j < n && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
    return j;
  }
  if (std::isdigit(static_cast<unsigned char>(c)) || std::string_view("@*#?-$!").find(c) != npos) return j + 1;
  return dollar;
}

constexpr char kPlain = 0;
constexpr char kSyntax = 1;

// Brace expansion of one word whose unquoted "{", "," and "}" are marked in
// `syntax`. Stops with `overflow` past `limit` results or 16 lists deep: a
// word of a few hundred bytes can spell millions of words.
void expand_braces(const std::string& text, const std::string& syntax, std::vector<std::string>& out,
                   std::size_t& produced, std::size_t limit, bool& overflow, int depth = 0) {
  if (overflow) return;
  if (depth > 16) {
    overflow = true;
    return;
  }
  // The leftmost "{" that opens a list: a matching "}" with a "," between
  // them at its own level. One pass with a stack of the open braces.
  std::size_t open = npos, close = npos;
  std::vector<std::pair<std::size_t, bool>> opened;  // position, holds a comma
  for (std::size_t j = 0; j < text.size(); ++j) {
    if (syntax[j] != kSyntax) continue;
    if (text[j] == '{') {
      opened.emplace_back(j, false);
    } else if (text[j] == ',' && !opened.empty()) {
      opened.back().second = true;
    } else if (text[j] == '}' && !opened.empty()) {
      const auto [at, comma] = opened.back();
      opened.pop_back();
      if (comma && at < open) {
        open = at;
        close = j;
      }
    }
  }
  if (open != npos) {
    std::vector<std::size_t> commas;
    int level = 0;
    for (std::size_t j = open + 1; j < close; ++j) {
      if (syntax[j] != kSyntax) continue;
      if (text[j] == '{') ++level;
      if (text[j] == '}') --level;
      if (text[j] == ',' && level == 0) commas.push_back(j);
    }
    commas.push_back(close);
    std::size_t from = open + 1;
    for (const std::size_t to : commas) {
      std::string next = text.substr(0, open) + text.substr(from, to - from) + text.substr(close + 1);
      std::string marks = syntax.substr(0, open) + syntax.substr(from, to - from) + syntax.substr(close + 1);
      expand_braces(next, marks, out, produced, limit, overflow, depth + 1);
      if (overflow) return;
      from = to + 1;
    }
    return;
  }
  if (++produced > limit) {
    overflow = true;
    return;
  }
  // Repeats next to each other change nothing any check asks.
  if (out.empty() || out.back() != text) out.push_back(text);
}

class WordReader {
 public:
  explicit WordReader(const Segment& segment) : segment_(segment), text_(segment.text) {}

  std::optional<Command> run() {
    const std::string_view t = text_;
    const std::size_t n = t.size();
    for (std::size_t i = 0; i < n; ++i) {
      const char c = t[i];
      const char next = i + 1 < n ? t[i + 1] : '\0';
      if (c == ' ' || c == '\t' || c == '\n') {
        finish();
      } else if (c == '\\') {
        if (i + 1 >= n) return std::nullopt;
        if (next != '\n') literal(next);
        ++i;
      } else if (c == '\'') {
        const std::size_t close = t.find('\'', i + 1);
        if (close == npos) return std::nullopt;
        quoted(t.substr(i + 1, close - i - 1));
        i = close;
      } else if (c == '"') {
        const std::size_t close = double_quoted(i + 1);
        if (close == npos) return std::nullopt;
        i = close;
      } else if (c == '$' && next == '\'') {
        const std::size_t end = ansi_end(t, i);
        if (end == npos) return std::nullopt;
        quoted(ansi_text(t.substr(i + 2, end - i - 3)));
        i = end - 1;
      } else if (c == '$' && next == '"') {
        started_ = true;  // the quotes that follow make the word
      } else if (c == '$' || c == '`') {
        i = expansion(i) - 1;
      } else if (c == '{' || c == ',' || c == '}') {
        literal(c);
        syntax_.back() = kSyntax;
        has_syntax_ = true;
      } else if (c == '<' || c == '>' || (c == '&' && next == '>')) {
        i = redirection(i) - 1;
      } else {
        literal(c);
      }
    }
    finish();
    return std::move(command_);
  }

 private:
  enum class Target { None, Discard, HereDocument, HereString };

  void literal(char c) {
    word_.text += c;
    syntax_ += kPlain;
    started_ = true;
  }
  void quoted(std::string_view text) {
    word_.text.append(text);
    syntax_.append(text.size(), kPlain);
    started_ = true;
  }

  // Inside double quotes from `from`; returns the index of the closing quote.
  std::size_t double_quoted(std::size_t from) {
    const std::string_view t = text_;
    started_ = true;
    for (std::size_t j = from; j < t.size(); ++j) {
      const char c = t[j];
      if (c == '"') return j;
      if (c == '\\' && j + 1 < t.size()) {
        const char e = t[j + 1];
        if (e == '\n') {
        } else if (e == '$' || e == '`' || e == '"' || e == '\\') {
          literal(e);
        } else {
          literal('\\');
          literal(e);
        }
        ++j;
      } else if (c == '$' || c == '`') {
        j = expansion(j) - 1;
      } else {
        literal(c);
      }
    }
    return npos;
  }

  // "$..." or a backquote at `at`: a known-empty substitution adds nothing,
  // any other expansion an unknown piece. Returns the index after it.
  std::size_t expansion(std::size_t at) {
    const std::string_view t = text_;
    started_ = true;
    if (t[at] == '`') {
      const std::size_t end = backquote_end(t, at);
      if (!prints_nothing(backquote_body(t, at, end))) word_.unknown = true;
      return std::min(end + 1, t.size());
    }
    if (at + 1 < t.size() && t[at + 1] == '(') {
      const std::size_t end = substitution_end(t, at + 2);
      const std::size_t stop = end == npos ? t.size() : end;
      if (!prints_nothing(t.substr(at + 2, stop - at - 2))) word_.unknown = true;
      return std::min(stop + 1, t.size());
    }
    const std::size_t end = parameter_end(t, at);
    if (end == at) {
      literal('$');
      return at + 1;
    }
    word_.unknown = true;
    return end;
  }

  // A redirection operator at `at`, with the file-descriptor digits already
  // read into the word. Returns the index after the operator.
  std::size_t redirection(std::size_t at) {
    const std::string_view t = text_;
    bool digits = !word_.text.empty() && !word_.unknown;
    for (const char c : word_.text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) {
      reset_word();
    } else {
      finish();
    }
    std::string_view rest = t.substr(at);
    for (const char* op : {"<<<", "<<-", "&>>", "<<", "<>", "<&", ">>", ">&", ">|", "&>", "<", ">"}) {
      if (!rest.starts_with(op)) continue;
      const std::string_view name(op);
      target_ = name == "<<<" ? Target::HereString
                : name.starts_with("<<") ? Target::HereDocument
                                         : Target::Discard;
      return at + name.size();
    }
    literal(t[at]);
    return at + 1;
  }

  void reset_word() {
    word_ = Word{};
    syntax_.clear();
    has_syntax_ = false;
    started_ = false;
  }

  void finish() {
    if (!started_) return;
    const Target target = target_;
    target_ = Target::None;
    if (target == Target::HereDocument) {
      if (next_body_ < segment_.bodies.size()) command_.input_texts.emplace_back(segment_.bodies[next_body_++].text);
    } else if (target == Target::HereString) {
      command_.input_texts.push_back(word_.text);
    } else if (target == Target::None) {
      push_word();
    }
    reset_word();
  }

  void push_word() {
    if (!has_syntax_) {
      command_.words.push_back(std::move(word_));
      return;
    }
    std::vector<std::string> texts;
    std::size_t produced = 0;
    bool overflow = false;
    // At most 4,096 words, and at most about 4 MB of them.
    const std::size_t limit = std::min<std::size_t>(4096, (std::size_t{4} << 20) / (word_.text.size() + 1));
    expand_braces(word_.text, syntax_, texts, produced, limit, overflow);
    for (std::string& text : texts) command_.words.push_back(Word{std::move(text), word_.unknown, false});
    if (overflow) command_.words.push_back(Word{word_.text, word_.unknown, true});
  }

  const Segment& segment_;
  std::string_view text_;
  Command command_;
  Word word_;
  std::string syntax_;  // kSyntax for each unquoted "{", "," and "}" of the word
  bool has_syntax_ = false;
  bool started_ = false;
  Target target_ = Target::None;
  std::size_t next_body_ = 0;
};

// ---- wrappers ------------------------------------------------------------

bool is_assignment(std::string_view word) {
  const auto eq = word.find('=');
  if (eq == npos || eq == 0) return false;
  const auto first = static_cast<unsigned char>(word[0]);
  if (!std::isalpha(first) && first != '_') return false;
  for (std::size_t i = 1; i < eq; ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

bool is_reserved(std::string_view word) {
  for (const char* reserved : {"!", "{", "}", "do", "if", "then", "else", "elif", "while", "until"})
    if (word == reserved) return true;
  return false;
}

using Names = std::initializer_list<std::string_view>;

// How a wrapper reads its command line: options that take the next word,
// options after which it runs no command, and words between its options and
// the command it runs.
struct Wrapper {
  std::string_view name;
  std::string_view short_argument;  // letters that take an argument
  std::string_view short_reporting; // letters after which nothing runs
  Names long_argument;
  Names long_plain;
  Names long_reporting;
  std::size_t operands = 0;  // timeout's duration
  bool assignments = false;  // NAME=value words before the command
  bool numeric_options = false;  // nice -5
};

const Wrapper kWrappers[] = {
    {"sudo", "aCcDgpRrTtUu", "ehKlVv",
     {"auth-type", "close-from", "login-class", "chdir", "group", "host", "prompt", "chroot", "role", "type",
      "command-timeout", "other-user", "user"},
     {"askpass", "bell", "background", "preserve-env", "set-home", "login", "reset-timestamp", "no-update",
      "non-interactive", "preserve-groups", "stdin", "shell"},
     {"edit", "help", "remove-timestamp", "list", "version", "validate"},
     0, true},
    {"doas", "aCu", "CL", {}, {}, {}},
    {"env", "uCS", "",
     {"unset", "chdir", "split-string"},
     {"ignore-environment", "null", "debug", "block-signal", "default-signal", "ignore-signal",
      "list-signal-handling"},
     {"help", "version"},
     0, true},
    {"nice", "n", "", {"adjustment"}, {}, {"help", "version"}, 0, false, true},
    {"nohup", "", "", {}, {}, {"help", "version"}},
    {"timeout", "ks", "", {"kill-after", "signal"}, {"preserve-status", "foreground", "verbose"}, {"help", "version"}, 1},
    {"time", "fo", "V", {"format", "output"}, {"append", "portability", "quiet", "verbose"}, {"help", "version"}},
    {"command", "", "vV", {}, {}, {}},
    {"exec", "a", "", {}, {}, {}},
    {"builtin", "", "", {}, {}, {}},
    {"stdbuf", "ioe", "", {"input", "output", "error"}, {}, {"help", "version"}},
    {"ionice", "cn", "pPu", {"class", "classdata"}, {"ignore"}, {"pid", "pgid", "uid", "help", "version"}},
    {"xargs", "adEILnPs", "",
     {"arg-file", "delimiter", "max-args", "max-procs", "max-chars", "process-slot-var"},
     {"null", "open-tty", "interactive", "no-run-if-empty", "verbose", "exit", "eof", "replace", "max-lines",
      "show-limits"},
     {"help", "version"}},
};

const Wrapper* wrapper_named(std::string_view name) {
  for (const Wrapper& w : kWrappers)
    if (w.name == name) return &w;
  return nullptr;
}

enum class LongKind { Unknown, Argument, Plain, Reporting };

// A long option as getopt reads it: the exact name, or an abbreviation that
// only one of the wrapper's options starts with.
LongKind long_kind(const Wrapper& w, std::string_view key) {
  LongKind found = LongKind::Unknown;
  int matches = 0;
  for (const auto& [names, kind] : {std::pair<const Names&, LongKind>{w.long_argument, LongKind::Argument},
                                    std::pair<const Names&, LongKind>{w.long_plain, LongKind::Plain},
                                    std::pair<const Names&, LongKind>{w.long_reporting, LongKind::Reporting}}) {
    for (const std::string_view name : names) {
      if (name == key) return kind;
      if (name.starts_with(key)) {
        found = kind;
        ++matches;
      }
    }
  }
  return matches == 1 ? found : LongKind::Unknown;
}

// env -S: the string is split into words that take its place.
void split_in_place(std::vector<Word>& words, std::size_t at, std::size_t count, std::string_view text) {
  std::vector<Word> split;
  if (const auto parts = split_words(text))
    for (const auto& part : *parts) split.push_back(Word{part, false, false});
  else
    split.push_back(Word{std::string(text), true, false});
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(at), words.begin() + static_cast<std::ptrdiff_t>(at + count));
  words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), split.begin(), split.end());
}

// env -S: its string (attached, or the next word) is split into words that
// take the option's place.
void split_string_option(std::vector<Word>& words, std::size_t i, std::optional<std::string_view> attached) {
  if (attached) {
    split_in_place(words, i, 1, *attached);
  } else if (i + 1 < words.size()) {
    const std::string text = words[i + 1].text;
    split_in_place(words, i, 2, text);
  } else {
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Skips the options of wrapper `w` whose name is at words[i]; the index of
// what follows them, or none when the wrapper runs nothing.
std::optional<std::size_t> skip_wrapper(const Wrapper& w, std::vector<Word>& words, std::size_t i) {
  ++i;
  while (i < words.size()) {
    const std::string_view word = words[i].text;
    if (word == "--") {
      ++i;
      break;
    }
    if (word.starts_with("--") && w.numeric_options && word.size() > 2 &&
        word.find_first_not_of("0123456789", 2) == npos) {
      ++i;
      continue;
    }
    if (word.starts_with("--") && word.size() > 2) {
      const std::size_t eq = word.find('=');
      const std::string_view key = word.substr(2, eq == npos ? npos : eq - 2);
      const LongKind kind = long_kind(w, key);
      if (kind == LongKind::Reporting) return std::nullopt;
      if (w.name == "env" && kind == LongKind::Argument && std::string_view("split-string").starts_with(key)) {
        split_string_option(words, i, eq == npos ? std::nullopt : std::optional(word.substr(eq + 1)));
        continue;
      }
      i += kind == LongKind::Argument && eq == npos ? 2 : 1;
      continue;
    }
    if (word == "-" && w.name == "env") {
      ++i;
      continue;
    }
    if (word.size() < 2 || word[0] != '-') break;
    if (w.numeric_options && word.find_first_not_of("0123456789", 1) == npos) {
      ++i;
      continue;
    }
    std::size_t skip = 1;
    for (std::size_t k = 1; k < word.size(); ++k) {
      const char letter = word[k];
      if (w.short_reporting.find(letter) != npos) return std::nullopt;
      if (w.short_argument.find(letter) == npos) continue;
      if (w.name == "env" && letter == 'S') {
        split_string_option(words, i, k + 1 < word.size() ? std::optional(word.substr(k + 1)) : std::nullopt);
        skip = 0;
      } else if (k + 1 == word.size()) {
        skip = 2;  // the argument is the next word
      }
      break;
    }
    i += skip;
  }
  if (w.assignments)
    while (i < words.size() && is_assignment(words[i].text)) ++i;
  i += w.operands;
  return i;
}

}  // namespace

bool for_each_segment(std::string_view text, const std::function<void(const Segment&)>& each) {
  return Scanner(text, each).run();
}

std::optional<std::vector<Segment>> scan_segments(std::string_view text) {
  std::vector<Segment> segments;
  if (!for_each_segment(text, [&](const Segment& segment) { segments.push_back(segment); })) return std::nullopt;
  return segments;
}

std::optional<Command> read_command(const Segment& segment) { return WordReader(segment).run(); }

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

std::string_view command_name(std::string_view word) {
  const auto slash = word.rfind('/');
  return slash == npos ? word : word.substr(slash + 1);
}

std::optional<std::size_t> command_index(std::vector<Word>& words) {
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string_view word = words[i].text;
    if (is_assignment(word) || is_reserved(word)) {
      ++i;
      continue;
    }
    const Wrapper* wrapper = wrapper_named(command_name(word));
    if (!wrapper) return i;
    const auto after = skip_wrapper(*wrapper, words, i);
    if (!after) return std::nullopt;
    i = *after;
  }
  return std::nullopt;
}

ShellOptions read_shell_options(const std::vector<Word>& args) {
  ShellOptions options;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string_view word = args[i].text;
    if (word == "-") {  // passed over, as the checker always has
      ++i;
      continue;
    }
    if (word == "--") {
      ++i;
      break;
    }
    if (word.starts_with("--")) {
      if (word == "--command") options.command_string = true;
      i += word == "--rcfile" || word == "--init-file" ? 2 : 1;
      continue;
    }
    if (word.size() < 2 || (word[0] != '-' && word[0] != '+')) break;
    std::size_t skip = 1;
    for (std::size_t k = 1; k < word.size(); ++k) {
      const char letter = word[k];
      if (letter == 'c' && word[0] == '-') options.command_string = true;
      if (letter == 's' && word[0] == '-') options.standard_input = true;
      if (letter == 'o' || letter == 'O') ++skip;  // each takes the next word
    }
    i += skip;
  }
  options.operands = std::min(i, args.size());
  return options;
}

}  // namespace tarrow::tolvane::shell
