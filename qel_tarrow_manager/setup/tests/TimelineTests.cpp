// The timeline's header figures, what each step reads aloud, and how a step draws
// its state and builds or drops its controls.
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/setup/ServiceTimeline.h"
#include "tarrow/manager/testing/ManagerTestSupport.h"
#include "tarrow/manager/testing/WidgetTestSupport.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace tarrow::manager::setup {
namespace {

using State = ServiceTimelineStepState;

// Decodes the literal as UTF-8 so the Chinese expected texts compare equal to the QStrings the
// timeline builds.
QString q(const char* text) { return QString::fromUtf8(text); }

// Each row traces the clamping: done is kept within 0..total and a negative total becomes 0.
// Completed 5 of 3 shows 3 / 3, completed -1 of 3 shows 0 / 3, and 2 of -4 shows 0 / 0, with done
// pulled down to the clamped total.
TEST(TimelineHeader, ClampsTheCounts) {
  const struct {
    int completed, total, done, shownTotal;
    const char* text;
  } cases[] = {
      {0, 0, 0, 0, "已完成 0 / 0 步"},  {2, 4, 2, 4, "已完成 2 / 4 步"},  {5, 3, 3, 3, "已完成 3 / 3 步"},
      {-1, 3, 0, 3, "已完成 0 / 3 步"}, {2, -4, 0, 0, "已完成 0 / 0 步"},
  };
  for (const auto& c : cases) {
    // Names the failing row by its expected text, since every row runs through the same
    // expectations.
    SCOPED_TRACE(c.text);
    TimelineProgress progress = timelineProgress(c.completed, c.total);
    EXPECT_EQ(progress.done, c.done);
    EXPECT_EQ(progress.total, c.shownTotal);
    EXPECT_EQ(progress.text, q(c.text));
  }
}

// The value joins a state word, an expansion word and the summary; with an empty summary it ends
// at the full stop. The hint names what a click would do, so an expanded step offers to collapse.
TEST(TimelineStep, AccessibilityTexts) {
  EXPECT_EQ(stepAccessibleLabel(1, q("设置允许目录")), q("第 1 步，设置允许目录"));
  EXPECT_EQ(stepAccessibleValue(State::current, false, q("指定范围")), q("现在进行，已收起。指定范围"));
  EXPECT_EQ(stepAccessibleValue(State::complete, true, QString()), q("已完成，已展开。"));
  EXPECT_EQ(stepAccessibleValue(State::pending, false, QString()), q("待完成，已收起。"));
  EXPECT_EQ(stepAccessibleHint(true), q("收起步骤说明"));
  EXPECT_EQ(stepAccessibleHint(false), q("展开步骤说明"));
}

class TimelineStepTest : public ::testing::Test {
 protected:
  // Forces reduce motion so expansion and the chevron change at once, without waiting on
  // animations; TearDown clears the override so later tests see the default.
  void SetUp() override {
    testing::ensureWidgetApplication();
    kit::setReduceMotionOverride(true);
  }
  void TearDown() override { kit::setReduceMotionOverride(std::nullopt); }
};

TEST_F(TimelineStepTest, DrawsItsStateAndBuildsControlsOnlyWhileOpen) {
  int toggles = 0;
  int built = 0;
  // A complete, collapsed step numbered 3 with no summary that is not the last step.
  ServiceTimelineStepInputs inputs{3, q("启动服务端"), QString(), State::complete, false, false};
  // The first callback counts header clicks; the second counts how often the step builds its
  // controls and hands it a new label each time.
  ServiceTimelineStep step(
      inputs, [&] { ++toggles; },
      [&] {
        ++built;
        return new QLabel(QStringLiteral("controls"));
      });
  // Sized from the hint so the collapsed header fits before the window is exposed.
  step.resize(500, step.sizeHint().height());
  step.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&step));
  EXPECT_EQ(step.headerButton()->accessibleName(), q("第 3 步，启动服务端"));
  EXPECT_EQ(step.headerButton()->accessibleDescription(), q("已完成，已收起。"));
  EXPECT_FALSE(step.showsSummary());
  EXPECT_FALSE(step.showsBadge());
  EXPECT_TRUE(step.hasConnectingLine());
  // A complete step's connecting line is the accent text colour at 25 % alpha, and a complete,
  // collapsed step has no border.
  QColor tinted = kit::Palette::accentText();
  tinted.setAlphaF(0.25);
  EXPECT_EQ(step.lineColor(), tinted);
  EXPECT_FALSE(step.borderColor());
  EXPECT_EQ(step.content(), nullptr);

  // The header only asks: the owner decides.
  QTest::mouseClick(step.headerButton(), Qt::LeftButton);
  // The click only reports the request; the inputs still say collapsed, so no controls are built.
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(step.content(), nullptr);

  // Expansion arrives only through setInputs; turning expanded builds the controls once.
  inputs.state = State::current;
  inputs.isExpanded = true;
  inputs.summary = q("建立连接");
  step.setInputs(inputs);
  EXPECT_EQ(built, 1);
  ASSERT_NE(step.content(), nullptr);
  EXPECT_TRUE(step.showsBadge());
  EXPECT_TRUE(step.showsSummary());
  // A current step draws its line in the strong hairline colour and its border in the focus ring
  // at 30 % alpha.
  EXPECT_EQ(step.lineColor(), kit::Palette::hairlineStrong());
  QColor ring = kit::Palette::focusRing();
  ring.setAlphaF(0.3);
  EXPECT_EQ(step.borderColor(), ring);
  // Reduce motion: the chevron turns at once.
  EXPECT_EQ(step.chevronRotation(), 90);
  // Expanded, so the header's What's This text is the collapse hint.
  EXPECT_EQ(step.headerButton()->whatsThis(), q("收起步骤说明"));

  // A redraw with the same expansion keeps the controls; another state keeps them too.
  inputs.state = State::pending;
  step.setInputs(inputs);
  EXPECT_EQ(built, 1);
  // Leaving the current state drops the badge and turns the border back to the plain hairline.
  EXPECT_EQ(step.borderColor(), kit::Palette::hairline());
  EXPECT_FALSE(step.showsBadge());

  // Collapsing drops the controls at once under reduce motion, and marking the step last removes
  // its connecting line.
  inputs.isExpanded = false;
  inputs.isLast = true;
  step.setInputs(inputs);
  EXPECT_EQ(step.content(), nullptr);
  EXPECT_EQ(step.chevronRotation(), 0);
  EXPECT_FALSE(step.hasConnectingLine());
}

// With motion on, the controls exist as soon as the step expands, but their enclosing area's
// maximum height is held down while it slides open; it returns to QWIDGETSIZE_MAX only once the
// animation has settled.
TEST_F(TimelineStepTest, WithMotionTheControlsSlideInAndSettleOpen) {
  kit::setReduceMotionOverride(false);
  ServiceTimelineStepInputs inputs{1, q("设置允许目录"), QString(), State::current, false, true};
  // The toggle does nothing: expansion is driven only through setInputs.
  ServiceTimelineStep step(inputs, [] {}, [] { return new QLabel(QStringLiteral("controls")); });
  step.resize(500, 200);
  step.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&step));
  inputs.isExpanded = true;
  step.setInputs(inputs);
  ASSERT_NE(step.content(), nullptr);
  QWidget* area = step.content()->parentWidget();
  // Polls until the slide ends or the limit runs out, failing with the message if the area never
  // reaches full height.
  ASSERT_TRUE(testing::runUntil([&] { return area->maximumHeight() == QWIDGETSIZE_MAX; }, 60000))
      << "the controls never settled open";
  // With motion the chevron ends at the same 90 degrees as with reduce motion.
  EXPECT_EQ(step.chevronRotation(), 90);
}

}  // namespace
}  // namespace tarrow::manager::setup
