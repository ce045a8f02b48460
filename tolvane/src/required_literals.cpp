// Derives, from a regular expression's text, literals of which one must occur
// in every match. Only used to skip expressions that cannot match, so every
// construct not understood here answers "no literals" rather than a guess.
#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarrow/tolvane/pattern.h"

namespace tarrow::tolvane {
namespace {

// Every group holds literals of which at least one occurs in every match; all
// groups must hold. No groups: nothing can be said.
using AnyOf = std::vector<std::string>;
struct Requirement {
  std::vector<AnyOf> groups;
};

// Length of the group's shortest literal, 0 for an empty group; alternation keeps each branch's
// highest-scoring group. {"curl", "wget"} scores 4, {"sh"} scores 2.
std::size_t score(const AnyOf& group) {
  std::size_t shortest = std::numeric_limits<std::size_t>::max();
  for (const auto& s : group) shortest = std::min(shortest, s.size());
  return group.empty() ? 0 : shortest;
}

// literal is set only for one ASCII character or an escaped punctuation mark; any other item with
// an empty inner requires nothing but still breaks a run of literals.
struct Item {
  bool literal = false;
  std::string text;     // the literal, lower-cased
  Requirement inner;    // what a group requires
};

class Analyzer {
 public:
  explicit Analyzer(std::string_view source) : s_(source) {}

  // Stopping before the end, as at the unmatched ')' in "a)b", or any failure yields no groups.
  Requirement run() {
    Requirement r = alternation();
    if (failed_ || i_ != s_.size()) return {};
    return r;
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  // "curl|wget" joins to one group {"curl", "wget"}; "curl|." gives nothing, since its second
  // branch requires no literal.
  Requirement alternation() {
    std::vector<Requirement> branches;
    branches.push_back(concatenation());
    while (!failed_ && !at_end() && peek() == '|') {
      ++i_;
      branches.push_back(concatenation());
    }
    if (branches.size() == 1) return branches.front();
    // One of the branches matched: the best group of each, joined, must hold.
    AnyOf joined;
    for (const auto& branch : branches) {
      if (branch.groups.empty()) return {};
      const AnyOf* best = &branch.groups.front();
      for (const auto& group : branch.groups)
        if (score(group) > score(*best)) best = &group;
      joined.insert(joined.end(), best->begin(), best->end());
    }
    return Requirement{{joined}};
  }

  // Adjacent single literals build one string, so "rm -rf" is one group, and any other item ends
  // the run: "ab+c" gives {a}, {b}, {c} and "a.b" gives {a}, {b}. An item that may occur zero
  // times adds nothing.
  Requirement concatenation() {
    Requirement all;
    std::string run;
    auto flush = [&] {
      if (!run.empty()) all.groups.push_back({run});
      run.clear();
    };
    while (!failed_ && !at_end() && peek() != '|' && peek() != ')') {
      std::optional<Item> item = parse_item();
      if (!item) return {};
      const auto [min, max] = parse_quantifier();
      if (failed_) return {};
      if (item->literal && min == 1 && max == 1) {
        run += item->text;
        continue;
      }
      flush();
      if (min == 0) continue;
      if (item->literal)
        all.groups.push_back({item->text});
      else
        all.groups.insert(all.groups.end(), item->inner.groups.begin(), item->inner.groups.end());
    }
    flush();
    return all;
  }

  // No quantifier, or a '{' that does not form one, counts as exactly once; such a '{' is then
  // read by parse_item, which rejects it, so the expression gets no literals.
  std::pair<unsigned, unsigned> parse_quantifier() {
    constexpr unsigned unbounded = std::numeric_limits<unsigned>::max();
    if (at_end()) return {1, 1};
    std::pair<unsigned, unsigned> q{1, 1};
    const char c = peek();
    if (c == '*') {
      q = {0, unbounded};
      ++i_;
    } else if (c == '+') {
      q = {1, unbounded};
      ++i_;
    } else if (c == '?') {
      q = {0, 1};
      ++i_;
    } else if (c == '{') {
      std::size_t j = i_ + 1;
      auto number = [&](unsigned& out) {
        const std::size_t start = j;
        unsigned long value = 0;
        // Reading stops at 100000, so a longer count leaves a digit where '}' or ',' is expected.
        while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j])) && value < 100000)
          value = value * 10 + static_cast<unsigned>(s_[j++] - '0');
        out = static_cast<unsigned>(value);
        return j > start;
      };
      unsigned lo = 0, hi = 0;
      if (!number(lo)) return {1, 1};
      if (j < s_.size() && s_[j] == '}') {
        hi = lo;
      } else if (j < s_.size() && s_[j] == ',') {
        ++j;
        if (j < s_.size() && s_[j] == '}') {
          hi = unbounded;
        } else if (!number(hi) || j >= s_.size() || s_[j] != '}') {
          return {1, 1};
        }
      } else {
        return {1, 1};
      }
      i_ = j + 1;
      q = {lo, hi};
    } else {
      return {1, 1};
    }
    if (!at_end() && peek() == '?') ++i_;  // lazy
    // A quantifier on a quantifier, as in "a**", ends the analysis with no literals.
    if (!at_end() && (peek() == '*' || peek() == '+' || peek() == '?')) failed_ = true;
    return q;
  }

  std::optional<Item> parse_item() {
    const char c = peek();
    switch (c) {
      case '(':
        return parse_group();
      case '[':
        if (!skip_class()) return std::nullopt;
        return Item{};
      case '\\':
        return parse_escape();
      case '.':
      case '^':
      case '$':
        ++i_;
        return Item{};
      case '*':
      case '+':
      case '?':
      case '{':
        return std::nullopt;
      default:
        break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      ++i_;
      // Lowered to match the folded text that hints are compared against.
      return Item{true, std::string(1, static_cast<char>(std::tolower(byte))), {}};
    }
    // A multi-byte character is one item, so that a quantifier after it covers
    // all of it; it is no literal, since case folding beyond ASCII could match
    // other bytes.
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    // A lead byte whose character runs past the end gives up.
    if (i_ + length > s_.size()) return std::nullopt;
    i_ += length;
    return Item{};
  }

  std::optional<Item> parse_group() {
    ++i_;  // (
    if (!at_end() && peek() == '?') {
      ++i_;
      if (at_end()) return std::nullopt;
      // Named groups, (?P<name>...) or (?<name>...), are skipped up to '>' and then read as plain
      // groups.
      if (peek() == 'P' || peek() == '<') {
        if (peek() == 'P') ++i_;
        if (at_end() || peek() != '<') return std::nullopt;
        const auto close = s_.find('>', i_);
        if (close == std::string_view::npos) return std::nullopt;
        i_ = close + 1;
      } else {
        // Flags: (?i) on its own, or (?i:...) as a group.
        while (!at_end() && (std::isalpha(static_cast<unsigned char>(peek())) || peek() == '-')) ++i_;
        if (at_end()) return std::nullopt;
        if (peek() == ')') {
          ++i_;
          return Item{};
        }
        if (peek() != ':') return std::nullopt;  // look-around and the like
        ++i_;
      }
    }
    Requirement inner = alternation();
    if (failed_ || at_end() || peek() != ')') return std::nullopt;
    ++i_;
    return Item{false, {}, std::move(inner)};
  }

  // A ']' first in the class, after an optional '^', is a member, not the end; POSIX names such as
  // [:alpha:] are passed whole. An unterminated class gives no literals.
  bool skip_class() {
    ++i_;  // [
    if (!at_end() && peek() == '^') ++i_;
    if (!at_end() && peek() == ']') ++i_;
    while (!at_end()) {
      const char c = peek();
      if (c == '\\') {
        i_ += 2;
      } else if (c == '[' && i_ + 1 < s_.size() && s_[i_ + 1] == ':') {
        const auto close = s_.find(":]", i_ + 2);
        if (close == std::string_view::npos) return false;
        i_ = close + 2;
      } else if (c == ']') {
        ++i_;
        return true;
      } else {
        ++i_;
      }
    }
    return false;
  }

  std::optional<Item> parse_escape() {
    if (i_ + 1 >= s_.size()) return std::nullopt;
    const char c = s_[i_ + 1];
    i_ += 2;
    // An escaped punctuation mark is itself a literal and has no case to fold.
    if (!std::isalnum(static_cast<unsigned char>(c))) return Item{true, std::string(1, c), {}};
    switch (c) {
      case 'd': case 'D': case 's': case 'S': case 'w': case 'W':
      case 'b': case 'B': case 'A': case 'z': case 'n': case 't':
      case 'r': case 'f': case 'v': case 'C':
        return Item{};
      // \x takes two hex digits or a braced value, and \p and \P one letter or a braced name; none
      // is treated as a literal.
      case 'x':
      case 'p':
      case 'P':
        if (!at_end() && peek() == '{') {
          const auto close = s_.find('}', i_);
          if (close == std::string_view::npos) return std::nullopt;
          i_ = close + 1;
        } else {
          i_ += c == 'x' ? 2 : 1;
        }
        if (i_ > s_.size()) return std::nullopt;
        return Item{};
      // Any other escape, such as a backreference, is not understood, so no literals.
      default:
        return std::nullopt;
    }
  }

  // s_ is the expression and i_ the cursor; failed_ is set by a doubled quantifier and checked at
  // every level, so the analysis unwinds.
  std::string_view s_;
  std::size_t i_ = 0;
  bool failed_ = false;
};

}  // namespace

// Literals are deduplicated within each group and identical groups dropped, then the groups are
// flattened with an empty string between them, the layout hints_present reads. "(curl|wget).*sh"
// yields {curl, wget, "", sh}.
std::vector<std::string> required_literals(std::string_view expression) {
  Requirement r = Analyzer(expression).run();
  std::vector<AnyOf> groups;
  for (AnyOf& group : r.groups) {
    std::sort(group.begin(), group.end());
    group.erase(std::unique(group.begin(), group.end()), group.end());
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(std::move(group));
  }
  std::vector<std::string> flat;
  for (const AnyOf& group : groups) {
    if (!flat.empty()) flat.emplace_back();
    flat.insert(flat.end(), group.begin(), group.end());
  }
  return flat;
}

}  // namespace tarrow::tolvane
