/*
 * Exercises the JSON view-tree fixture from both ends. Decoding turns bytes into a
 * `ViewTreeFixture`, which `FixtureTreeSource` answers queries from, and `ViewTreeEngine::observe`
 * replays straight from the bytes. Encoding must round-trip. `ViewTreeFixtureRecorder` builds a
 * fixture by walking a `SimulatedAccessibility` tree. The `Recorder` tests set up that simulated
 * tree, record it, check the recorded nodes, and replay the encoded recording against a live
 * observe of the same tree.
 */
#include <gtest/gtest.h>

#include "tarrow/desktop/SimulatedAccessibility.h"
#include "tarrow/viewtree/FixtureTreeSource.h"
#include "tarrow/viewtree/ViewTreeEngine.h"
#include "tarrow/viewtree/ViewTreeFixtureRecorder.h"

using namespace tarrow::viewtree;
using namespace tarrow::desktop;

// With a duplicate id, the first entry is kept (title "first"). A frame of three numbers is
// dropped rather than refused. Unknown keys, at the top level and in nodes, are ignored.
TEST(FixtureReplay, SourceAnswers) {
  auto fixture = ViewTreeFixture::decode(R"({
    "display": [0, 0, 100, 100], "window": 7, "future": {"ignored": true},
    "nodes": [
      {"id": 3, "role": "AXButton", "title": "first", "frame": [1, 2, 3], "press": true, "unknown": 1},
      {"id": 3, "role": "AXButton", "title": "second"},
      {"id": 4, "role": "", "error": -25204},
      {"id": 5, "role": "AXTextField", "settable": true, "shortcut": "cmd+k", "children": [3, 99],
       "visibleChildren": [3], "incomplete": true, "number": 0.5, "frame": [1, 2, 3, 4], "subrole": null}
    ]})");
  FixtureTreeSource source(fixture);
  auto three = source.read(3);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->values.title, "first");
  EXPECT_FALSE(three->values.frame.has_value());
  EXPECT_TRUE(source.hasPressAction(3));
  // A node with an "error" field reads as absent, and its code is returned by `readError`.
  // Readable nodes and ids with no entry, such as the window id 7, give -1.
  EXPECT_FALSE(source.read(4).has_value());
  EXPECT_EQ(source.readError(4), -25204);
  EXPECT_EQ(source.readError(3), -1);
  EXPECT_FALSE(source.read(7).has_value());  // the window id has no node
  EXPECT_EQ(source.readError(7), -1);
  auto five = source.read(5);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->values.frame, Rect(1, 2, 3, 4));
  // Child ids are kept even when no node carries them (99), and the visible children are kept as a
  // separate list.
  EXPECT_EQ(five->children, (std::vector<std::int64_t>{3, 99}));
  EXPECT_EQ(five->visibleChildren, (std::vector<std::int64_t>{3}));
  EXPECT_TRUE(five->incomplete);
  EXPECT_EQ(five->values.number, 0.5);
  EXPECT_TRUE(source.isValueSettable(5));
  EXPECT_EQ(source.shortcut(5), "cmd+k");
  EXPECT_FALSE(source.shortcut(99).has_value());
  // No "panels" or "menuBar" key was given, so the source reports no panel roots and no menu bar
  // root.
  EXPECT_TRUE(source.panelRoots().empty());
  EXPECT_FALSE(source.menuBarRoot().has_value());
}

// Each input is refused: not JSON; no "nodes"; no "display"; a node without id or role; a string
// or fractional id; a non-number in a frame; a display, window or nodes member of the wrong type;
// a top-level array.
TEST(FixtureReplay, MalformedFixturesThrow) {
  for (const char* bytes : {
           "not json",
           R"({"display": [0, 0, 1, 1]})",
           R"({"nodes": []})",
           R"({"display": [0, 0, 1, 1], "nodes": [{"role": "AXButton"}]})",
           R"({"display": [0, 0, 1, 1], "nodes": [{"id": 1}]})",
           R"({"display": [0, 0, 1, 1], "nodes": [{"id": "1", "role": "AXButton"}]})",
           R"({"display": [0, 0, 1, 1], "nodes": [{"id": 1.5, "role": "AXButton"}]})",
           R"({"display": [0, 0, 1, 1], "nodes": [{"id": 1, "role": "AXButton", "frame": [1, "2", 3, 4]}]})",
           R"({"display": "0 0 1 1", "nodes": []})",
           R"({"display": [0, 0, 1, 1], "nodes": [], "window": "1"})",
           R"({"display": [0, 0, 1, 1], "nodes": {}})",
           R"([1, 2])",
       }) {
    // The error comes out of `observe` itself, so the byte overload decodes before walking and
    // lets `FixtureDecodeError` through.
    EXPECT_THROW(ViewTreeEngine::observe(std::string_view(bytes), ViewTreeBudget{}), FixtureDecodeError) << bytes;
  }
}

TEST(FixtureReplay, ObserveUsesDisplayAndApp) {
  // A window far away: with a 4-number display it is off screen; with 3 numbers the display is unbounded.
  std::string nodes = R"("window": 0, "nodes": [
      {"id": 0, "role": "AXWindow", "frame": [5000, 5000, 400, 300], "children": [1]},
      {"id": 1, "role": "AXButton", "title": "Far", "frame": [5010, 5010, 40, 20]}]})";
  auto onDisplay = ViewTreeEngine::observe(R"({"app": "Notes", "display": [0, 0, 1000, 800], )" + nodes, {});
  // The window at 5000,5000 lies outside 0..1000 × 0..800, so nothing survives, while the "app"
  // member still reaches `appName`.
  EXPECT_TRUE(onDisplay.elements.empty());
  EXPECT_EQ(onDisplay.appName, "Notes");
  auto unbounded = ViewTreeEngine::observe(R"({"display": [0, 0, 1000], )" + nodes, {});
  ASSERT_EQ(unbounded.elements.size(), 1u);
  EXPECT_EQ(unbounded.elements[0].label, "Far");
  EXPECT_FALSE(unbounded.appName.has_value());
  // The byte overload called with only a budget yields no tree here, even though one element was
  // found.
  EXPECT_TRUE(unbounded.tree.empty());
}

// Unset optionals are left out of the output rather than written as null, so no "window" key
// appears. Infinity has no JSON form, so encoding refuses it with `FixtureEncodeError` instead of
// writing a lossy number.
TEST(FixtureEncoding, RoundTripAndNonFiniteNumbers) {
  ViewTreeFixture f;
  f.display = {0, 0, 10, 10};
  f.panels = std::vector<std::int64_t>{2};
  ViewTreeFixture::Node n;
  n.id = 2;
  n.role = "AXSlider";
  n.number = 0.25;
  n.frame = std::vector<double>{1.5, 2, 3, 4};
  f.nodes.push_back(n);
  std::string json = f.encode();
  EXPECT_EQ(json.find("null"), std::string::npos);
  EXPECT_EQ(json.find("window"), std::string::npos);
  EXPECT_EQ(ViewTreeFixture::decode(json), f);
  f.nodes[0].number = std::numeric_limits<double>::infinity();
  EXPECT_THROW(f.encode(), FixtureEncodeError);
}

namespace {

// Builds a simulated accessibility tree whose application element is registered under process id
// 5, the id that `record` passes.
class Recorder : public ::testing::Test {
 protected:
  // Each element gets a role, a position and a size from `frame`. A title is set only when
  // non-empty, so untitled elements carry no AXTitle at all.
  AccessibilityElement element(const std::string& role, Rect frame = {0, 0, 40, 20}, const std::string& title = "") {
    auto e = ax.makeElement();
    ax.setAttribute(e, "AXRole", role);
    ax.setAttribute(e, "AXPosition", Point{frame.x, frame.y});
    ax.setAttribute(e, "AXSize", Size{frame.width, frame.height});
    if (!title.empty()) ax.setAttribute(e, "AXTitle", title);
    return e;
  }
  // The arguments are process 5, the app name, a bundle id, the display and the node cap. The next
  // two, 10 and 2, act as the per-root time budgets in seconds for the window and for the menu
  // bar, as TimeBudgetPerRoot shows. An empty `clock` leaves the choice of clock to the recorder.
  ViewTreeFixture record(int maxNodes = 6000, std::function<double()> clock = {}) {
    return ViewTreeFixtureRecorder::record(ax, 5, std::string("App"), std::string("com.example.app"),
                                           {0, 0, 1000, 800}, maxNodes, 10, 2, clock);
  }
  // Linear search returning nullptr for an id with no node, which happens when the node cap stops
  // recording.
  const ViewTreeFixture::Node* node(const ViewTreeFixture& f, std::int64_t id) {
    for (const auto& n : f.nodes)
      if (n.id == id) return &n;
    return nullptr;
  }

  SimulatedAccessibility ax;
  // Initialised after `ax` because members are built in declaration order, so `ax` exists when the
  // lambda runs.
  AccessibilityElement app = [this] {
    auto a = ax.makeElement();
    ax.setApplication(5, a);
    return a;
  }();
};

}  // namespace

TEST_F(Recorder, RecordsWhatTheWalkNeeds) {
  auto window = element("AXWindow", {0, 0, 800, 600});
  auto field = element("AXTextField", {10, 10, 100, 20});
  // A 500-character value; the recording keeps only its first 200 characters.
  ax.setAttribute(field, "AXValue", std::string(500, 'v'));
  ax.setSettable(field, "AXValue", true);
  auto secure = element("AXTextField", {10, 40, 100, 20});
  // A secure field keeps its subrole, but its value is not recorded and it is not marked settable.
  ax.setAttribute(secure, "AXSubrole", "AXSecureTextField");
  ax.setAttribute(secure, "AXValue", "secret");
  auto image = element("AXImage", {200, 10, 20, 20});
  // Only an AXPress action name is set, and that is enough to record `press` as true on an image.
  ax.setActionNames(image, AccessibilityValue(AccessibilityValue::List{"AXPress"}));
  auto shared = element("AXButton", {300, 10, 40, 20}, "Shared");
  auto group = element("AXGroup", {300, 0, 100, 100});
  ax.setChildren(group, {shared});
  auto list = element("AXList", {0, 100, 800, 400});
  ax.setChildren(list, {shared}, "AXVisibleChildren");
  // The visible-children attribute is overwritten with an empty list. The list's recorded children
  // then begin with `listChild`, set as its plain children below.
  ax.setAttribute(list, "AXVisibleChildren", AccessibilityValue(AccessibilityValue::List{}));
  auto listChild = element("AXStaticText", {0, 100, 100, 20});
  ax.setChildren(list, {listChild});
  auto dead = element("AXButton");
  // A killed element is still listed by the window. It is recorded with the invalid-element error
  // code and an empty role.
  ax.kill(dead);
  ax.setChildren(window, {field, secure, image, group, list, shared, dead});
  ax.setAttribute(app, "AXMainWindow", window);

  auto bar = element("AXMenuBar", {0, 0, 1000, 20});
  // This menu is half a point wide. Its item is never recorded, so the "Hidden" title appears
  // nowhere in the fixture.
  auto closedMenu = element("AXMenu", {0, 20, 0.5, 100});
  auto hiddenItem = element("AXMenuItem", {0, 20, 100, 20}, "Hidden");
  ax.setChildren(closedMenu, {hiddenItem});
  auto openMenu = element("AXMenu", {40, 20, 120, 60});
  auto quit = element("AXMenuItem", {40, 20, 120, 20}, "Quit");
  // A command character with no modifier attribute becomes "cmd+q" in the recording.
  ax.setAttribute(quit, "AXMenuItemCmdChar", "Q");
  ax.setChildren(openMenu, {quit});
  ax.setChildren(bar, {closedMenu, openMenu});
  ax.setAttribute(app, "AXMenuBar", bar);

  auto f = record();
  // Ids are numbered from 0, and the main window, as the first root walked, takes 0.
  EXPECT_EQ(f.window, 0);
  EXPECT_EQ(f.app, "App");
  EXPECT_EQ(f.display, (std::vector<double>{0, 0, 1000, 800}));
  EXPECT_FALSE(f.panels.has_value());
  ASSERT_TRUE(f.menuBar);

  const auto* w = node(f, 0);
  ASSERT_TRUE(w);
  // The dead element and `shared` (listed under the window after the group) are children of the window;
  // `shared` is first reached from the window itself, so the group does not list it.
  ASSERT_TRUE(w->children);
  EXPECT_EQ(w->children->size(), 7u);
  const auto* fieldNode = node(f, (*w->children)[0]);
  EXPECT_EQ(fieldNode->value, std::string(200, 'v'));
  EXPECT_EQ(fieldNode->settable, true);
  const auto* secureNode = node(f, (*w->children)[1]);
  EXPECT_EQ(secureNode->subrole, "AXSecureTextField");
  EXPECT_FALSE(secureNode->value.has_value());
  EXPECT_EQ(secureNode->settable, false);
  EXPECT_EQ(node(f, (*w->children)[2])->press, true);
  EXPECT_FALSE(node(f, (*w->children)[3])->children.has_value());
  const auto* listNode = node(f, (*w->children)[4]);
  ASSERT_TRUE(listNode->children);
  EXPECT_EQ(node(f, listNode->children->front())->role, "AXStaticText");
  const auto* deadNode = node(f, (*w->children)[6]);
  EXPECT_EQ(deadNode->error, code(AXError::invalidUIElement));
  EXPECT_EQ(deadNode->role, "");

  const auto* barNode = node(f, *f.menuBar);
  ASSERT_TRUE(barNode->children);
  EXPECT_FALSE(node(f, (*barNode->children)[0])->children.has_value());  // closed menu
  const auto* openNode = node(f, (*barNode->children)[1]);
  ASSERT_TRUE(openNode->children);
  EXPECT_EQ(node(f, openNode->children->front())->shortcut, "cmd+q");
  for (const auto& n : f.nodes) EXPECT_NE(n.title, "Hidden");

  // Replaying the recording gives the live walk's elements, without live handles.
  auto live = ViewTreeEngine::observe(ax, 5, std::string("App"), std::nullopt, {0, 0, 1000, 800}, {}, false);
  auto replay = ViewTreeEngine::observe(f.encode(), {});
  ASSERT_EQ(live.elements.size(), replay.elements.size());
  for (std::size_t i = 0; i < live.elements.size(); ++i) {
    auto expected = live.elements[i];
    // The replayed element has no live handle, so the live one's handle is cleared before
    // comparing.
    expected.axElement.reset();
    EXPECT_EQ(replay.elements[i], expected) << i;
    EXPECT_FALSE(replay.elements[i].axElement.has_value());
  }
  // Replay must visit the same number of nodes and count the same roles as the live walk, not just
  // return equal elements.
  EXPECT_EQ(replay.visited, live.visited);
  EXPECT_EQ(replay.roleCounts, live.roleCounts);
}

// With no main or focused window, a floating panel in AXWindows is recorded as a panel root.
TEST_F(Recorder, NoWindowPanelsFirstAndNodeCap) {
  auto panel = element("AXWindow", {0, 0, 100, 100});
  ax.setAttribute(panel, "AXSubrole", "AXSystemFloatingWindow");
  std::vector<AccessibilityElement> kids;
  for (int i = 0; i < 700; ++i) kids.push_back(element("AXButton", {0, 0, 10, 10}));
  ax.setChildren(panel, kids);
  ax.setChildren(app, {panel}, "AXWindows");
  auto bar = element("AXMenuBar", {0, 0, 1000, 20});
  ax.setAttribute(app, "AXMenuBar", bar);

  auto f = record();
  EXPECT_FALSE(f.window.has_value());
  EXPECT_EQ(f.panels, std::vector<std::int64_t>{0});
  // 700 children are cut to 500 per node.
  EXPECT_EQ(node(f, 0)->children->size(), 500u);
  EXPECT_EQ(f.nodes.size(), 502u);  // panel, 500 children, menu bar

  // A cap reached in the first root: later roots get ids but no nodes.
  auto window = element("AXWindow", {0, 0, 500, 500});
  ax.setChildren(window, kids);
  ax.setAttribute(app, "AXFocusedWindow", window);
  // With a cap of 10, the focused window and nine of its children fill the fixture. The panel and
  // menu bar roots are still given ids but get no nodes.
  auto capped = record(10);
  EXPECT_EQ(capped.window, 0);
  EXPECT_EQ(capped.nodes.size(), 10u);
  ASSERT_TRUE(capped.panels && capped.menuBar);
  EXPECT_EQ(node(capped, capped.panels->front()), nullptr);
  EXPECT_EQ(node(capped, *capped.menuBar), nullptr);
  auto replay = ViewTreeEngine::observe(capped.encode(), {});
  // Every listed id without a node is read as an unreadable node: the window, its 500 children, two roots.
  EXPECT_EQ(replay.visited, 1 + 500 + 2);
}

TEST_F(Recorder, TimeBudgetPerRoot) {
  auto window = element("AXWindow", {0, 0, 500, 500});
  std::vector<AccessibilityElement> kids;
  for (int i = 0; i < 20; ++i) kids.push_back(element("AXButton", {0, 0, 10, 10}));
  ax.setChildren(window, kids);
  ax.setAttribute(app, "AXFocusedWindow", window);
  auto bar = element("AXMenuBar", {0, 0, 1000, 20});
  ax.setAttribute(app, "AXMenuBar", bar);
  double t = 0;
  // Each clock reading moves one second on: the 10 s window budget allows nine nodes.
  auto f = record(6000, [&] { return t += 1; });
  EXPECT_EQ(f.nodes.size(), 9u + 1u);  // nine of the window, the menu bar within its 2 s
}
