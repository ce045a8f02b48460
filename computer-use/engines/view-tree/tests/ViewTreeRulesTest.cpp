/*
 * Checks the truncation reasons and budget defaults, then drives each `ViewTreeRules` helper
 * through tables of inputs and expected outputs. The tables cover label choice, role words,
 * identifier cleanup, action lists, menu shortcuts and noise pruning. Each row carries a name or
 * its input so a failure shows which case broke.
 */
#include <gtest/gtest.h>

#include "tarrow/viewtree/ViewTreeBudget.h"
#include "tarrow/viewtree/ViewTreeRules.h"
#include "tarrow/viewtree/ViewTreeTruncation.h"

using namespace tarrow::viewtree;
using tarrow::desktop::Rect;

// `incompleteRead` is a reason but not a limit. Reasons come out in a fixed order, "max_nodes"
// before "max_children_per_node", whatever order the flags were set in.
TEST(ViewTreeTypes, TruncationReasonsAndBudgetDefaults) {
  ViewTreeTruncation t;
  t.incompleteRead = true;
  EXPECT_EQ(t.reasons(), std::vector<std::string>{"incomplete_read"});
  EXPECT_FALSE(t.limitReached());
  ViewTreeTruncation u;
  u.maxChildrenPerNode = true;
  u.maxNodes = true;
  EXPECT_EQ(u.reasons(), (std::vector<std::string>{"max_nodes", "max_children_per_node"}));
  EXPECT_TRUE(u.limitReached());

  // The constructor sets only the time budget; the other limits keep their defaults.
  ViewTreeBudget b(1.5);
  EXPECT_EQ(b.time, 1.5);
  EXPECT_EQ(b.maxElements, 400);
  EXPECT_EQ(b.maxNodes, 4000);
  EXPECT_EQ(b.maxDepth, 64);
  EXPECT_EQ(b.maxChildrenPerNode, 500);
}

// A whitespace-only title does not count. A title that is just the generic role word, in any case
// or in Chinese, is passed over for help or axLabel. A value is a label only for static text, and
// a placeholder labels a text field.
TEST(ViewTreeRules, OwnLabel) {
  struct Row {
    const char* name;
    AXNodeValues values;
    std::string expected;
  };
  std::string long200(200, 'a');
  std::vector<Row> rows;
  {
    AXNodeValues v;
    v.role = "AXButton";
    v.title = "   ";
    v.description = "Save";
    rows.push_back({"blank title falls through", v, "Save"});
  }
  {
    AXNodeValues v;
    v.role = "AXButton";
    v.title = "BuTToN";
    v.help = "Help text";
    rows.push_back({"generic title any case", v, "Help text"});
  }
  {
    AXNodeValues v;
    v.role = "AXButton";
    v.title = "按钮";
    v.axLabel = "发送";
    rows.push_back({"generic Chinese title", v, "发送"});
  }
  {
    AXNodeValues v;
    v.role = "AXButton";
    v.title = " \n" + long200 + "\n";
    // Surrounding whitespace and newlines are trimmed before the cut: 200 'a's become the first
    // 120.
    rows.push_back({"cut after trimming", v, std::string(120, 'a')});
  }
  {
    AXNodeValues v;
    v.role = "AXStaticText";
    v.value = "Hello";
    rows.push_back({"static text value", v, "Hello"});
  }
  {
    AXNodeValues v;
    v.role = "AXButton";
    v.value = "Hello";
    rows.push_back({"button value is no label", v, ""});
  }
  {
    AXNodeValues v;
    v.role = "AXTextField";
    v.placeholder = "Search";
    rows.push_back({"placeholder", v, "Search"});
  }
  for (const auto& row : rows) EXPECT_EQ(ViewTreeRules::label(row.values), row.expected) << row.name;
}

TEST(ViewTreeRules, RoleWordsIdentifiersActions) {
  // A subrole can replace the role word entirely. An unknown role is simply lowercased without its
  // prefix handling.
  EXPECT_EQ(ViewTreeRules::simplifiedRole("AXTextField", "AXSearchField"), "searchfield");
  EXPECT_EQ(ViewTreeRules::simplifiedRole("AXTextField", "AXSecureTextField"), "securefield");
  EXPECT_EQ(ViewTreeRules::simplifiedRole("AXCheckBox", "AXTabButton"), "tab");
  EXPECT_EQ(ViewTreeRules::simplifiedRole("Custom", std::nullopt), "custom");
  EXPECT_EQ(ViewTreeRules::simplifiedRole("AXMenuBarItem", std::nullopt), "menubaritem");

  struct Row {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  // Identifiers with a colon, only digits, empty or absent yield nothing. Otherwise separators
  // become spaces, words are capitalised, and "-button" is removed once, wherever it sits. For
  // "go-bu-buttontton", removing the middle "-button" leaves "go-button", which becomes "Go
  // Button".
  for (const Row& r : std::vector<Row>{{"_NS:123", std::nullopt},
                                       {"abc:def", std::nullopt},
                                       {"1234", std::nullopt},
                                       {"", std::nullopt},
                                       {std::nullopt, std::nullopt},
                                       {"save-button", "Save"},
                                       {"toolbar.search_FIELD", "Toolbar Search Field"},
                                       {"primary_action-button", "Primary Action"},
                                       // one pass: a "-button" closed up by the removal stays
                                       {"go-bu-buttontton", "Go Button"}}) {
    EXPECT_EQ(ViewTreeRules::cleanedIdentifier(r.in), r.out) << r.in.value_or("<none>");
  }

  // Every role gets "click". A row adds "double_click", and a text field adds "set_text" only when
  // its value is settable. A settable button gets nothing extra.
  EXPECT_EQ(ViewTreeRules::actions("AXButton", true), std::vector<std::string>{"click"});
  EXPECT_EQ(ViewTreeRules::actions("AXRow", false), (std::vector<std::string>{"click", "double_click"}));
  EXPECT_EQ(ViewTreeRules::actions("AXTextField", true), (std::vector<std::string>{"click", "set_text"}));
  EXPECT_EQ(ViewTreeRules::actions("AXTextField", false), std::vector<std::string>{"click"});
}

// Modifier bits: 1 adds shift, 2 adds alt, 4 adds ctrl, and 8 drops cmd. So 12 gives "ctrl+k", 8
// alone gives nothing, and 7 gives all four in ctrl+alt+shift+cmd order. The 256 bit leaves the
// result of 2 unchanged. The character is trimmed and lowercased, and must be exactly one
// printable ASCII character, so empty, two letters, é, DEL and newline yield nothing.
TEST(ViewTreeRules, MenuShortcuts) {
  struct Row {
    const char* character;
    std::int64_t modifiers;
    std::optional<std::string> expected;
  };
  for (const Row& r : std::vector<Row>{{"Q", 0, "cmd+q"},
                                       {"Z", 1, "shift+cmd+z"},
                                       {"k", 12, "ctrl+k"},
                                       {"x", 8, std::nullopt},
                                       {"A", 7, "ctrl+alt+shift+cmd+a"},
                                       {"A", 256 + 2, "alt+cmd+a"},
                                       {"", 0, std::nullopt},
                                       {"ab", 0, std::nullopt},
                                       {"\u00E9", 0, std::nullopt},
                                       {"\x7F", 0, std::nullopt},
                                       {"\n", 0, std::nullopt},
                                       {"  S\t", 0, "cmd+s"}}) {
    EXPECT_EQ(ViewTreeRules::shortcut(r.character, r.modifiers), r.expected) << r.character << "/" << r.modifiers;
  }
}

namespace {
// Every test element offers "click" and starts from the given role, label and frame.
ViewTreeElement el(const std::string& role, Rect frame, const std::string& label = "") {
  ViewTreeElement e;
  e.role = role;
  e.label = label;
  e.frame = frame;
  e.actions = {"click"};
  return e;
}
// Joins role and label, so a pruning result compares as one list of strings.
std::vector<std::string> roles(const std::vector<ViewTreeElement>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.role + ":" + e.label);
  return out;
}
}  // namespace

// Pruning gets the display area: 1000 × 1000 points here.
TEST(ViewTreeRules, NoisePass) {
  double area = 1000.0 * 1000.0;
  // An image inside a button (within 1 point) goes; one sticking out by 2 stays.
  auto kept = ViewTreeRules::pruneNoise({el("button", {10, 10, 100, 30}, "B"), el("image", {9, 9, 102, 32}, "in"),
                                         el("image", {8, 10, 50, 20}, "out")},
                                        area);
  // The inner image reaches 1 point past the button on every side and is absorbed. The other
  // starts 2 points left of the button and stays.
  EXPECT_EQ(roles(kept), (std::vector<std::string>{"button:B", "image:out"}));
  // Two images with the same frame both stay (decorative elements do not absorb each other).
  kept = ViewTreeRules::pruneNoise({el("image", {0, 0, 10, 10}, "a"), el("image", {0, 0, 10, 10}, "b")}, area);
  EXPECT_EQ(kept.size(), 2u);
  // An unlabelled group containing a button goes; a labelled one inside nothing stays.
  kept = ViewTreeRules::pruneNoise(
      {el("group", {0, 0, 200, 200}), el("button", {10, 10, 20, 20}, "B"), el("group", {300, 300, 50, 50}, "G")},
      area);
  EXPECT_EQ(roles(kept), (std::vector<std::string>{"button:B", "group:G"}));
  // A group larger than 40% of the display goes even when labelled.
  kept = ViewTreeRules::pruneNoise({el("group", {0, 0, 700, 700}, "big")}, area);
  // 700 × 700 = 490,000 is 49% of the 1,000,000 display area, over the 40% limit, so the label
  // does not save it.
  EXPECT_TRUE(kept.empty());
}
