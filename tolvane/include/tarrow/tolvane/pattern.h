// A rule's regular expression, compiled at most once and shared by every copy
// of the rule. The expression runs in linear time (RE2), because the text it is
// run on comes from an agent.
//
// A pattern may carry "hints": groups of lower-case literals, separated by an
// empty string, such that every text the expression matches holds at least
// one literal of each group. Matching a text that holds none of them
// skips the expression, and with it the compilation, so a request pays only for
// the rules its command could touch. Hints are derived from the expression by
// `required_literals`, never written by hand.
//
// Copies share state; compilation is a thread-safe one-time initialisation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tarrow::tolvane {

// A text prepared for `Pattern::might_match`: lower-cased once, with the set of
// bytes and byte pairs it holds, so that most absent literals are ruled out
// without a search.
//
// The pair set is 8 KB. A command can have tens of thousands of parts, each
// indexed in turn, so an index borrows one table per thread and clears only the
// bits it set when it ends; an index made while another lives on the same
// thread gets a table of its own. Not copyable: it may hold the thread's table.
class TextIndex {
 public:
  explicit TextIndex(std::string_view text);
  ~TextIndex();
  TextIndex(const TextIndex&) = delete;
  TextIndex& operator=(const TextIndex&) = delete;
  const std::string& lowered() const { return lowered_; }
  // False only when `literal` (lower case) cannot occur in the text.
  bool may_contain(std::string_view literal) const;
  bool contains(std::string_view literal) const;

 private:
  std::string lowered_;
  std::vector<std::uint64_t> own_pairs_;  // only when the thread's table is taken
  std::uint64_t* pairs_ = nullptr;         // 65,536 bits, one per byte pair
  bool borrowed_ = false;
  std::uint64_t bytes_[4] = {};
};

// True when the indexed text holds a literal of every group of `hints`.
bool hints_present(const TextIndex& text, const char* const* hints, std::size_t count);

class Pattern {
 public:
  // Compiles now; throws tarrow::tolvane::Error (Yaml) naming the problem when the
  // expression is not valid.
  static Pattern compile(std::string source);
  // For expressions already proven valid (the built-in catalogue, checked when
  // the program was built): compilation waits until a text needs it.
  static Pattern deferred(std::string source, std::vector<std::string> hints);

  const std::string& source() const;
  const std::vector<std::string>& hints() const;

  // False only when the indexed text cannot match.
  bool might_match(const TextIndex& text) const;
  // Whether the expression matches anywhere in `text`.
  bool search(std::string_view text) const;
  // The capture groups of the first match (index 0 is the whole match; a group
  // that took no part is none), or none without a match.
  std::optional<std::vector<std::optional<std::string_view>>> captures(std::string_view text) const;
  int group_count() const;
  // `text` with every match removed.
  std::string remove_all(std::string_view text) const;

 private:
  struct State;
  explicit Pattern(std::shared_ptr<State> state) : state_(std::move(state)) {}
  const re2::RE2& regex() const;

  std::shared_ptr<State> state_;
};

// Groups of literals (separated by an empty string) such that any text the
// expression matches holds, ASCII case ignored, one literal of every group;
// empty when nothing can be told. Conservative: an expression it does not
// understand gets no literals.
std::vector<std::string> required_literals(std::string_view expression);

}  // namespace tarrow::tolvane
