// Where the drag helper stands and how it follows the settings window: the placement
// rules as tables of window frames and screens, then the helper itself on a scripted
// session and a hand-driven clock, offscreen.
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/setup/computeruse/DragHelperGeometry.h"
#include "tarrow/manager/setup/computeruse/PermissionDragHelper.h"
#include "tarrow/manager/testing/WidgetTestSupport.h"

#include <QAbstractButton>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

namespace tarrow::manager::setup {
namespace {

using namespace std::chrono_literals;

// A 1440 x 900 primary screen with a 25-point bar on top, and a second 1920 x 1080
// screen to its right whose top is level with the primary's.
const ScreenFrames kPrimary{{0, 0, 1440, 900}, {0, 0, 1440, 875}};
// Both frames of the second screen are the same, so it has no bar; with y growing upward, a bottom
// at -180 and a height of 1080 put its top at 900, level with the primary's.
const ScreenFrames kSecond{{1440, -180, 1920, 1080}, {1440, -180, 1920, 1080}};

// The side needs 332 points between the window's edge and its screen's edge: 1440 - (400 + 708) =
// 332 on the right passes, 331 does not. Right is tried first, so it also wins when neither side
// has room. A window on no screen is measured against the main screen, where x 5000 leaves room
// only on its left.
TEST(DragHelperGeometry, ChoosesTheSideWithRoomOnTheWindowsScreen) {
  struct Row {
    const char* name;
    QRectF settings;
    std::vector<ScreenFrames> screens;
    std::optional<ScreenFrames> main;
    HelperSide expected;
  };
  // 332 is the 320-wide panel of the placement test below plus its 12-point gap from the window.
  const std::vector<Row> rows = {
      {"exactly 332 to the right", {400, 100, 708, 600}, {kPrimary}, kPrimary, HelperSide::right},
      {"331 right, 332 left", {332, 100, 777, 600}, {kPrimary}, kPrimary, HelperSide::left},
      {"331 right, 331 left", {331, 100, 778, 600}, {kPrimary}, kPrimary, HelperSide::right},
      {"on the second screen, room on its right", {1500, 0, 800, 600}, {kPrimary, kSecond}, kPrimary,
       HelperSide::right},
      {"on the second screen, room only on its left", {2900, 0, 400, 600}, {kPrimary, kSecond}, kPrimary,
       HelperSide::left},
      {"on no screen: the main screen's frame decides", {5000, 0, 400, 600}, {kPrimary}, kPrimary, HelperSide::left},
      {"no screen at all", {100, 100, 400, 400}, {}, std::nullopt, HelperSide::right},
  };
  // Each row is checked on its own; the streamed name labels a failing row.
  for (const auto& row : rows) {
    EXPECT_EQ(chooseHelperSide(row.settings, row.screens, row.main), row.expected) << row.name;
  }
}

// The panel's x is the window's edge plus or minus a 12-point gap (700 + 12 = 712 on the right,
// 800 - 12 - 320 = 468 on the left). Its y puts the centre 40 % of the window's height above the
// window's bottom. The result is clamped into the visible frame of the window's screen, or of the
// main screen when the window is on none.
TEST(DragHelperGeometry, PlacesThePanelBesideTheWindowInsideTheVisibleFrame) {
  // Half the 400-point height, 200, is the offset subtracted in every expected y.
  const QSizeF size(320, 400);
  struct Row {
    const char* name;
    HelperSide side;
    std::optional<QRectF> settings;
    std::vector<ScreenFrames> screens;
    std::optional<ScreenFrames> main;
    QPointF expected;
  };
  // With no screen either, the reference point becomes 0, 0, leaving only the -200 half-height
  // offset.
  const std::vector<Row> rows = {
      // Right of the main screen's centre by a sixth of its width, vertically centred.
      {"no settings window", HelperSide::right, std::nullopt, {kPrimary}, kPrimary, {720 + 240, 437.5 - 200}},
      {"no settings window and no screen", HelperSide::right, std::nullopt, {}, std::nullopt, {0, -200}},
      // Centre at 40 % of the window's height from its bottom edge.
      {"right", HelperSide::right, QRectF(100, 100, 600, 700), {kPrimary}, kPrimary, {712, 100 + 280 - 200}},
      {"left", HelperSide::left, QRectF(800, 100, 600, 700), {kPrimary}, kPrimary, {800 - 12 - 320, 180}},
      {"clamped at the right and bottom", HelperSide::right, QRectF(1000, -50, 430, 300), {kPrimary}, kPrimary,
       {1440 - 320, 0}},
      {"clamped below the menu bar", HelperSide::right, QRectF(100, 600, 600, 1000), {kPrimary}, kPrimary,
       {712, 875 - 400}},
      {"second screen's visible frame", HelperSide::left, QRectF(1500, 200, 1800, 500), {kPrimary, kSecond}, kPrimary,
       {1440, 200 + 200 - 200}},
      {"on no screen: clamped into the main screen", HelperSide::right, QRectF(5000, 100, 400, 400), {kPrimary},
       kPrimary, {1440 - 320, 100 + 160 - 200}},
  };
  // Clamping, traced: at (1000, -50) the right-hand x 1442 exceeds 1440 - 320, and the y -50 + 120
  // - 200 = -130 is below 0, so both are pulled to the frame's edges; at (100, 600, 600, 1000) the
  // top 1200 is above the visible 875 and drops to 875 - 400.
  for (const auto& row : rows) {
    EXPECT_EQ(helperPanelOrigin(row.side, row.settings, size, row.screens, row.main), row.expected) << row.name;
  }
}

// Window-list bounds have a top-left origin with y growing down. The chosen frame is flipped to
// the screens' upward y by subtracting its bottom edge from the primary's 900: (100, 50) with
// height 500 becomes y 350, and y -100 on the second screen becomes 900 - 500 = 400.
TEST(DragHelperGeometry, FindsTheSettingsWindowInTheWindowList) {
  const qint64 settings = 42;
  struct Row {
    const char* name;
    std::vector<qint64> pids;
    std::optional<std::vector<WindowInfo>> windows;
    std::vector<ScreenFrames> screens;
    std::optional<QRectF> expected;
  };
  // Only layer-0 windows of the first listed settings pid count, and only if both width and height
  // are more than 200. Among them the largest area wins, and the earlier entry breaks a tie (600 x
  // 400 and 400 x 600 are both 240000). A missing list, pid or screen gives no frame.
  const std::vector<Row> rows = {
      // Top-left (100, 50) with height 500 on a 900-high primary: bottom edge at 900 - 550.
      {"one window", {settings}, std::vector<WindowInfo>{{settings, 0, {100, 50, 700, 500}}}, {kPrimary},
       QRectF(100, 350, 700, 500)},
      {"the largest wins", {settings},
       std::vector<WindowInfo>{{settings, 0, {0, 0, 300, 300}}, {settings, 0, {10, 10, 800, 600}}}, {kPrimary},
       QRectF(10, 290, 800, 600)},
      {"equal areas: the front-most wins", {settings},
       std::vector<WindowInfo>{{settings, 0, {0, 0, 600, 400}}, {settings, 0, {50, 50, 400, 600}}}, {kPrimary},
       QRectF(0, 500, 600, 400)},
      {"exactly 200 wide is ignored", {settings}, std::vector<WindowInfo>{{settings, 0, {0, 0, 200, 800}}},
       {kPrimary}, std::nullopt},
      {"exactly 200 tall is ignored", {settings}, std::vector<WindowInfo>{{settings, 0, {0, 0, 800, 200}}},
       {kPrimary}, std::nullopt},
      {"other processes and layers are ignored", {settings},
       std::vector<WindowInfo>{{7, 0, {0, 0, 900, 700}}, {settings, 1, {0, 0, 900, 700}}}, {kPrimary}, std::nullopt},
      {"only the first settings process counts", {7, settings},
       std::vector<WindowInfo>{{settings, 0, {0, 0, 900, 700}}}, {kPrimary}, std::nullopt},
      {"on the second screen, flipped at the primary's height", {settings},
       std::vector<WindowInfo>{{settings, 0, {1600, -100, 800, 600}}}, {kPrimary, kSecond},
       QRectF(1600, 400, 800, 600)},
      {"no settings process", {}, std::vector<WindowInfo>{{settings, 0, {0, 0, 900, 700}}}, {kPrimary}, std::nullopt},
      {"an unreadable window list", {settings}, std::nullopt, {kPrimary}, std::nullopt},
      {"no screen", {settings}, std::vector<WindowInfo>{{settings, 0, {0, 0, 900, 700}}}, {}, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(settingsWindowFrame(row.pids, row.windows, row.screens), row.expected) << row.name;
  }
}

// Only a missing name falls back to the bundle's file name without its .app suffix; a set but
// empty name is returned as it is.
TEST(DragHelperGeometry, DisplayNamePrefersASetNameEvenAnEmptyOne) {
  EXPECT_EQ(appDisplayName(QStringLiteral("Tarrow Beta"), QStringLiteral("/opt/Tarrow.app")), "Tarrow Beta");
  EXPECT_EQ(appDisplayName(QString(), QStringLiteral("/opt/Tarrow.app")), "");
  EXPECT_EQ(appDisplayName(std::nullopt, QStringLiteral("/opt/Tarrow.app")), "Tarrow");
}

// Every test starts with the primary screen alone and no settings process, and the helper's follow
// passes run only when a test advances the manual clock.
class DragHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureWidgetApplication();
    kit::setReduceMotionOverride(true);
    session.screenList = {kPrimary};
    session.main = kPrimary;
    QPixmap icon(64, 64);
    icon.fill(Qt::darkGreen);
    helper = std::make_unique<PermissionDragHelper>(
        session, clock, AppIdentity{QStringLiteral("Tarrow"), QUrl::fromLocalFile("/opt/Tarrow.app"), icon});
  }

  // Marks pid 42 as the only settings process with a single layer-0 window; bounds are in
  // window-list coordinates, so (100, 100, 600, 500) has its bottom edge at y 600.
  void settingsWindowAt(const QRectF& bounds) {
    session.settingsPids = {42};
    session.windows = std::vector<WindowInfo>{{42, 0, bounds}};
  }

  // Runs the follow passes that fall due within `duration`.
  void advance(std::chrono::milliseconds duration) { clock.advance(duration); }

  ScriptedDesktopSession session;
  kit::ManualNoticeClock clock;
  std::unique_ptr<PermissionDragHelper> helper;
};

TEST_F(DragHelperTest, StaysHiddenWithoutASettingsWindowAndStopsFollowingAfterSixteenPasses) {
  helper->showDragHelper(QStringLiteral("辅助功能"));
  EXPECT_EQ(helper->listName(), QStringLiteral("辅助功能"));
  // Fifteen intervals run fifteen passes, none of which finds a window, so the panel stays hidden
  // while the follow goes on.
  advance(PermissionDragHelper::followInterval * 15);
  EXPECT_TRUE(helper->isFollowing());
  EXPECT_FALSE(helper->isPanelVisible());
  // The sixteenth pass ends the follow even though it found nothing.
  advance(PermissionDragHelper::followInterval);
  EXPECT_FALSE(helper->isFollowing()) << "the follow must end after its sixteenth pass";
  EXPECT_FALSE(helper->isPanelVisible());

  // A settings window that appears later is not followed any more.
  settingsWindowAt({100, 100, 600, 500});
  // Ten seconds on the clock run no pass any more, so the new window is never looked for.
  advance(10s);
  EXPECT_FALSE(helper->isPanelVisible());
}

TEST_F(DragHelperTest, ShowsBesideTheSettingsWindowAndRebuildsOnlyWhenTheSideChanges) {
  // Top-left (100, 100) 600 x 500: the panel goes right of it, at x 712.
  settingsWindowAt({100, 100, 600, 500});
  // Showing only starts the follow; the window is looked up on the first pass, one interval later.
  helper->showDragHelper(QStringLiteral("屏幕录制"));
  EXPECT_FALSE(helper->isPanelVisible()) << "nothing is shown before the settings window was found";
  advance(PermissionDragHelper::followInterval);
  ASSERT_TRUE(helper->isPanelVisible());
  ASSERT_NE(helper->content(), nullptr);
  EXPECT_EQ(helper->shownSide(), HelperSide::right);
  EXPECT_EQ(helper->panel()->geometry().left(), 712);
  // Its centre at 40 % of the window's height from the window's bottom edge (y 600).
  const int height = helper->panel()->height();
  // Geometry is in whole pixels, so a panel of odd height can put its centre half a point off; 600
  // - 200 = 400 is the expected centre.
  EXPECT_NEAR(helper->panel()->geometry().top() + height / 2.0, 600 - 500 * 0.4, 1.0);
  // The instruction names the side the settings window is on, which is opposite the panel's, so it
  // differs from the one expected after the side change below.
  EXPECT_TRUE(helper->content()->texts().contains(QStringLiteral("按住上面的图标，拖到左边系统设置的「屏幕录制」列表里松手。")));

  // The window moves a little: same side, same content, new place.
  PermissionDragHelperView* content = helper->content();
  settingsWindowAt({120, 100, 600, 500});
  advance(PermissionDragHelper::followInterval);
  EXPECT_EQ(helper->content(), content);
  // The window's right edge moved from 700 to 720, so the panel moves to 720 + 12.
  EXPECT_EQ(helper->panel()->geometry().left(), 732);

  // Moved to the right edge: the panel changes sides and its content is rebuilt.
  settingsWindowAt({800, 100, 600, 500});
  // At x 800 the window leaves 1440 - 1400 = 40 points on its right, less than 332, and 800 on its
  // left.
  advance(PermissionDragHelper::followInterval);
  EXPECT_EQ(helper->shownSide(), HelperSide::left);
  EXPECT_NE(helper->content(), content);
  // QRect::right() is left + width - 1, so adding 1 gives the edge that the 12-point gap is
  // measured to, 788.
  EXPECT_EQ(helper->panel()->geometry().right() + 1, 800 - 12);
  EXPECT_TRUE(helper->content()->texts().contains(QStringLiteral("按住上面的图标，拖到右边系统设置的「屏幕录制」列表里松手。")));
}

TEST_F(DragHelperTest, HidingEndsTheFollowAndTheCloseButtonHides) {
  settingsWindowAt({100, 100, 600, 500});
  helper->showDragHelper(QStringLiteral("辅助功能"));
  advance(PermissionDragHelper::followInterval);
  ASSERT_TRUE(helper->isPanelVisible());

  // Hiding clears the list name and the side as well as the panel, and stops the follow, so a
  // later clock advance has nothing to run.
  helper->hideDragHelper();
  EXPECT_FALSE(helper->isPanelVisible());
  EXPECT_EQ(helper->listName(), std::nullopt);
  EXPECT_EQ(helper->shownSide(), std::nullopt);
  EXPECT_FALSE(helper->isFollowing());
  advance(10s);
  EXPECT_FALSE(helper->isPanelVisible()) << "a hidden helper must not come back by itself";

  // The same panel serves the next show; its close button hides it.
  QWidget* panel = helper->panel();
  helper->showDragHelper(QStringLiteral("屏幕录制"));
  advance(PermissionDragHelper::followInterval);
  ASSERT_TRUE(helper->isPanelVisible());
  EXPECT_EQ(helper->panel(), panel);
  // The close button clears the list name just as hideDragHelper does.
  QTest::mouseClick(static_cast<QAbstractButton*>(helper->content()->closeButton()), Qt::LeftButton);
  EXPECT_FALSE(helper->isPanelVisible());
  EXPECT_EQ(helper->listName(), std::nullopt);
}

TEST_F(DragHelperTest, TheIconStartsOneDragPerPressCarryingTheBundle) {
  QPixmap icon(64, 64);
  icon.fill(Qt::darkGreen);
  // The view is given the icon, the bundle URL to carry and its caption, without a helper around
  // it.
  DragSourceView source(icon, QUrl::fromLocalFile("/opt/Tarrow.app"), QStringLiteral("按住拖过去"));
  std::vector<QList<QUrl>> sessions;
  // The starter replaces the real drag: it records the URLs each session carries and deletes the
  // mime data handed to it.
  source.setDragStarter([&](DragSourceView&, QMimeData* data) {
    sessions.push_back(data->urls());
    delete data;
  });
  source.show();

  // A plain click starts nothing.
  QTest::mouseClick(&source, Qt::LeftButton, {}, QPoint(32, 32));
  EXPECT_TRUE(sessions.empty());

  // A drag starts one session; further moves of the same press start no other.
  QTest::mousePress(&source, Qt::LeftButton, {}, QPoint(32, 32));
  // Each move is built by hand so that its buttons field carries the held left button; the moves
  // go 4, 8 and 16 points from the press.
  for (int x : {36, 40, 48}) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 32), source.mapToGlobal(QPointF(x, 32)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&source, &move);
  }
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0], QList<QUrl>{QUrl::fromLocalFile("/opt/Tarrow.app")});
  // The session stays open after the starter returns, since the starter never ends it.
  EXPECT_TRUE(source.isDragging());
  QTest::mouseRelease(&source, Qt::LeftButton, {}, QPoint(48, 32));

  // The next press may drag again.
  source.endDragSession();
  QTest::mousePress(&source, Qt::LeftButton, {}, QPoint(32, 32));
  // A diagonal move of 8 points each way from the same press point.
  QMouseEvent move(QEvent::MouseMove, QPointF(40, 40), source.mapToGlobal(QPointF(40, 40)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&source, &move);
  EXPECT_EQ(sessions.size(), 2u);

  // Without an image there is nothing to drag.
  source.setImage(QPixmap());
  source.endDragSession();
  QTest::mousePress(&source, Qt::LeftButton, {}, QPoint(32, 32));
  QCoreApplication::sendEvent(&source, &move);
  EXPECT_EQ(sessions.size(), 2u);
}

}  // namespace
}  // namespace tarrow::manager::setup
