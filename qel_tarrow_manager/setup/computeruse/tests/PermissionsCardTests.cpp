// The permissions card against a scripted desktop session and a hand-driven clock:
// what it shows per privilege report, its polling, the reset flow and the relaunch,
// which also runs for real against a stand-in process.
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/setup/computeruse/ComputerUsePermissionsCard.h"
#include "tarrow/manager/setup/computeruse/PermissionDragHelper.h"
#include "tarrow/manager/testing/ManagerTestSupport.h"
#include "tarrow/manager/testing/WidgetTestSupport.h"

#include <QAbstractButton>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <mutex>

namespace tarrow::manager::setup {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;

// Turns a UTF-8 literal into a QString, for the tables' plain char strings.
QString q(const char* text) { return QString::fromUtf8(text); }

// Passed as the last argument of each reset tool run.
const QString kBundleID = QStringLiteral("com.brindlemoor.qel-tarrow-manager");

class PermissionsCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureWidgetApplication();
    kit::setReduceMotionOverride(true);
    QPixmap icon(64, 64);
    icon.fill(Qt::darkGreen);
    helper = std::make_unique<PermissionDragHelper>(
        session, clock, AppIdentity{QStringLiteral("Tarrow"), QUrl::fromLocalFile("/opt/Tarrow.app"), icon});
    // The fields are accessibility, screen recording, whether a desktop is there, and its
    // description; this default grants everything.
    session.report = {true, true, true, QStringLiteral("X11 :0")};
  }

  // Each command records what it was asked in a fixture list instead of acting, so tests compare
  // those lists.
  PermissionsEnvironment environment() {
    PermissionsEnvironment env;
    env.session = &session;
    env.helper = helper.get();
    env.clock = &clock;
    env.commands.openSettings = [this](const QString& url) {
      calls.push_back(QStringLiteral("open ") + url);
      // nullopt means the settings opened; a string is the message the card then shows.
      return openAnswer;
    };
    env.commands.runTool = [this](const QString& program, const QStringList& arguments) {
      // The reset test takes the same lock before reading tools.
      std::lock_guard lock(toolMutex);
      tools.push_back(QStringList{program} + arguments);
    };
    env.commands.startDetached = [this](const QString& program, const QStringList& arguments) {
      detached.push_back(QStringList{program} + arguments);
      // Returning startSucceeds lets the relaunch test make the shell fail.
      return startSucceeds;
    };
    env.commands.terminateApplication = [this] { calls.push_back(QStringLiteral("terminate")); };
    env.commands.bundleIdentifier = kBundleID;
    // processId and relaunchTarget are the two arguments the relaunch shell gets after its script.
    env.commands.processId = 4242;
    env.commands.relaunchTarget = QStringLiteral("/opt/Tarrow.app/Contents/MacOS/qel_tarrow_manager");
    return env;
  }

  std::unique_ptr<ComputerUsePermissionsCard> makeCard() {
    // The callback's bool is true when both privileges are granted, as the polling test's reports
    // show; the card gets a fixed width of 520 and its preferred height.
    auto card = std::make_unique<ComputerUsePermissionsCard>(environment(), [this](bool both) { reports.push_back(both); });
    card->resize(520, card->sizeHint().height());
    return card;
  }

  // The session's calls other than the privilege tests, in order.
  std::vector<QString> requests() const {
    std::vector<QString> list;
    for (const auto& call : session.calls)
      if (call != QStringLiteral("privileges")) list.push_back(call);
    return list;
  }

  ScriptedDesktopSession session;
  kit::ManualNoticeClock clock;
  std::unique_ptr<PermissionDragHelper> helper;
  std::vector<bool> reports;
  std::vector<QString> calls;
  // Empty by default, so openSettings reports success.
  std::optional<QString> openAnswer;
  std::mutex toolMutex;
  std::vector<QStringList> tools;
  std::vector<QStringList> detached;
  bool startSucceeds = true;
};

TEST_F(PermissionsCardTest, ShowsEachPrivilegeReport) {
  struct Row {
    const char* name;
    PrivilegeReport report;
    const char* accessibilityPill;
    const char* screenRecordingPill;
    bool accessibilityButton, screenRecordingButton, relaunchButton, resetNotice;
    QString explanation;  // empty: no explanation line
  };
  const QString noDisplay = q("DISPLAY 未设置，没有可连接的 X 服务器");
  // From the rows: a grant button shows for each missing privilege. The relaunch button shows only
  // when screen recording is missing, and the reset notice when either is. The explanation shows
  // only without a desktop, as a prefix and the report's description.
  const std::vector<Row> rows = {
      {"both granted", {true, true, true, "X11 :0"}, "已允许", "已允许", false, false, false, false, {}},
      {"screen recording missing", {true, false, true, "X11 :0"}, "已允许", "未允许", false, true, true, true, {}},
      {"accessibility missing", {false, true, true, "X11 :0"}, "未允许", "已允许", true, false, false, true, {}},
      {"both missing", {false, false, true, "X11 :0"}, "未允许", "未允许", true, true, true, true, {}},
      {"no display", {false, false, false, noDisplay}, "未允许", "未允许", true, true, true, true,
       q("没有可用的桌面：") + noDisplay},
  };
  for (const auto& row : rows) {
    // Each row builds a new card on its report, so nothing carries over from the previous row.
    session.report = row.report;
    auto card = makeCard();
    card->show();
    // Only the granted word maps to the ok kind; every other word maps to off.
    auto kindOf = [](const char* word) { return QString::fromUtf8(word) == q("已允许") ? StatusPillKind::ok : StatusPillKind::off; };
    EXPECT_EQ(card->accessibilityStatus(), (StatusPillItem{q("辅助功能"), q(row.accessibilityPill), kindOf(row.accessibilityPill)}))
        << row.name;
    EXPECT_EQ(card->screenRecordingStatus(),
              (StatusPillItem{q("屏幕录制"), q(row.screenRecordingPill), kindOf(row.screenRecordingPill)}))
        << row.name;
    // isVisibleTo against the card tests each widget's own shown state beneath the card.
    EXPECT_EQ(card->accessibilityButton()->isVisibleTo(card.get()), row.accessibilityButton) << row.name;
    EXPECT_EQ(card->screenRecordingButton()->isVisibleTo(card.get()), row.screenRecordingButton) << row.name;
    EXPECT_EQ(card->relaunchButton()->isVisibleTo(card.get()), row.relaunchButton) << row.name;
    EXPECT_EQ(card->resetNotice()->isVisibleTo(card.get()), row.resetNotice) << row.name;
    EXPECT_EQ(card->explanation()->isVisibleTo(card.get()), !row.explanation.isEmpty()) << row.name;
    if (!row.explanation.isEmpty()) {
      EXPECT_EQ(card->explanation()->text(), row.explanation) << row.name;
    }
  }
}

TEST_F(PermissionsCardTest, PollsEveryTwoSecondsWhileShownAndReportsOnlyChanges) {
  session.report = {true, false, true, "X11 :0"};
  auto card = makeCard();
  // Polling starts with the show, not with construction.
  EXPECT_FALSE(card->isPolling());
  card->show();
  // A zero advance runs the pass that fell due when the card was shown.
  clock.advance(0ms);
  // The first pass reports even though nothing changed since the card was made.
  EXPECT_EQ(reports, std::vector<bool>{false});
  // Passes at 2 s and 4 s, each finding the same report.
  clock.advance(2s);
  clock.advance(2s);
  EXPECT_EQ(reports, std::vector<bool>{false}) << "passes without a change report nothing";

  session.report.screenRecording = true;
  // The last pass was at 4 s, so 1999 ms reaches 5.999 s and runs none; 1 ms more reaches the pass
  // at 6 s.
  clock.advance(1999ms);
  EXPECT_FALSE(card->screenRecording()) << "the next pass is 2 s after the last";
  clock.advance(1ms);
  EXPECT_TRUE(card->screenRecording());
  EXPECT_EQ(reports, (std::vector<bool>{false, true}));
  EXPECT_EQ(card->screenRecordingStatus().value, q("已允许"));
  // With screen recording granted, the relaunch button goes away again.
  EXPECT_FALSE(card->relaunchButton()->isVisibleTo(card.get()));

  // Off screen the polling stops; back on screen a fresh poll reports again at once.
  card->hide();
  // Privilege tests counted before the hide; ten hidden seconds must add none.
  const auto tests = std::count(session.calls.begin(), session.calls.end(), QStringLiteral("privileges"));
  clock.advance(10s);
  EXPECT_EQ(std::count(session.calls.begin(), session.calls.end(), QStringLiteral("privileges")), tests);
  card->show();
  clock.advance(0ms);
  // The report is unchanged, true again, yet it is reported because the new poll's first pass
  // reports regardless.
  EXPECT_EQ(reports, (std::vector<bool>{false, true, true}));
}

TEST_F(PermissionsCardTest, APassHidesTheHelperOnlyWhenItsOwnListIsGranted) {
  session.report = {false, false, true, "X11 :0"};
  auto card = makeCard();
  card->show();
  clock.advance(0ms);
  // Called directly rather than by button; it sets the helper to the accessibility list.
  card->requestAccessibilityPermission();
  EXPECT_EQ(helper->listName(), q("辅助功能"));

  session.report.screenRecording = true;
  // One pass later screen recording is granted, but accessibility is not.
  clock.advance(2s);
  EXPECT_EQ(helper->listName(), q("辅助功能")) << "another list's grant must leave the helper alone";
  session.report.accessibility = true;
  clock.advance(2s);
  EXPECT_EQ(helper->listName(), std::nullopt) << "the helper must go within one poll interval";
}

TEST_F(PermissionsCardTest, RequestsOpenTheSettingsAndShowTheHelper) {
  session.report = {false, false, true, "X11 :0"};
  auto card = makeCard();
  card->show();
  // One click makes one session request, opens the accessibility pane's URL and shows the helper
  // for the accessibility list.
  QTest::mouseClick(card->accessibilityButton(), Qt::LeftButton);
  EXPECT_EQ(requests(), std::vector<QString>{QStringLiteral("promptAccessibility")});
  EXPECT_EQ(calls, std::vector<QString>{
                       q("open x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility")});
  EXPECT_EQ(helper->listName(), q("辅助功能"));

  // A desktop without a settings program: the card says so.
  openAnswer = q("没有找到桌面的系统设置程序。");
  // The request and the helper go ahead even though the settings could not be opened; only the
  // explanation carries the returned message.
  QTest::mouseClick(card->screenRecordingButton(), Qt::LeftButton);
  EXPECT_EQ(requests().back(), QStringLiteral("requestScreenCapture"));
  EXPECT_EQ(calls.back(), q("open x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"));
  EXPECT_EQ(helper->listName(), q("屏幕录制"));
  EXPECT_TRUE(card->explanation()->isVisibleTo(card.get()));
  EXPECT_EQ(card->explanation()->text(), *openAnswer);
}

TEST_F(PermissionsCardTest, ResetRunsTheToolForWhatIsMissingThenAsksAgain) {
  const QString tool = QStringLiteral("/usr/bin/tccutil");
  const QString srURL = q("open x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
  const QString axURL = q("open x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
  struct Row {
    const char* name;
    bool accessibility, screenRecording;
    std::optional<QString> bundleID;
    std::vector<QStringList> tools;
    std::vector<QString> requests;
    std::vector<QString> opened;
    const char* helperList;
  };
  // Each missing privilege gets one reset run, accessibility before screen capture, and one
  // request of its own. Yet only one settings pane opens, and the helper shows for that list:
  // screen capture when it is missing, accessibility otherwise. Without a bundle identifier no
  // tool runs, but the requests and the pane still follow.
  const std::vector<Row> rows = {
      {"screen recording missing", true, false, kBundleID, {{tool, "reset", "ScreenCapture", kBundleID}},
       {"requestScreenCapture"}, {srURL}, "屏幕录制"},
      {"both missing", false, false, kBundleID,
       {{tool, "reset", "Accessibility", kBundleID}, {tool, "reset", "ScreenCapture", kBundleID}},
       {"promptAccessibility", "requestScreenCapture"}, {srURL}, "屏幕录制"},
      {"accessibility missing", false, true, kBundleID, {{tool, "reset", "Accessibility", kBundleID}},
       {"promptAccessibility"}, {axURL}, "辅助功能"},
      {"no bundle identifier: nothing reset, still asked", true, false, std::nullopt, {}, {"requestScreenCapture"},
       {srURL}, "屏幕录制"},
  };
  for (const auto& row : rows) {
    session.report = {row.accessibility, row.screenRecording, true, "X11 :0"};
    // The fixture's recorders and helper are shared across rows, so each row clears them and hides
    // the helper first.
    session.calls.clear();
    calls.clear();
    tools.clear();
    helper->hideDragHelper();
    auto env = environment();
    env.commands.bundleIdentifier = row.bundleID;
    bool finished = false;
    // The card is never shown, so polling plays no part here.
    ComputerUsePermissionsCard card(env, [](bool) {});
    card.resetPermissions([&] { finished = true; });
    // runUntil spins the event loop until the flow's completion sets finished, and gives false if
    // it never does.
    ASSERT_TRUE(runUntil([&] { return finished; })) << row.name << ": the reset flow never finished";
    std::lock_guard lock(toolMutex);
    EXPECT_EQ(tools, row.tools) << row.name;
    EXPECT_EQ(requests(), row.requests) << row.name;
    EXPECT_EQ(calls, row.opened) << row.name;
    EXPECT_EQ(helper->listName(), q(row.helperList)) << row.name;
  }
}

TEST_F(PermissionsCardTest, RelaunchStartsTheWaitingShellAndQuitsEvenWhenTheShellFails) {
  session.report = {true, false, true, "X11 :0"};
  auto card = makeCard();
  card->show();
  // The same card relaunches twice, once with the shell starting and once with it failing.
  for (bool starts : {true, false}) {
    startSucceeds = starts;
    detached.clear();
    calls.clear();
    QTest::mouseClick(card->relaunchButton(), Qt::LeftButton);
    ASSERT_EQ(detached.size(), 1u);
    // Under sh -c the first argument after the script becomes $0 and the next $1, so the script
    // gets the pid 4242 as $0 and the target as $1.
    EXPECT_EQ(detached[0], (QStringList{"/bin/sh", "-c", relaunchScript, "4242",
                                        "/opt/Tarrow.app/Contents/MacOS/qel_tarrow_manager"}));
    EXPECT_EQ(calls, std::vector<QString>{"terminate"}) << "the manager must quit whether or not the shell started";
  }
}

// The script itself: it waits for the quitting process to be gone, then starts the
// target. A stand-in process plays the manager; "quitting" ends it.
TEST_F(PermissionsCardTest, TheRelaunchScriptStartsTheTargetOnlyAfterTheProcessEnded) {
  testing::TempDir dir;
  const auto marker = dir / "marker";
  const auto target = dir / "reopen";
  QProcess manager;
  // A 600-second sleep whose pid the script waits on.
  manager.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(manager.waitForStarted(30000));
  const qint64 pid = manager.processId();
  // The target writes alive or gone to the marker, depending on whether kill -0 still reaches the
  // pid when it runs, so the marker tells whether it waited for the process to end.
  testing::writeFile(target,
                     "#!/bin/sh\nif kill -0 " + std::to_string(pid) + " 2>/dev/null; then echo alive; else echo gone; fi > '" +
                         marker.string() + "'\n",
                     std::filesystem::perms::owner_all);

  PermissionCommands commands;
  // The real QProcess::startDetached, so the relaunch shell really runs; only these four fields of
  // the commands are set.
  commands.startDetached = [](const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
  };
  bool quitAsked = false;
  // Quitting first checks that the target has not yet written the marker, then ends the sleep the
  // script is waiting on.
  commands.terminateApplication = [&] {
    quitAsked = true;
    EXPECT_FALSE(testing::exists(marker)) << "the target ran before the manager quit";
    manager.terminate();
  };
  commands.processId = pid;
  commands.relaunchTarget = QString::fromStdString(target.string());
  // By the time relaunchApplication returns, it has already asked to quit.
  relaunchApplication(commands);
  EXPECT_TRUE(quitAsked);
  ASSERT_TRUE(manager.waitForFinished(30000));
  // Waits up to 60 s for the marker; gone shows that the target ran after the sleep ended.
  ASSERT_TRUE(runUntil([&] { return testing::exists(marker) && testing::readFile(marker) == "gone\n"; }, 60000))
      << "the target was never started after the process ended";
}

// openDesktopSettings reads the given variable map, not the process environment. With neither
// DISPLAY nor WAYLAND_DISPLAY there is no desktop. Otherwise the settings program found along PATH
// is started, past directories that do not exist. A failed start answers with the program's path,
// and a PATH without the program answers not-found.
TEST(DesktopSettingsOpener, StartsTheFirstSettingsProgramOrSaysWhatIsMissing) {
  testing::TempDir dir;
  // Made executable for the owner; its body does nothing, and the starter below never runs it.
  testing::writeFile(dir / "bin" / "xfce4-settings-manager", "#!/bin/sh\n", std::filesystem::perms::owner_all);
  const std::string bin = (dir / "bin").string();
  struct Row {
    const char* name;
    std::map<std::string, std::string> environment;
    bool starts;
    std::optional<QString> answer;
    QStringList started;
  };
  const QString program = QString::fromStdString(bin + "/xfce4-settings-manager");
  const std::vector<Row> rows = {
      {"no desktop", {{"PATH", bin}}, true, q("没有图形桌面，无法打开系统设置。"), {}},
      {"a settings program", {{"DISPLAY", ":0"}, {"PATH", "/nonexistent:" + bin}}, true, std::nullopt, {program}},
      {"a Wayland desktop", {{"WAYLAND_DISPLAY", "wayland-0"}, {"PATH", bin}}, true, std::nullopt, {program}},
      {"it does not start", {{"DISPLAY", ":0"}, {"PATH", bin}}, false, q("无法启动系统设置：") + program, {program}},
      {"no settings program", {{"DISPLAY", ":0"}, {"PATH", "/nonexistent"}}, true, q("没有找到桌面的系统设置程序。"), {}},
  };
  for (const auto& row : rows) {
    QStringList started;
    // The starter records each path it is asked to start and returns the row's outcome.
    auto answer = openDesktopSettings(row.environment, [&](const QString& path, const QStringList&) {
      started << path;
      return row.starts;
    });
    EXPECT_EQ(answer, row.answer) << row.name;
    EXPECT_EQ(started, row.started) << row.name;
  }
}

}  // namespace
}  // namespace tarrow::manager::setup
