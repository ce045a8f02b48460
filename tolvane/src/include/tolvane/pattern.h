// A rule's regular expression, compiled at most once and shared by every copy
// of the rule. The expression runs in linear time (RE2), because the text it is
// run on comes from an agent.
//
// A pattern may carry "hints": lower-case literals of which at least one occurs
// in every text the expression matches. Matching a text that holds none of them
// skips the expression, and with it the compilation, so a request pays only for
// the rules its command could touch. Hints are derived from the expression by
// `required_literals`, never written by hand.
//
// Copies share state; compilation is a thread-safe one-time initialisation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tolvane {

class Pattern {
 public:
  // Compiles now; throws tolvane::Error (Yaml) naming the problem when the
  // expression is not valid.
  static Pattern compile(std::string source);
  // For expressions already proven valid (the built-in catalogue, checked when
  // the program was built): compilation waits until a text needs it.
  static Pattern deferred(std::string source, std::vector<std::string> hints);

  const std::string& source() const;
  const std::vector<std::string>& hints() const;

  // False only when `lowered` (the text, ASCII lower-cased) cannot match.
  bool might_match(std::string_view lowered) const;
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

// Literals of which at least one must occur (ASCII case ignored) in any text the
// expression matches; empty when no such set can be told. Conservative: an
// expression it does not understand gets no literals.
std::vector<std::string> required_literals(std::string_view expression);

}  // namespace tolvane
