// A recorded snapshot of one application's accessibility tree, node by node,
// as the live source saw it, and its JSON form. Value types; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::viewtree {

// The fixture bytes are not a fixture: not JSON, a required member missing,
// or a member of the wrong type.
class FixtureDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fixture value JSON cannot carry (a number that is not finite).
class FixtureEncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ViewTreeFixture {
  struct Node {
    std::int64_t id = 0;
    std::string role;
    std::optional<std::string> subrole;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> value;
    std::optional<std::string> placeholder;
    std::optional<std::string> help;
    std::optional<std::vector<double>> frame;
    std::optional<bool> enabled;
    std::optional<bool> focused;
    std::optional<bool> press;
    std::optional<bool> settable;
    std::optional<std::vector<std::int64_t>> children;
    std::optional<std::vector<std::int64_t>> visibleChildren;
    std::optional<std::int64_t> error;
    std::optional<bool> incomplete;
    std::optional<std::string> axLabel;
    std::optional<std::string> identifier;
    std::optional<std::string> shortcut;
    std::optional<double> number;

    friend bool operator==(const Node&, const Node&) = default;
  };

  std::optional<std::string> app;
  std::vector<double> display;
  std::optional<std::int64_t> window;
  std::optional<std::vector<std::int64_t>> panels;
  std::optional<std::int64_t> menuBar;
  std::vector<Node> nodes;

  // Compact JSON; absent members are left out. Throws FixtureEncodeError.
  std::string encode() const;
  // Throws FixtureDecodeError.
  static ViewTreeFixture decode(std::string_view bytes);

  friend bool operator==(const ViewTreeFixture&, const ViewTreeFixture&) = default;
};

}  // namespace tarrow::viewtree
