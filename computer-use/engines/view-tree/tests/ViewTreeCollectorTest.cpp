/*
 * Drives ViewTreeCollector::collect over fixture trees built with TreeBuilder, where node 0 is the
 * window and panels and the menu bar are extra roots. Each test pins down one part of the walk:
 * root order, skipping of off-display windows and closed menus, the depth, children, node, element
 * and time limits, which nodes become elements and how their labels, values and actions come out,
 * the handling of shared nodes and cycles, and the debug tree. Expected counts of visited nodes
 * are worked out from the fixtures, so a change to any limit shows up directly.
 */
#include <gtest/gtest.h>

#include "TreeBuilder.h"

using namespace tarrow::viewtree;
using tarrow::viewtree::testing::labels;
using tarrow::viewtree::testing::TreeBuilder;
using V = std::vector<std::string>;

namespace {
// A window with `n` buttons side by side.
TreeBuilder windowWithButtons(int n) {
  // Buttons are 8 by 8, ten points apart in rows of 100; button 250 sits at x 500, y 20.
  TreeBuilder b;
  b.fixture.window = b.add("AXWindow", std::vector<double>{0, 0, 1000, 1000}).id;
  for (int i = 0; i < n; ++i) b.child(0, "AXButton", std::vector<double>{double(i % 100) * 10, double(i / 100) * 10, 8, 8}, "b" + std::to_string(i));
  return b;
}
}  // namespace

TEST(ViewTreeCollector, RootsMenuAndWindowFrame) {
  TreeBuilder b;
  b.fixture.window = b.add("AXWindow", std::vector<double>{10, 20, 800, 600}).id;
  b.child(0, "AXButton", std::vector<double>{20, 30, 60, 20}, "OK");
  auto panel = b.add("AXWindow", std::vector<double>{900, 0, 100, 100}).id;
  b.child(panel, "AXButton", std::vector<double>{910, 10, 30, 20}, "Tool");
  b.fixture.panels = std::vector<std::int64_t>{panel, 0};  // the window again: walked once
  auto bar = b.add("AXMenuBar", std::vector<double>{0, 0, 1000, 20}).id;
  b.fixture.menuBar = bar;
  auto file = b.child(bar, "AXMenuBarItem", std::vector<double>{0, 0, 40, 20}, "File").id;
  auto closed = b.child(file, "AXMenu", std::vector<double>{0, 20, 0, 100}).id;
  b.child(closed, "AXMenuItem", std::vector<double>{0, 20, 100, 20}, "Hidden");
  auto edit = b.child(bar, "AXMenuBarItem", std::vector<double>{40, 0, 40, 20}, "Edit").id;
  auto open = b.child(edit, "AXMenu", std::vector<double>{40, 20, 120, 60}).id;
  auto& quit = b.child(open, "AXMenuItem", std::vector<double>{40, 20, 120, 20}, "Quit");
  quit.shortcut = "cmd+q";

  auto o = b.collect({}, true);
  // "Hidden" is missing because its menu has zero width; the other five come from the window, the
  // panel and the menu bar, in that order.
  EXPECT_EQ(labels(o), (V{"button:OK", "button:Tool", "menubaritem:File", "menubaritem:Edit", "menuitem:Quit"}));
  // Only the two elements from the window and the panel count as window elements, not the three
  // from the menu bar.
  EXPECT_EQ(o.windowElementCount, 2);
  ASSERT_TRUE(o.windowFrame);
  EXPECT_EQ(*o.windowFrame, tarrow::desktop::Rect(10, 20, 800, 600));
  EXPECT_EQ(o.elements.back().shortcut, "cmd+q");
  EXPECT_TRUE(o.elements.back().inMenuBar);
  // Fixture nodes carry no accessibility handle.
  EXPECT_FALSE(o.elements.front().axElement.has_value());
  // The closed menu was read and counted but has no debug entry and nothing below it was read.
  EXPECT_EQ(o.roleCounts["AXMenu"], 2);
  // Window, OK, panel, Tool, bar, File, the closed menu, Edit, the open menu and Quit make ten;
  // the debug tree has those minus the closed menu.
  EXPECT_EQ(o.visited, 10);
  for (const auto& entry : o.tree) EXPECT_NE(entry["title"], "Hidden");
  EXPECT_EQ(o.tree.size(), 9u);
  EXPECT_FALSE(o.truncated());
}

TEST(ViewTreeCollector, WindowOffTheDisplayIsPassedOver) {
  TreeBuilder b;
  b.fixture.window = b.add("AXWindow", std::vector<double>{2000, 0, 500, 500}).id;
  b.child(0, "AXButton", std::vector<double>{2010, 10, 50, 20}, "Far");
  auto panel = b.add("AXWindow", std::vector<double>{10, 10, 200, 200}).id;
  b.child(panel, "AXButton", std::vector<double>{20, 20, 50, 20}, "Near");
  b.fixture.panels = std::vector<std::int64_t>{panel};
  auto o = b.collect();
  EXPECT_EQ(labels(o), (V{"button:Near"}));
  // The far window is read but its button never is.
  EXPECT_EQ(o.visited, 3);  // window, panel, its button
}

TEST(ViewTreeCollector, DepthLimit) {
  for (int depth : {64, 65}) {
    TreeBuilder b;
    b.fixture.window = b.add("AXWindow", std::vector<double>{0, 0, 500, 500}).id;
    std::int64_t last = 0;
    for (int d = 1; d <= depth; ++d) last = b.child(last, "AXGroup").id;
    auto o = b.collect();
    EXPECT_EQ(o.truncation.maxDepth, depth == 65) << depth;
    // A chain of 65 groups below the window has 66 nodes but only 65 are read, and only then is
    // the flag set; with 64 groups nothing is cut.
    EXPECT_EQ(o.visited, 65) << depth;  // depths 0..64 are read
  }
}

TEST(ViewTreeCollector, ChildrenLimit) {
  for (int n : {500, 501}) {
    auto b = windowWithButtons(n);
    ViewTreeBudget budget;
    // maxElements is set above the 500 elements expected here.
    budget.maxElements = 1000;
    auto o = b.collect(budget);
    EXPECT_EQ(o.truncation.maxChildrenPerNode, n == 501);
    // Window plus 500 children either way; with 501 the last child is never read and the flag is
    // set.
    EXPECT_EQ(o.visited, 501);
    EXPECT_EQ(o.elements.size(), 500u);
  }
}

TEST(ViewTreeCollector, NodeAndElementLimits) {
  struct Row {
    const char* name;
    int buttons, maxNodes, maxElements;
    bool nodesFlag, elementsFlag;
    int visited;
    std::size_t elements;
  };
  // A flag is set only when work is left over: with three buttons a limit of four nodes or three
  // elements is met exactly, while a fourth button is left unread and raises the flag.
  for (const Row& r : std::vector<Row>{
           {"nodes end exactly at the queue end", 3, 4, 400, false, false, 4, 3},
           {"nodes left", 4, 4, 400, true, false, 4, 3},
           {"elements end exactly at the queue end", 3, 4000, 3, false, false, 4, 3},
           {"elements left", 4, 4000, 3, false, true, 4, 3},
       }) {
    auto b = windowWithButtons(r.buttons);
    ViewTreeBudget budget;
    budget.maxNodes = r.maxNodes;
    budget.maxElements = r.maxElements;
    auto o = b.collect(budget);
    EXPECT_EQ(o.truncation.maxNodes, r.nodesFlag) << r.name;
    EXPECT_EQ(o.truncation.maxElements, r.elementsFlag) << r.name;
    EXPECT_EQ(o.visited, r.visited) << r.name;
    EXPECT_EQ(o.elements.size(), r.elements) << r.name;
  }
}

TEST(ViewTreeCollector, DeadlineWithInjectedClock) {
  auto b = windowWithButtons(10);
  double t = 100;
  // Every reading of the clock advances it by 0.125 s; the deadline is 0.375 s after the roots.
  auto o = b.collect(ViewTreeBudget(0.375), false, {0, 0, 1000, 1000}, [&] { return t += 0.125; });
  EXPECT_TRUE(o.truncation.deadline);
  EXPECT_TRUE(o.truncated());
  // 100.125 starts it (deadline 100.5); checks at 100.25, 100.375 and 100.5 pass, 100.625 stops.
  EXPECT_EQ(o.visited, 3);
}

TEST(ViewTreeCollector, DisabledAndTinyNodesStillWalkTheirChildren) {
  TreeBuilder b;
  b.fixture.window = b.add("AXWindow", std::vector<double>{0, 0, 500, 500}).id;
  auto& off = b.child(0, "AXButton", std::vector<double>{0, 0, 100, 100}, "Off");
  off.enabled = false;
  b.child(off.id, "AXButton", std::vector<double>{10, 10, 20, 20}, "Inner");
  auto tiny = b.child(0, "AXButton", std::vector<double>{200, 200, 3, 10}, "Tiny").id;
  b.child(tiny, "AXCheckBox", std::vector<double>{200, 200, 10, 10}, "Box").number = 1;
  auto o = b.collect();
  // A disabled button and one 3 points wide are not elements, yet their children are.
  EXPECT_EQ(labels(o), (V{"button:Inner", "checkbox:Box"}));
  // A checkbox with number 1 reports checked.
  EXPECT_EQ(o.elements[1].checked, true);
}

TEST(ViewTreeCollector, RowsListItemsAndPressProbes) {
  TreeBuilder b;
  b.fixture.window = b.add("AXWindow", std::vector<double>{0, 0, 800, 800}).id;
  auto table = b.child(0, "AXTable", std::vector<double>{0, 0, 800, 400}).id;
  auto row = b.child(table, "AXRow", std::vector<double>{0, 0, 800, 20}).id;
  for (const char* text : {"A", "B", "C"}) {
    auto cell = b.child(row, "AXCell", std::vector<double>{0, 0, 100, 20}).id;
    b.child(cell, "AXStaticText", std::vector<double>{0, 0, 100, 20}).value = text;
  }
  auto row2 = b.child(table, "AXRow", std::vector<double>{0, 20, 800, 20}).id;
  b.child(row2, "AXButton", std::vector<double>{700, 20, 20, 20}, "Del");
  b.child(row2, "AXTextField", std::vector<double>{600, 20, 50, 20}, "NotInRow");
  auto list = b.child(0, "AXList", std::vector<double>{0, 400, 800, 400}).id;
  auto item = b.child(list, "AXGroup", std::vector<double>{0, 400, 800, 30}).id;
  b.child(item, "AXStaticText", std::vector<double>{0, 400, 100, 30}).value = "Inbox";
  b.child(item, "AXLink", std::vector<double>{100, 400, 100, 30}, "Open");
  b.child(0, "AXGroup", std::vector<double>{0, 0, 30, 30}, "Pressable").press = true;
  b.child(0, "AXGroup", std::vector<double>{0, 40, 30, 30}, "Plain").press = false;

  auto o = b.collect();
  // A row's label joins its texts with " · "; the text field inside a row gets no element of its
  // own while the button does, and only the group with a press action is kept.
  EXPECT_EQ(labels(o), (V{"group:Pressable", "row:A · B · C", "row:Del · NotInRow", "item:Inbox · Open", "button:Del",
                          "link:Open"}));
  EXPECT_EQ(o.elements[3].actions, (V{"click", "double_click"}));
  // List items and rows both offer double click.
  EXPECT_EQ(o.elements[1].actions, (V{"click", "double_click"}));
}

TEST(ViewTreeCollector, RowLabelTakesAtMostSixTexts) {
  TreeBuilder b;
  b.fixture.window = b.add("AXWindow", std::vector<double>{0, 0, 800, 800}).id;
  auto row = b.child(0, "AXRow", std::vector<double>{0, 0, 800, 20}).id;
  for (int i = 0; i < 8; ++i) b.child(row, "AXStaticText", std::vector<double>{0, 0, 1, 1}).value = std::to_string(i);
  auto o = b.collect();
  // Of eight texts, only the first six join the row label.
  EXPECT_EQ(labels(o), (V{"row:0 · 1 · 2 · 3 · 4 · 5"}));
}

TEST(ViewTreeCollector, LabelFallbacks) {
  TreeBuilder b;
  b.fixture.window = b.add("AXWindow", std::vector<double>{0, 0, 800, 800}).id;
  auto ok = b.child(0, "AXButton", std::vector<double>{0, 0, 40, 20}).id;
  b.child(ok, "AXStaticText", std::vector<double>{0, 0, 40, 20}).value = "OK";
  b.child(0, "AXButton", std::vector<double>{50, 0, 20, 20}).subrole = "AXCloseButton";
  b.child(0, "AXButton", std::vector<double>{80, 0, 20, 20}).identifier = "primary_action-button";
  b.child(0, "AXButton", std::vector<double>{110, 0, 20, 20});
  auto o = b.collect();
  // A title-less button takes its child's text, a close-button subrole takes its fixed label, an
  // identifier is cleaned as cleanedIdentifier does, and a button with nothing still appears with
  // an empty label.
  EXPECT_EQ(labels(o), (V{"button:OK", "button:关闭窗口", "button:Primary Action", "button:"}));
}

TEST(ViewTreeCollector, ValuesSecureFieldsAndSetText) {
  TreeBuilder b;
  b.fixture.window = b.add("AXWindow", std::vector<double>{0, 0, 800, 800}).id;
  auto& field = b.child(0, "AXTextField", std::vector<double>{0, 0, 200, 20}, "Name");
  field.value = std::string(300, 'x');
  field.settable = true;
  field.focused = true;
  auto& secure = b.child(0, "AXTextField", std::vector<double>{0, 30, 200, 20}, "Password");
  secure.subrole = "AXSecureTextField";
  secure.value = "hunter2";
  auto o = b.collect();
  ASSERT_EQ(o.elements.size(), 2u);
  // A 300-character value is cut to 120 characters.
  EXPECT_EQ(o.elements[0].value, std::string(120, 'x'));
  EXPECT_EQ(o.elements[0].actions, (V{"click", "set_text"}));
  EXPECT_TRUE(o.elements[0].focused);
  EXPECT_EQ(o.elements[1].role, "securefield");
  EXPECT_FALSE(o.elements[1].value.has_value());
  // The secure field reports the securefield role, no value and no set_text, though it is a text
  // field.
  EXPECT_EQ(o.elements[1].actions, V{"click"});
}

TEST(ViewTreeCollector, SecureFieldTextNeverBecomesALabel) {
  TreeBuilder b;
  b.fixture.window = b.add("AXWindow", std::vector<double>{0, 0, 800, 800}).id;
  auto row = b.child(0, "AXRow", std::vector<double>{0, 0, 800, 20}).id;
  b.child(row, "AXStaticText", std::vector<double>{0, 0, 100, 20}).value = "Password";
  auto& secret = b.child(row, "AXTextField", std::vector<double>{100, 0, 100, 20});
  secret.subrole = "AXSecureTextField";
  secret.value = "hunter2";
  auto button = b.child(0, "AXButton", std::vector<double>{0, 40, 100, 20}).id;
  auto& inside = b.child(button, "AXTextField", std::vector<double>{0, 40, 100, 20});
  inside.subrole = "AXSecureTextField";
  inside.value = "hunter2";
  inside.description = "PIN";
  auto o = b.collect();
  // The secure value never feeds a row or button label; the row takes only "Password" and the
  // button takes the field's description.
  EXPECT_EQ(labels(o), (V{"row:Password", "button:PIN", "securefield:PIN"}));
  EXPECT_FALSE(o.elements[2].value.has_value());
}

TEST(ViewTreeCollector, SharedNodeWalkedOnceUnderFirstParent) {
  TreeBuilder b;
  b.fixture.window = b.add("AXWindow", std::vector<double>{0, 0, 800, 800}).id;
  auto scroll = b.child(0, "AXScrollArea", std::vector<double>{0, 0, 100, 100}).id;
  auto group = b.child(0, "AXGroup", std::vector<double>{0, 0, 800, 800}).id;
  auto shared = b.child(scroll, "AXButton", std::vector<double>{50, 50, 100, 20}, "Shared").id;
  b.link(group, shared);  // reached again, later, through the group
  b.link(shared, 0);      // and a cycle back to the window
  auto o = b.collect();
  ASSERT_EQ(o.elements.size(), 1u);
  // Clipped by the scroll area that reached it first.
  EXPECT_EQ(o.elements[0].frame, tarrow::desktop::Rect(50, 50, 50, 20));
  EXPECT_EQ(o.elements[0].axFrame, tarrow::desktop::Rect(50, 50, 100, 20));
  // Window, scroll area, group and button: neither the second path nor the cycle back to the
  // window causes another read.
  EXPECT_EQ(o.visited, 4);
}

TEST(ViewTreeCollector, VisibleChildrenAndColumns) {
  TreeBuilder b;
  b.fixture.window = b.add("AXWindow", std::vector<double>{0, 0, 800, 800}).id;
  auto outline = b.child(0, "AXOutline", std::vector<double>{0, 0, 800, 800}).id;
  auto shown = b.child(outline, "AXButton", std::vector<double>{0, 0, 20, 20}, "Shown").id;
  b.child(outline, "AXButton", std::vector<double>{0, 30, 20, 20}, "Scrolled away");
  b.node(outline).visibleChildren = std::vector<std::int64_t>{shown};
  auto column = b.child(0, "AXColumn", std::vector<double>{0, 0, 100, 800}).id;
  b.child(column, "AXButton", std::vector<double>{0, 0, 20, 20}, "UnderColumn");
  auto emptyVisible = b.child(0, "AXList", std::vector<double>{0, 0, 800, 800}).id;
  b.node(emptyVisible).visibleChildren = std::vector<std::int64_t>{};
  b.child(emptyVisible, "AXButton", std::vector<double>{0, 60, 20, 20}, "ListChild");
  auto o = b.collect();
  // A visibleChildren list limits the walk to those children, children of a column are not walked,
  // and an empty visibleChildren list falls back to all children.
  EXPECT_EQ(labels(o), (V{"button:Shown", "button:ListChild"}));
}

TEST(ViewTreeCollector, DebugTreeEntriesAndCap) {
  TreeBuilder b;
  b.fixture.window = b.add("AXWindow", std::vector<double>{0.9, -1.5, 800.7, 600}).id;
  b.link(0, 99);  // dangling: an unreadable node
  auto& failed = b.child(0, "", std::nullopt);
  failed.error = -25204;
  auto o = b.collect({}, true);
  ASSERT_EQ(o.tree.size(), 3u);
  // Frame values are cut toward zero: 0.9 becomes 0, -1.5 becomes -1, 800.7 becomes 800.
  EXPECT_EQ(o.tree[0]["frame"], nlohmann::json::parse("[0, -1, 800, 600]"));
  EXPECT_EQ(o.tree[0]["role"], "AXWindow");
  EXPECT_EQ(o.tree[0]["candidate"], false);
  // The dangling link shows up as an entry with error -1; a node failing with its own code keeps
  // that code.
  EXPECT_EQ(o.tree[1], nlohmann::json::parse(R"({"depth":1,"role":"?","error":-1})"));
  EXPECT_EQ(o.tree[2], nlohmann::json::parse(R"({"depth":1,"role":"?","error":-25204})"));
  EXPECT_EQ(o.visited, 3);
  EXPECT_FALSE(o.truncated());

  auto big = windowWithButtons(2500);
  ViewTreeBudget budget;
  budget.maxElements = 5000;
  budget.maxChildrenPerNode = 5000;
  auto full = big.collect(budget, true);
  // The debug tree stops at 2000 entries though 2501 nodes are read, and stays empty when the
  // debug flag is off.
  EXPECT_EQ(full.tree.size(), 2000u);
  EXPECT_EQ(full.visited, 2501);
  EXPECT_TRUE(big.collect(budget, false).tree.empty());
}

TEST(ViewTreeCollector, NoRootsGiveAnEmptyObservation) {
  TreeBuilder b;
  auto o = b.collect();
  EXPECT_TRUE(o.elements.empty());
  EXPECT_EQ(o.visited, 0);
  EXPECT_FALSE(o.windowFrame.has_value());
  // With no window, panels or menu bar nothing is read and no truncation flag is set.
  EXPECT_EQ(o.truncation, ViewTreeTruncation{});
}

TEST(ViewTreeCollector, IncompleteReadIsFlaggedButWalked) {
  TreeBuilder b;
  b.fixture.window = b.add("AXWindow", std::vector<double>{0, 0, 800, 800}).id;
  auto& button = b.child(0, "AXButton", std::vector<double>{0, 0, 40, 20}, "Partly");
  button.incomplete = true;
  auto o = b.collect();
  EXPECT_EQ(labels(o), (V{"button:Partly"}));
  EXPECT_TRUE(o.truncation.incompleteRead);
  // An incomplete read is flagged, yet the element is still produced and truncated() stays false.
  EXPECT_FALSE(o.truncated());
}
