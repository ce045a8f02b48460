/*
 * Checks LiveAXSource and the engine's live entry points against SimulatedAccessibility, which
 * lets each test plant attribute values, errors, short batch answers, dead elements and write
 * filters. The fixture builds elements with a role and frame, and mustRead reads them through the
 * static LiveAXSource::read. Tests cover which error codes mark a read incomplete, the
 * per-attribute fallback when the batch read fails, type checks on values, the writes and timeouts
 * made when a source is created, root selection, action and shortcut probes, and a whole observe
 * call.
 */
#include <gtest/gtest.h>

#include "tarrow/desktop/SimulatedAccessibility.h"
#include "tarrow/viewtree/LiveAXSource.h"
#include "tarrow/viewtree/ViewTreeEngine.h"

using namespace tarrow::viewtree;
using namespace tarrow::desktop;

namespace {

class LiveSource : public ::testing::Test {
 protected:
  // An element with a role, a frame and the given extra attributes.
  AccessibilityElement element(const std::string& role, Rect frame = {0, 0, 40, 20}) {
    auto e = ax.makeElement();
    ax.setAttribute(e, "AXRole", role);
    ax.setAttribute(e, "AXPosition", Point{frame.x, frame.y});
    // The frame is stored split into AXPosition and AXSize; a read has to find both to rebuild
    // values.frame.
    ax.setAttribute(e, "AXSize", Size{frame.width, frame.height});
    return e;
  }
  // Flags a non-fatal test failure when the read gives nothing, then returns an empty read so the
  // test can keep checking.
  AXRead<AccessibilityElement> mustRead(const AccessibilityElement& e) {
    auto r = LiveAXSource::read(ax, e);
    EXPECT_TRUE(r.has_value());
    return r.value_or(AXRead<AccessibilityElement>{});
  }

  // Each TEST_F gets a fresh simulated accessibility, so elements and planted errors never leak
  // between tests.
  SimulatedAccessibility ax;
};

}  // namespace

TEST_F(LiveSource, IncompleteReadRules) {
  struct Row {
    const char* name;
    std::string attribute;
    AXError status;
    bool incomplete;
  };
  // A general failure marks the read incomplete only at the role or size; cannot-complete,
  // invalid-element and disabled-API errors do so at any attribute, and the four "not there" codes
  // never do.
  for (const Row& r : std::vector<Row>{
           {"general failure at a plain attribute", "AXPlaceholderValue", AXError::failure, false},
           {"general failure at the role", "AXRole", AXError::failure, true},
           {"general failure at the size", "AXSize", AXError::failure, true},
           {"cannot complete anywhere", "AXHelp", AXError::cannotComplete, true},
           {"invalid element anywhere", "AXTitle", AXError::invalidUIElement, true},
           {"accessibility disabled", "AXIdentifier", AXError::apiDisabled, true},
           {"unsupported is tolerated", "AXRole", AXError::attributeUnsupported, false},
           {"not implemented is tolerated", "AXSize", AXError::notImplemented, false},
           {"no value is tolerated", "AXChildren", AXError::noValue, false},
           {"parameterised unsupported is tolerated", "AXPosition", AXError::parameterizedAttributeUnsupported, false},
       }) {
    // A fresh element per row keeps one row's failure from affecting the next; the placeholder
    // gives a plain attribute something to fail.
    auto e = element("AXButton");
    ax.setAttribute(e, "AXPlaceholderValue", "Type here");
    ax.failAttribute(e, r.attribute, r.status);
    auto read = mustRead(e);
    EXPECT_EQ(read.incomplete, r.incomplete) << r.name;
  }
  auto e = element("AXButton");
  ax.setAttribute(e, "AXPlaceholderValue", "Type here");
  ax.failAttribute(e, "AXPlaceholderValue", AXError::failure);
  // A failed attribute leaves its field empty rather than stale.
  EXPECT_FALSE(mustRead(e).values.placeholder.has_value());
  auto f = element("AXButton");
  ax.failAttribute(f, "AXRole", AXError::failure);
  // A failed role reads as an empty string, not as a missing value.
  EXPECT_EQ(mustRead(f).values.role, "");
  // An error report without a readable code counts as a general failure.
  auto g = element("AXButton");
  ax.unreadableErrorAt(g, "AXSize");
  auto gr = mustRead(g);
  EXPECT_TRUE(gr.incomplete);
  EXPECT_FALSE(gr.values.frame.has_value());
}

TEST_F(LiveSource, ShortBatchAndChildrenRetry) {
  auto child = element("AXButton");
  // Nine entries only: positions 9..14 are general failures; the child list is retried once.
  auto e = element("AXGroup");
  ax.setChildren(e, {child});
  // The batch answer stops after nine entries, so the attributes that would follow are read as
  // general failures.
  ax.shortenBatch(e, 9);
  ax.failAttribute(e, "AXChildren", AXError::cannotComplete);
  auto r = mustRead(e);
  EXPECT_TRUE(r.incomplete);
  EXPECT_TRUE(r.children.empty());
  // AXChildren failing with cannot-complete gets exactly one single read as a retry; that retry
  // fails too, so children stay empty and the read is incomplete.
  EXPECT_EQ(ax.singleReads(e, "AXChildren"), 1u);
  // The simulation records the timeouts set on the element, expected as 1.0 and then 0.0.
  EXPECT_EQ(ax.timeouts()[ax.idOf(e)], (std::vector<float>{1.0f, 0.0f}));

  // The child list fails once with -25204 and the retry succeeds.
  auto f = element("AXGroup");
  ax.setChildren(f, {child, child});
  // The trailing 1 limits the failure to the first read, so the retry sees both children.
  ax.failAttribute(f, "AXChildren", AXError::cannotComplete, 1);
  auto fr = mustRead(f);
  EXPECT_FALSE(fr.incomplete);
  EXPECT_EQ(fr.children.size(), 2u);

  // No value: no retry, empty children, complete.
  auto g = element("AXGroup");
  ax.failAttribute(g, "AXChildren", AXError::noValue);
  auto gr = mustRead(g);
  EXPECT_FALSE(gr.incomplete);
  EXPECT_TRUE(gr.children.empty());
  // No value means no children, so no retry is made and the read stays complete.
  EXPECT_EQ(ax.singleReads(g, "AXChildren"), 0u);
}

TEST_F(LiveSource, ValuesFramesAndChildLists) {
  auto child = element("AXButton");
  auto e = element("AXCheckBox");
  ax.setAttribute(e, "AXValue", 1);
  ax.setAttribute(e, "AXEnabled", true);
  ax.setAttribute(e, "AXFocused", 0);
  ax.setAttribute(e, "AXTitle", AttributedText{"styled"});
  ax.setAttribute(e, "AXChildren", AccessibilityValue(AccessibilityValue::List{child, "not an element", child}));
  auto r = mustRead(e);
  // A number in AXValue goes to values.number, not to the text value; integer 0 in AXFocused reads
  // as false.
  EXPECT_FALSE(r.values.value.has_value());
  EXPECT_EQ(r.values.number, 1.0);
  EXPECT_EQ(r.values.enabled, true);
  EXPECT_EQ(r.values.focused, false);
  // An attributed string is not taken as a plain title.
  EXPECT_FALSE(r.values.title.has_value());
  // The non-element entry in the child list is skipped, leaving two children.
  EXPECT_EQ(r.children.size(), 2u);
  EXPECT_EQ(r.values.frame, Rect(0, 0, 40, 20));

  auto noSize = ax.makeElement();
  ax.setAttribute(noSize, "AXRole", "AXButton");
  ax.setAttribute(noSize, "AXPosition", Point{1, 2});
  // A position without a size gives no frame.
  EXPECT_FALSE(mustRead(noSize).values.frame.has_value());
  auto swapped = element("AXButton");
  ax.setAttribute(swapped, "AXPosition", Size{1, 2});
  // A Size stored where a Point belongs is rejected, so again no frame.
  EXPECT_FALSE(mustRead(swapped).values.frame.has_value());
}

TEST_F(LiveSource, FallbackAndDeadElements) {
  // The batch fails; one request per attribute still reads the node.
  auto e = element("AXButton");
  ax.setAttribute(e, "AXTitle", "Save");
  // With the batch failing, per-attribute reads still fill the values and the read counts as
  // complete.
  ax.failBatch(e, AXError::cannotComplete);
  auto r = mustRead(e);
  EXPECT_EQ(r.values.title, "Save");
  EXPECT_FALSE(r.incomplete);

  // A batch answer that is no list counts as a failed batch.
  auto odd = element("AXButton");
  // A batch answer that is a plain string takes the same fallback, so the role is still read.
  ax.answerBatchWith(odd, "surprise");
  EXPECT_EQ(mustRead(odd).values.role, "AXButton");

  auto dead = element("AXButton");
  ax.kill(dead);
  // A dead element gives no read at all; readError reports the invalid-element code, and
  // currentFrame gives nothing for it while a live element still reports its frame.
  EXPECT_FALSE(LiveAXSource::read(ax, dead).has_value());
  // An application must be registered under the process id before a source can be created for it.
  ax.setApplication(7, ax.makeElement());
  LiveAXSource source(ax, 7, std::nullopt);
  EXPECT_EQ(source.readError(dead), code(AXError::invalidUIElement));
  EXPECT_FALSE(ViewTreeEngine::currentFrame(ax, dead).has_value());
  EXPECT_EQ(ViewTreeEngine::currentFrame(ax, e), Rect(0, 0, 40, 20));
}

TEST_F(LiveSource, CreationWritesAndRoots) {
  auto app = ax.makeElement();
  ax.setApplication(42, app);
  {
    // Creating each source writes to the application element; the expectations read the writes it
    // records.
    LiveAXSource firefox(ax, 42, std::string("org.mozilla.firefox"));
    LiveAXSource other(ax, 42, std::string("com.example.Editor"));
    LiveAXSource none(ax, 42, std::nullopt);
  }
  std::vector<std::string> written;
  for (const auto& w : ax.writes()) written.push_back(w.attribute);
  // The first bundle identifier brings two writes, AXManualAccessibility and
  // AXEnhancedUserInterface; the other identifier and no identifier bring only
  // AXManualAccessibility.
  EXPECT_EQ(written, (std::vector<std::string>{"AXManualAccessibility", "AXEnhancedUserInterface",
                                               "AXManualAccessibility", "AXManualAccessibility"}));
  // One 0.25 timeout is set on the application per source created.
  EXPECT_EQ(ax.timeouts()[ax.idOf(app)], (std::vector<float>{0.25f, 0.25f, 0.25f}));

  auto main = element("AXWindow");
  auto floating = element("AXWindow");
  ax.setAttribute(floating, "AXSubrole", "AXFloatingWindow");
  auto standard = element("AXWindow");
  ax.setAttribute(standard, "AXSubrole", "AXStandardWindow");
  ax.setAttribute(app, "AXMainWindow", main);
  // The focused-window attribute holds a non-element, and the window root comes out as the main
  // window.
  ax.setAttribute(app, "AXFocusedWindow", "not an element");
  ax.setChildren(app, {standard, floating}, "AXWindows");
  LiveAXSource source(ax, 42, std::nullopt);
  EXPECT_EQ(source.windowRoot(), main);
  // Of the windows listed, only the one with the floating subrole is a panel root.
  EXPECT_EQ(source.panelRoots(), std::vector<AccessibilityElement>{floating});
  // No menu bar attribute is set on the application, so there is no menu bar root.
  EXPECT_FALSE(source.menuBarRoot().has_value());
  // Separately obtained handles of one element are one identity.
  EXPECT_EQ(source.identity(*source.windowRoot()), source.identity(main));
  // Equal hashes as well as equal keys, so AXElementKey works as a key in hashed containers.
  EXPECT_EQ(std::hash<AXElementKey>{}(source.identity(*source.windowRoot())), std::hash<AXElementKey>{}(source.identity(main)));
}

TEST_F(LiveSource, ProbesAndShortcuts) {
  ax.setApplication(1, ax.makeElement());
  LiveAXSource source(ax, 1, std::nullopt);
  auto e = element("AXImage");
  ax.setActionNames(e, AccessibilityValue(AccessibilityValue::List{"AXIncrement"}));
  // AXIncrement alone is no press action, but adding AXOpen is; a list with a non-string entry, or
  // a failed read, counts as none.
  EXPECT_FALSE(source.hasPressAction(e));
  ax.setActionNames(e, AccessibilityValue(AccessibilityValue::List{"AXIncrement", "AXOpen"}));
  EXPECT_TRUE(source.hasPressAction(e));
  ax.setActionNames(e, AccessibilityValue(AccessibilityValue::List{"AXPress", 3}));
  EXPECT_FALSE(source.hasPressAction(e));
  ax.failActionNames(e, AXError::cannotComplete);
  EXPECT_FALSE(source.hasPressAction(e));

  auto item = element("AXMenuItem");
  ax.setAttribute(item, "AXMenuItemCmdChar", "Q");
  // With no modifiers attribute the shortcut is plain "cmd+q"; modifiers 1 adds "shift" in front
  // of "cmd".
  EXPECT_EQ(source.shortcut(item), "cmd+q");
  ax.setAttribute(item, "AXMenuItemCmdModifiers", 1);
  EXPECT_EQ(source.shortcut(item), "shift+cmd+q");
  ax.setAttribute(item, "AXMenuItemCmdChar", 5);
  // A number stored as the command character gives no shortcut.
  EXPECT_FALSE(source.shortcut(item).has_value());

  auto field = element("AXTextField");
  // Settability defaults to false, becomes true once marked, and a failed settability query counts
  // as false again.
  EXPECT_FALSE(source.isValueSettable(field));
  ax.setSettable(field, "AXValue", true);
  EXPECT_TRUE(source.isValueSettable(field));
  ax.failSettable(field, AXError::cannotComplete);
  EXPECT_FALSE(source.isValueSettable(field));
}

TEST_F(LiveSource, SetValue) {
  auto field = element("AXTextField");
  ax.setSettable(field, "AXValue", true);
  // Succeeds when the non-ASCII text reads back as written.
  EXPECT_TRUE(ViewTreeEngine::setValue(ax, field, "hello 世界"));
  // The filter stores every written value with a trailing space, so the read-back differs and
  // setValue reports false.
  ax.setWriteFilter(field, "AXValue", [](const AccessibilityValue& v) {
    return AccessibilityValue(*v.text() + " ");
  });
  EXPECT_FALSE(ViewTreeEngine::setValue(ax, field, "trimmed?"));

  auto fixed = element("AXTextField");
  ax.setAttribute(fixed, "AXValue", "old");
  // A field never marked settable fails with no single read of AXValue, though a write of AXValue
  // is still recorded.
  EXPECT_FALSE(ViewTreeEngine::setValue(ax, fixed, "new"));
  EXPECT_EQ(ax.singleReads(fixed, "AXValue"), 0u);
  EXPECT_EQ(ax.writes().back().attribute, "AXValue");
}

TEST_F(LiveSource, ObserveThroughTheEngine) {
  auto app = ax.makeElement();
  ax.setApplication(9, app);
  auto window = element("AXWindow", {0, 0, 800, 600});
  auto button = element("AXButton", {10, 10, 80, 30});
  ax.setAttribute(button, "AXTitle", "Send");
  auto child = element("AXStaticText", {10, 10, 80, 30});
  ax.setChildren(window, {button});
  ax.setChildren(button, {child});
  ax.setAttribute(app, "AXFocusedWindow", window);
  // The window holds one titled button with a static-text child of the same frame; only the button
  // becomes an element.
  auto o = ViewTreeEngine::observe(ax, 9, std::string("Mail"), std::nullopt, {0, 0, 1000, 1000}, {}, true);
  ASSERT_EQ(o.elements.size(), 1u);
  EXPECT_EQ(o.elements[0].label, "Send");
  EXPECT_EQ(o.elements[0].axElement, button);
  EXPECT_EQ(o.appName, "Mail");
  EXPECT_EQ(o.windowFrame, Rect(0, 0, 800, 600));
  // Window, button and text are read: three visits and, with the debug flag on, three tree
  // entries.
  EXPECT_EQ(o.visited, 3);
  EXPECT_EQ(o.tree.size(), 3u);

  // A process that is gone: nothing found, the name still reported.
  auto gone = ViewTreeEngine::observe(ax, 31337, std::string("Gone"), std::nullopt, {0, 0, 1000, 1000}, {}, false);
  EXPECT_TRUE(gone.elements.empty());
  EXPECT_EQ(gone.visited, 0);
  EXPECT_EQ(gone.appName, "Gone");
}
