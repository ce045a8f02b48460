// The terminal cards against real runtimes: a stand-in gateway on a free port for the
// lock, catalogs and home folders in temporary folders, a folder chooser that answers
// without a dialog, and a developer-tools controller whose detection is scripted.
#include "TestSupport.h"
#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/TerminalServiceConfiguration.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/CheckBox.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/setup/terminal/TerminalDeveloperToolsCard.h"
#include "tarrow/manager/setup/terminal/TerminalHomeCard.h"
#include "tarrow/manager/setup/terminal/TerminalRiskCard.h"
#include "tarrow/manager/setup/terminal/TerminalSettingsSummary.h"
#include "tarrow/manager/setup/terminal/TerminalWorkspaceCard.h"
#include "tarrow/manager/testing/WidgetTestSupport.h"

#include <QTest>
#include <gtest/gtest.h>

namespace tarrow::manager::setup::terminal {
namespace {

using namespace std::chrono_literals;
using testing::fakeEntry;
using testing::freePort;
using testing::runOperation;
using testing::runUntil;
using testing::TempDir;
using Activity = TerminalDeveloperToolsController::Activity;
using SSHAgent = TerminalDeveloperToolsStatus::SSHAgent;
namespace fs = std::filesystem;

// Converts a UTF-8 literal to a QString, so expected texts with non-ASCII characters compare equal
// to what the widgets hold.
QString q(const char* text) { return QString::fromUtf8(text); }

// Stands in for the folder dialog. Each call is recorded and returns the preset `answer`, which
// starts empty, so until a test sets it every pick comes back without a selection.
class RecordingChooser final : public FolderChooser {
 public:
  // Records the request before answering, so a test can check both that a pick happened and what
  // title, prompt and start folder it asked for.
  std::optional<std::vector<fs::path>> choose(const FolderPickRequest& request, QWidget*) override {
    requests.push_back(request);
    return answer;
  }
  std::vector<FolderPickRequest> requests;
  std::optional<std::vector<fs::path>> answer;
};

class TerminalCardsTest : public ::testing::Test {
 protected:
  // The widget application must exist before any card is built. The reduced-motion override set
  // here is cleared again in TearDown. The catalog holds one entry with the id "terminal" on a
  // free port, which is the id `terminal` is fetched by; the home folder lies inside the temporary
  // folder.
  void SetUp() override {
    testing::ensureWidgetApplication();
    kit::setReduceMotionOverride(true);
    bundle = testing::makeFakeBundle(dir.path(), testing::catalogOf({fakeEntry("terminal", "terminal-exec-v1", freePort())}));
    context = testing::makeContext(dir / "home", bundle.bundleFolder);
    manager = std::make_unique<ServerManager>(context);
    terminal = manager->server("terminal");
  }

  // Kills any gateway a test left running. The check covers a SetUp that ended before the manager
  // existed.
  void TearDown() override {
    kit::setReduceMotionOverride(std::nullopt);
    if (manager) testing::killRunningGateways(*manager);
  }

  // Creates dir/projects/<name> and returns its canonical form, so that comparisons with the paths
  // the cards show are made against the resolved path even when the temporary folder sits behind a
  // symlink.
  fs::path folder(const std::string& name) {
    fs::path made = dir / "projects" / name;
    fs::create_directories(made);
    return fs::canonical(made);
  }

  // Sizes the card to `width` and to the larger of heightForWidth and minimumHeight, so a card
  // that reports no height for a width still gets its minimum. The unique_ptr keeps ownership; the
  // returned pointer is only for convenience.
  template <typename Card>
  Card* show(std::unique_ptr<Card>& card, int width = 640) {
    card->resize(width, std::max(card->heightForWidth(width), card->minimumHeight()));
    card->show();
    return card.get();
  }

  // Gives nullopt when the card shows no notice, otherwise the text of the notice it shows.
  static std::optional<QString> notice(const TerminalCardFrame& card) {
    if (!card.isShowingNotice()) return std::nullopt;
    return card.noticeLayer()->notice()->content().text;
  }

  // QTest clicks at the widget's centre when no position is given.
  static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

  // Declared first, so it is destroyed last, after the manager and the context that point into it.
  TempDir dir;
  testing::FakeBundle bundle;
  std::shared_ptr<ManagerContext> context;
  std::unique_ptr<ServerManager> manager;
  ServerRuntime* terminal = nullptr;
  // A manual clock: notices that close themselves only do so when a test advances it.
  kit::ManualNoticeClock clock;
  RecordingChooser chooser;
};

// A controller whose detection answers `detected` (changeable between calls) and
// whose waits pause for an hour, so that only a cancel ends them.
struct ScriptedTools {
  // The detection lambda reads `detected` and `detections`, which are declared before `controller`
  // and so are constructed before it. Each detection counts itself and returns a future that is
  // already finished. The apple-silicon answer defaults to true when none is given.
  explicit ScriptedTools(std::optional<bool> appleSilicon = std::nullopt)
      : controller(
            [this] {
              ++detections;
              return QtFuture::makeReadyFuture(detected);
            },
            std::chrono::hours(1), std::chrono::hours(2),
            DeveloperToolsPlatform{nullptr, [appleSilicon] { return appleSilicon.value_or(true); }}) {}

  // Read on every detection, so changing it between refreshes changes what the next detection
  // reports.
  TerminalDeveloperToolsStatus detected;
  int detections = 0;
  TerminalDeveloperToolsController controller;
};

// Builds a status in field order: developer directory, Homebrew prefix, then the agent, which
// defaults to unavailable.
TerminalDeveloperToolsStatus statusWith(std::optional<std::string> developerDirectory,
                                        std::optional<std::string> homebrewPrefix,
                                        SSHAgent agent = SSHAgent::unavailable()) {
  return {std::move(developerDirectory), std::move(homebrewPrefix), agent};
}

// Covers one launch, run and stop cycle of the runtime and checks every settings control in each
// phase.
TEST_F(TerminalCardsTest, EveryEditingControlLocksFromTheLaunchOnAndUnlocksAfterTheStop) {
  terminal->setWorkspacePaths({folder("a").string()});
  std::function<void()> endSettle;  // the launch lasts until the test lets it settle
  // Replaces the settle step of the launch with one that only stores its callback, so the runtime
  // stays in the launching state until the test calls it.
  context->timings.settle = [&](const auto&, const QUrl&, auto settled) { endSettle = settled; };
  ScriptedTools tools;
  // No developer directory and no Homebrew prefix, so the tools card offers an install button for
  // the command-line tools, which is checked once the gateway runs.
  tools.detected = statusWith(std::nullopt, std::nullopt);
  auto workspaceCard = std::make_unique<TerminalWorkspaceCard>(manager.get(), terminal, &chooser, &clock);
  auto riskCard = std::make_unique<TerminalRiskCard>(terminal, &clock);
  auto homeCard = std::make_unique<TerminalHomeCard>(manager.get(), terminal);
  DeveloperToolsCardActions actions;
  actions.isAppleSilicon = [] { return true; };
  auto toolsCard = std::make_unique<TerminalDeveloperToolsCard>(terminal, &tools.controller, actions, &clock);
  show(workspaceCard);
  show(riskCard);
  show(homeCard);
  show(toolsCard);
  // Waits for both the tools detection and the first size measurement, since the checks below read
  // the tools status and the shown size.
  ASSERT_TRUE(runUntil([&] { return tools.controller.status() && homeCard->shownSize(); }, testing::kWaitMs))
      << "the cards never detected the tools or measured the tool homes";
  EXPECT_EQ(homeCard->shownSize(), q("占用空间 Zero KB"));

  // Rebuilt on each call, so it reads the controls the cards hold at that moment. It adds one row
  // for every risk item in the table.
  auto editingControls = [&] {
    std::vector<std::pair<std::string, QWidget*>> controls = {
        {"添加目录", workspaceCard->addButton()},       {"移除", workspaceCard->removeButton(0)},
        {"工具环境 picker", homeCard->modePicker()},     {"清空工具环境", homeCard->clearButton()},
        {"ssh switch", toolsCard->sshAgentSwitch()},
    };
    for (const auto& item : TerminalRiskItem::all()) controls.emplace_back(item.id, riskCard->row(item.id));
    return controls;
  };
  auto expectEnabled = [&](bool enabled, const char* when) {
    for (const auto& [name, control] : editingControls()) EXPECT_EQ(control->isEnabled(), enabled) << name << " " << when;
  };
  expectEnabled(true, "before the start");

  bool started = false;
  terminal->startGateway(manager.get(), [&] { started = true; });
  // The stored settle callback shows that the launch has reached its settle step.
  ASSERT_TRUE(runUntil([&] { return bool(endSettle); }, testing::kWaitMs)) << "the gateway never launched";
  ASSERT_TRUE(terminal->isLaunching());
  expectEnabled(false, "while launching");
  // Calls the pick directly, going round the disabled button, to check that the runtime's lock
  // holds and not only the button's state.
  pickWorkspaceFolders(terminal, manager.get(), chooser);
  EXPECT_TRUE(chooser.requests.empty()) << "no chooser opens while the settings are locked";

  // Lets the launch finish; the start callback then sets `started`.
  endSettle();
  ASSERT_TRUE(runUntil([&] { return started; }, testing::kWaitMs));
  // On failure the runtime's error message is printed.
  ASSERT_EQ(terminal->gatewayState(), GatewayState::running) << terminal->errorMessage().value_or("").toStdString();
  expectEnabled(false, "while running");
  // Detection and installs stay available; the switches say why they are locked.
  EXPECT_TRUE(toolsCard->detectButton()->isEnabled());
  // Asserted first, so the next line never dereferences a null button.
  ASSERT_TRUE(toolsCard->commandLineToolsRow().button);
  EXPECT_TRUE(toolsCard->commandLineToolsRow().button->isEnabled());
  EXPECT_TRUE(toolsCard->showsRunningNotice());
  // The start prepared a tool home, and the card measured it without being asked.
  ASSERT_TRUE(runUntil([&] { return homeCard->shownSize() != q("占用空间 Zero KB"); }, testing::kWaitMs))
      << "the size was not measured again when the gateway started";

  // runOperation hands the done callback to stopGateway and waits for it to be called.
  ASSERT_TRUE(runOperation([&](auto done) { terminal->stopGateway(done); }, testing::kWaitMs));
  expectEnabled(true, "after the stop");
  EXPECT_FALSE(toolsCard->showsRunningNotice());
}

// The chooser returns three folders in one pick; adding stops at the refused second one, so the
// third is never added.
TEST_F(TerminalCardsTest, APickAddsFoldersUntilTheFirstRefusalWhichTheNoticeShows) {
  auto card = std::make_unique<TerminalWorkspaceCard>(manager.get(), terminal, &chooser, &clock);
  show(card);
  // A new card over a runtime without folders shows its empty text and no paths.
  EXPECT_TRUE(card->showsEmptyText());
  EXPECT_TRUE(card->shownPaths().isEmpty());

  // The second folder lies inside the application bundle; the third is never offered.
  fs::path first = folder("one");
  chooser.answer = std::vector<fs::path>{first, bundle.bundleFolder / "Contents", folder("three")};
  click(card->addButton());
  ASSERT_EQ(chooser.requests.size(), 1u);
  EXPECT_EQ(chooser.requests[0].title, q("添加目录"));
  EXPECT_EQ(chooser.requests[0].prompt, q("添加"));
  // With no folder yet there is nothing to open beside.
  EXPECT_FALSE(chooser.requests[0].startFolder) << "with no folder the chooser opens where it likes";
  EXPECT_EQ(card->shownPaths(), QStringList{QString::fromStdString(first.string())});
  EXPECT_FALSE(card->showsEmptyText());
  // The refusal of the bundle folder is shown as the card's notice.
  EXPECT_EQ(notice(*card), q("项目文件夹不能包含服务、工具链或策略目录，也不能位于这些目录内。"));

  // Closing the notice clears the runtime's text; the next refusal shows again.
  click(card->noticeLayer()->notice()->closeButton());
  EXPECT_FALSE(terminal->terminalConfigurationMessage());
  EXPECT_EQ(notice(*card), std::nullopt);
  // A folder inside `first` overlaps it and is refused, naming `first` in the notice. The folder
  // is created before the click.
  chooser.answer = std::vector<fs::path>{first / "inner"};
  fs::create_directories(first / "inner");
  click(card->addButton());
  EXPECT_EQ(notice(*card), q("目录与已添加的 ") + QString::fromStdString(first.string()) + q(" 重复或互相包含。"));
  // Advances the manual clock past the delay after which a notice without an action closes.
  clock.advance(6100ms);
  EXPECT_FALSE(terminal->terminalConfigurationMessage()) << "a notice without an action closes itself";

  // Lies outside dir/projects, so its parent differs from that of `first`; canonical form keeps
  // later comparisons exact.
  fs::path other = dir / "elsewhere" / "two";
  fs::create_directories(other);
  other = fs::canonical(other);
  chooser.answer = std::vector<fs::path>{other};
  click(card->addButton());
  // The pick opened beside the last listed folder, which was still `first`, so its start folder is
  // first's parent.
  EXPECT_EQ(chooser.requests.back().startFolder, first.parent_path());
  click(card->addButton());  // refused as a duplicate; the chooser opened beside the last folder
  EXPECT_EQ(chooser.requests.back().startFolder, other.parent_path());
  // `first` and `other`: the duplicate pick added nothing.
  EXPECT_EQ(card->shownPaths().size(), 2);
  // The first listed folder is the default.
  EXPECT_EQ(card->defaultRow(), 0);

  // Removing the first folder makes the next one the default.
  click(card->removeButton(0));
  EXPECT_EQ(card->shownPaths(), QStringList{QString::fromStdString(other.string())});
  EXPECT_EQ(card->defaultRow(), 0);
  // The removal is saved in the user defaults, not only shown.
  EXPECT_EQ(TerminalServiceConfiguration::loadWorkspacePaths(*context->defaults), std::vector{other.string()});
  click(card->removeButton(0));
  EXPECT_TRUE(card->showsEmptyText());
  // With no folders there is no default row.
  EXPECT_FALSE(card->defaultRow());
}

// Each case gives the paths and the expected start folder. The start is the parent of the last
// path: "/c/d/e" gives "/c/d", a trailing separator is ignored so "/a/b/" gives "/a", and "/top"
// gives the root. An empty list gives no start folder.
TEST(WorkspacePickRequest, OpensBesideTheLastFolder) {
  const struct {
    std::vector<std::string> paths;
    std::optional<std::string> start;
  } cases[] = {
      {{}, std::nullopt},
      {{"/a/b", "/c/d/e"}, "/c/d"},
      {{"/a/b/"}, "/a"},
      {{"/top"}, "/"},
  };
  for (const auto& c : cases) {
    auto request = workspacePickRequest(c.paths);
    // Converts the optional path to an optional string, so an absent start compares equal to
    // nullopt.
    EXPECT_EQ(request.startFolder ? std::optional(request.startFolder->string()) : std::nullopt, c.start)
        << (c.paths.empty() ? "none" : c.paths.back());
    EXPECT_EQ(request.message, q("选择允许 Agent 编译、运行和修改文件的目录，可一次选择多个。"));
  }
}

// Each change is made by a click and then read back from the user defaults.
TEST_F(TerminalCardsTest, RiskSwitchesAndTheHomeModeAreStoredThroughTheRuntime) {
  auto card = std::make_unique<TerminalRiskCard>(terminal, &clock);
  show(card);
  EXPECT_EQ(card->groupTitles(), (QStringList{q("文件"), q("git"), q("其他")}));
  for (const auto& item : TerminalRiskItem::all()) {
    ASSERT_TRUE(card->row(item.id)) << item.id;
    // Every row starts in its item's default state.
    EXPECT_EQ(card->row(item.id)->isShownOn(), item.allowedByDefault) << item.id;
  }
  click(card->row("rm")->checkBox());
  click(card->row("git-config"));  // the row's text turns it as well
  // After the two clicks the stored set holds only "rm", so the click on git-config turned that
  // item off.
  auto stored = TerminalSandboxSettings::load(*context->defaults);
  EXPECT_EQ(stored.allowedItems, std::set<std::string>{"rm"});
  EXPECT_TRUE(card->row("rm")->isShownOn());
  EXPECT_FALSE(card->row("git-config")->isShownOn());
  // A second click on rm empties the stored set.
  click(card->row("rm")->checkBox());
  EXPECT_TRUE(TerminalSandboxSettings::load(*context->defaults).allowedItems.empty());

  auto home = std::make_unique<TerminalHomeCard>(manager.get(), terminal);
  show(home);
  EXPECT_EQ(home->shownFolder(), QString::fromStdString(context->toolHomesFolder().string()));
  // Segment 0 is the shared mode, which the stored settings still hold in the next test.
  EXPECT_EQ(home->modePicker()->selected(), 0);
  // Segment 1 stores the per-workspace mode.
  click(home->modePicker()->segment(1));
  EXPECT_EQ(TerminalSandboxSettings::load(*context->defaults).homeMode, TerminalHomeMode::perWorkspace);
  EXPECT_EQ(home->modePicker()->selected(), 1);

  int adjusted = 0;
  auto summary = std::make_unique<TerminalSettingsSummary>(terminal, [&] { ++adjusted; });
  show(summary);
  // The line reflects zero allowed items out of the 18 in the table, the per-workspace mode chosen
  // above, and Homebrew installs left off.
  EXPECT_EQ(summary->shownLine(), q("高风险命令：已允许 0 项，其余 18 项拦截 · 工具环境：每个目录独立 · Homebrew 安装：关闭"));
  // The adjust button only calls the callback given at construction.
  click(summary->adjustButton());
  EXPECT_EQ(adjusted, 1);
}

// The gateway must be running for the runtime to refuse a settings change.
TEST_F(TerminalCardsTest, ARefusedChangeShowsInTheRiskCardAndLeavesTheStoredSettings) {
  terminal->setWorkspacePaths({folder("a").string()});
  auto card = std::make_unique<TerminalRiskCard>(terminal, &clock);
  auto home = std::make_unique<TerminalHomeCard>(manager.get(), terminal);
  show(card);
  show(home);
  ASSERT_TRUE(runOperation([&](auto done) { terminal->startGateway(manager.get(), done); }, testing::kWaitMs));
  ASSERT_EQ(terminal->gatewayState(), GatewayState::running);
  // A change that reaches the runtime although the controls are locked.
  EXPECT_FALSE(terminal->setTerminalHomeMode(TerminalHomeMode::perWorkspace));
  // The picker keeps showing the stored mode.
  EXPECT_EQ(home->modePicker()->selected(), 0);
  EXPECT_EQ(notice(*card), q("请先停止服务端，再更改命令行设置。"));
  EXPECT_TRUE(card->content()->isHidden()) << "the switches give way to the notice";
  click(card->noticeLayer()->notice()->closeButton());
  // Closing the notice clears the runtime's settings message.
  EXPECT_FALSE(terminal->terminalSettingsMessage());
  EXPECT_FALSE(card->content()->isHidden());
  // The refused change never reached the defaults.
  EXPECT_EQ(TerminalSandboxSettings::load(*context->defaults).homeMode, TerminalHomeMode::shared);
}

// The allowed count takes only ids found in the table: {"rm", "no-such-item"} counts as 1 allowed,
// leaving 17 of the 18 blocked. Only the fourth field decides the Homebrew part: "none" has true
// then false and reads as off.
TEST(TerminalSettingsSummaryLine, CountsOnlyTheItemsOfTheTable) {
  std::set<std::string> all;
  for (const auto& item : TerminalRiskItem::all()) all.insert(item.id);
  std::set<std::string> withUnknown = {"rm", "no-such-item"};
  const struct {
    const char* name;
    TerminalSandboxSettings settings;
    const char* line;
  } cases[] = {
      {"all", {all, TerminalHomeMode::shared, true, true},
       "高风险命令：已允许 18 项，其余 0 项拦截 · 工具环境：所有目录共用 · Homebrew 安装：允许"},
      {"none", {{}, TerminalHomeMode::perWorkspace, true, false},
       "高风险命令：已允许 0 项，其余 18 项拦截 · 工具环境：每个目录独立 · Homebrew 安装：关闭"},
      {"unknown id", {withUnknown, TerminalHomeMode::shared, false, false},
       "高风险命令：已允许 1 项，其余 17 项拦截 · 工具环境：所有目录共用 · Homebrew 安装：关闭"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalSettingsSummaryLine(c.settings), q(c.line)) << c.name;
}

TEST(HomesSize, WrittenInTheFileCountStyle) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "Zero KB"},     {1, "1 byte"},          {999, "999 bytes"},        {1000, "1 KB"},
      {1499, "1 KB"},     {1500, "2 KB"},         {999499, "999 KB"},        {999500, "1 MB"},
      {1250000, "1.3 MB"}, {1000000000, "1 GB"}, {1234567890, "1.23 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileCountStyleBytes(c.bytes), q(c.text)) << c.bytes;
  // 4096 bytes round to 4 KB inside the size label.
  EXPECT_EQ(homesSizeText(4096), q("占用空间 4 KB"));
}

class DeveloperToolsCardTest : public TerminalCardsTest {
 protected:
  // Launching the command-line tools counts itself and reports success. The Homebrew download only
  // stores its finish callback, so the test decides when and how the download ends. The installer
  // always reports that it opened, and the website host shows up in the explanation texts.
  std::unique_ptr<TerminalDeveloperToolsCard> makeCard(ScriptedTools& tools, bool appleSilicon) {
    DeveloperToolsCardActions actions;
    actions.isAppleSilicon = [appleSilicon] { return appleSilicon; };
    actions.launchCommandLineTools = [this] {
      ++launches;
      return true;
    };
    actions.downloadHomebrew = [this](QObject*, std::function<void(const HomebrewDownloadResult&)> finish) {
      finishDownload = std::move(finish);
    };
    actions.openInstaller = [](const fs::path&) { return true; };
    actions.homebrewWebsiteHost = QStringLiteral("brew.example");
    return std::make_unique<TerminalDeveloperToolsCard>(terminal, &tools.controller, actions, &clock);
  }

  // Shows the card and waits for the detection it starts.
  void showAndDetect(std::unique_ptr<TerminalDeveloperToolsCard>& card, ScriptedTools& tools) {
    int before = tools.detections;
    show(card);
    ASSERT_TRUE(runUntil([&] { return tools.detections > before && tools.controller.status() == tools.detected; }))
        << "the card did not detect when shown";
  }

  int launches = 0;
  std::function<void(const HomebrewDownloadResult&)> finishDownload;
};

// The card is never shown, so no detection runs and both rows hold only their fixed texts.
TEST_F(DeveloperToolsCardTest, BeforeTheFirstDetectionOnlyTitlesAndDescriptionsShow) {
  ScriptedTools tools;
  auto card = makeCard(tools, true);
  for (const auto& row : {card->commandLineToolsRow(), card->homebrewRow()}) {
    EXPECT_FALSE(row.pillText);
    EXPECT_FALSE(row.button);
    EXPECT_FALSE(row.waitingText);
    EXPECT_FALSE(row.explanation);
  }
  EXPECT_FALSE(card->showsBrewInstallSection());
  EXPECT_FALSE(card->sshAgentLine());
}

// Each case sets the platform and the detected status. A one-click Homebrew install is offered
// only on Apple silicon with the command-line tools present and Homebrew missing; otherwise an
// explanation says why it is not.
TEST_F(DeveloperToolsCardTest, RowsFollowTheDetectedTools) {
  using Kind = StatusPillKind;
  const struct {
    const char* name;
    bool appleSilicon;
    TerminalDeveloperToolsStatus status;
    const char* toolsPill;
    bool offersToolsInstall;
    const char* brewPill;
    bool offersOneClick;
    const char* brewExplanation;  // null: none
  } cases[] = {
      {"xcode, no brew, arm", true, statusWith("/Applications/Xcode.app/Contents/Developer", std::nullopt),
       "已安装 · Xcode", false, "未安装", true, nullptr},
      {"standalone tools and brew", true, statusWith("/Library/Developer/CommandLineTools", "/opt/homebrew"),
       "已安装 · Command Line Tools", false, "已安装", false, nullptr},
      {"nothing, arm", true, statusWith(std::nullopt, std::nullopt), "未安装", true, "未安装", false,
       "请先安装 Xcode 命令行工具。"},
      {"tools, intel", false, statusWith("/Library/Developer/CommandLineTools", std::nullopt),
       "已安装 · Command Line Tools", false, "未安装", false, "一键安装仅支持 Apple 芯片的 Mac，可前往 brew.example 手动安装。"},
      {"nothing, intel", false, statusWith(std::nullopt, std::nullopt), "未安装", true, "未安装", false,
       "一键安装仅支持 Apple 芯片的 Mac，可前往 brew.example 手动安装。"},
  };
  for (const auto& c : cases) {
    // A fresh controller per case, so neither the status nor the detection count carries over.
    ScriptedTools tools;
    tools.detected = c.status;
    auto card = makeCard(tools, c.appleSilicon);
    showAndDetect(card, tools);
    auto toolsRow = card->commandLineToolsRow();
    EXPECT_EQ(toolsRow.pillText, q(c.toolsPill)) << c.name;
    // The tools pill is ok only when a developer directory was detected.
    EXPECT_EQ(toolsRow.pillKind, c.status.developerDirectory ? Kind::ok : Kind::off) << c.name;
    EXPECT_EQ(toolsRow.button != nullptr, c.offersToolsInstall) << c.name;
    auto brewRow = card->homebrewRow();
    EXPECT_EQ(brewRow.pillText, q(c.brewPill)) << c.name;
    EXPECT_EQ(brewRow.button != nullptr, c.offersOneClick) << c.name;
    EXPECT_EQ(brewRow.explanation, c.brewExplanation ? std::optional(q(c.brewExplanation)) : std::nullopt) << c.name;
    // The Homebrew install switch section appears only when a Homebrew prefix was detected.
    EXPECT_EQ(card->showsBrewInstallSection(), c.status.homebrewPrefix.has_value()) << c.name;
  }
}

// The agent's state changes between refreshes of one card. With keys(0) the pill is off although
// the agent answered.
TEST_F(DeveloperToolsCardTest, TheSSHLineFollowsTheAgentAndTheSwitch) {
  const struct {
    SSHAgent agent;
    StatusPillKind kind;
    const char* text;
  } cases[] = {
      {SSHAgent::keys(3), StatusPillKind::ok, "ssh-agent 中有 3 把密钥"},
      {SSHAgent::keys(0), StatusPillKind::off, "ssh-agent 中有 0 把密钥"},
      {SSHAgent::unavailable(), StatusPillKind::off, "未检测到 ssh-agent。"},
      {SSHAgent::noKeys(), StatusPillKind::off,
       "ssh-agent 中没有密钥。在“终端”中运行 ssh-add --apple-use-keychain <私钥路径> 后重新检测。"},
  };
  ScriptedTools tools;
  auto card = makeCard(tools, true);
  showAndDetect(card, tools);
  for (const auto& c : cases) {
    tools.detected = statusWith(std::nullopt, std::nullopt, c.agent);
    // refresh runs a detection with the new status; the card updates from the controller.
    ASSERT_TRUE(runOperation([&](auto done) { tools.controller.refresh(done); }));
    EXPECT_EQ(card->sshAgentLine(), std::pair(c.kind, q(c.text))) << c.text;
  }
  // The switch starts on, so this click turns the agent off in the runtime and in the defaults.
  click(card->sshAgentSwitch());
  EXPECT_FALSE(terminal->terminalSettings().allowsSSHAgent);
  EXPECT_FALSE(TerminalSandboxSettings::load(*context->defaults).allowsSSHAgent);
  EXPECT_FALSE(card->sshAgentLine()) << "no agent line while the switch is off, whatever the agent holds";
}

// The switch starts off with the secondary text colour for its warning; turning it on stores the
// setting and switches to the warning colour.
TEST_F(DeveloperToolsCardTest, TheBrewSwitchIsStoredAndItsWarningTurnsWarm) {
  ScriptedTools tools;
  tools.detected = statusWith("/Library/Developer/CommandLineTools", "/opt/homebrew");
  auto card = makeCard(tools, true);
  showAndDetect(card, tools);
  ASSERT_TRUE(card->showsBrewInstallSection());
  EXPECT_FALSE(card->brewInstallSwitch()->isShownOn());
  EXPECT_EQ(card->brewWarningColor(), kit::Palette::textSecondary());
  click(card->brewInstallSwitch()->checkBox());
  EXPECT_TRUE(card->brewInstallSwitch()->isShownOn());
  EXPECT_TRUE(TerminalSandboxSettings::load(*context->defaults).allowsBrewInstall);
  EXPECT_EQ(card->brewWarningColor(), kit::Palette::warningText());
}

// Covers one full wait for the command-line tools, one download and installer wait for Homebrew,
// and one failed download.
TEST_F(DeveloperToolsCardTest, InstallsShowTheirWaitsAndOutcomes) {
  ScriptedTools tools;
  tools.detected = statusWith(std::nullopt, std::nullopt);
  auto card = makeCard(tools, true);
  showAndDetect(card, tools);

  // The command-line tools: the installer was started and the tools are still missing.
  ASSERT_TRUE(card->commandLineToolsRow().button);
  // Starts the install, which calls the launch action once and then waits for the tools.
  click(card->commandLineToolsRow().button);
  ASSERT_TRUE(runUntil([&] { return tools.controller.activity() == Activity::waitingForCommandLineTools; }))
      << "the card did not start the installation";
  EXPECT_EQ(launches, 1);
  auto waiting = card->commandLineToolsRow();
  EXPECT_EQ(waiting.waitingText, q("请在 Apple 的安装窗口中完成安装…"));
  ASSERT_TRUE(waiting.stopButton);
  EXPECT_FALSE(waiting.button);
  // Detection is disabled while a wait is running.
  EXPECT_FALSE(card->detectButton()->isEnabled());
  // The last detection of the cancelled wait finds the tools.
  tools.detected = statusWith("/Library/Developer/CommandLineTools", std::nullopt);
  // The wait lasts an hour, so only this cancel ends it; the detection that follows the cancel
  // finds the tools and reports success.
  click(waiting.stopButton);
  ASSERT_TRUE(runUntil([&] { return tools.controller.activity() == Activity::idle; })) << "the wait did not end";
  EXPECT_EQ(notice(*card), q("命令行工具已安装。重新启动服务后，Agent 即可使用 git 和编译器。"));
  EXPECT_EQ(card->noticeLayer()->notice()->content().tone, kit::InlineNoticeTone::ok);
  // Closing the notice clears the controller's message.
  click(card->noticeLayer()->notice()->closeButton());
  EXPECT_FALSE(tools.controller.message());

  // Homebrew: the download shows no way to stop it; the installer's wait does.
  ASSERT_TRUE(card->homebrewRow().button);
  click(card->homebrewRow().button);
  // Checked without waiting: the click moves the controller into the download at once.
  ASSERT_EQ(tools.controller.activity(), Activity::downloadingHomebrew);
  EXPECT_EQ(card->homebrewRow().waitingText, q("正在下载并校验 Homebrew 官方安装包（约 150 MB）…"));
  EXPECT_FALSE(card->homebrewRow().stopButton);
  EXPECT_FALSE(card->homebrewRow().button);
  // The download action is called asynchronously, so the test waits for its finish callback.
  ASSERT_TRUE(runUntil([&] { return bool(finishDownload); })) << "the download never started";
  fs::path package = dir / "download" / "Homebrew.pkg";
  // The package file must exist for the result to name it.
  testing::writeFile(package, "pkg");
  // A package path with an empty error counts as success and moves the controller to waiting for
  // the installer.
  finishDownload(HomebrewDownloadResult{package, {}});
  ASSERT_EQ(tools.controller.activity(), Activity::waitingForHomebrew);
  EXPECT_EQ(card->homebrewRow().waitingText, q("请在“安装器”中完成 Homebrew 安装…"));
  ASSERT_TRUE(card->homebrewRow().stopButton);
  // The detection after the cancel still finds no Homebrew prefix, so no notice appears and the
  // install button returns.
  click(card->homebrewRow().stopButton);
  ASSERT_TRUE(runUntil([&] { return tools.controller.activity() == Activity::idle; })) << "the wait did not end";
  EXPECT_EQ(notice(*card), std::nullopt) << "a cancelled wait that found nothing leaves no message";
  EXPECT_TRUE(card->homebrewRow().button);

  // A failed download is a warning.
  finishDownload = nullptr;
  click(card->homebrewRow().button);
  ASSERT_TRUE(runUntil([&] { return bool(finishDownload); })) << "the second download never started";
  // No package and a message: a failed download, shown with a warning tone.
  finishDownload(HomebrewDownloadResult{std::nullopt, q("Homebrew 安装包下载失败，请检查网络后重试。")});
  EXPECT_EQ(notice(*card), q("Homebrew 安装包下载失败，请检查网络后重试。"));
  EXPECT_EQ(card->noticeLayer()->notice()->content().tone, kit::InlineNoticeTone::warn);
}

}  // namespace
}  // namespace tarrow::manager::setup::terminal
