// The menu-bar panel, its cards and menus, and the manager application's quit paths,
// driven through the widgets against a real ServerManager and gateway processes
// (the core's fake gateway, and Meshwarden from the bundle end to end).
#include "tarrow/manager/GatewayPorts.h"
#include "tarrow/manager/ManagerTexts.h"
#include "tarrow/manager/installpanes/AfterEffectsInstallPane.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/shell/ManagerApplication.h"
#include "tarrow/manager/shell/MenuBarServiceCard.h"
#include "tarrow/manager/shell/QuitSignals.h"
#include "tarrow/manager/shell/ServiceOverflowMenu.h"
#include "tarrow/manager/shell/SingleInstance.h"
#include "tarrow/manager/testing/ManagerTestSupport.h"
#include "tarrow/manager/testing/WidgetTestSupport.h"
#include "tarrow/manager/windows/WelcomeView.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarrow::manager::shell {
namespace {

namespace fs = std::filesystem;
using testing::runUntil;
using testing::TempDir;

// The expected titles and texts are non-ASCII, so literals go through UTF-8 decoding before they
// are compared with QString values.
QString q(const char* text) { return QString::fromUtf8(text); }

// Listening on port 0 makes the system pick an unused port; the probe closes when it goes out of
// scope, which frees the port for a gateway.
int freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// True when a TCP connection to that localhost port succeeds within 500 ms.
bool listening(qint64 port) {
  QTcpSocket probe;
  probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  return probe.waitForConnected(500);
}

// Records requests instead of opening windows: it counts activations and keeps ids in call order,
// so tests can assert on what was opened and when.
class RecordingWindows : public WindowOpener {
 public:
  void activateApplication() override { ++activations; }
  void openWindow(const QString& id) override { opened.push_back(id); }
  int activations = 0;
  std::vector<QString> opened;
};

// One catalog entry to write; the defaults describe a plain service with no plugin.
struct Service {
  std::string id;
  std::string api = "exec-tarrow-v1";
  std::optional<std::string> pluginKind;
  std::vector<std::string> argv;  // empty: the fake gateway
};

class ShellTest : public ::testing::Test {
 protected:
  // Forces the reduce-motion setting on for every test; TearDown puts it back to nullopt.
  void SetUp() override {
    testing::ensureWidgetApplication();
    kit::setReduceMotionOverride(true);
  }
  // The application's quit sequence runs before the manager prepares to quit, and the shared
  // delegate is reset between app and manager, so no object from this test carries over into the
  // next.
  void TearDown() override {
    // No gateway a test started outlives it.
    if (app) app->runQuitSequence();
    if (manager) manager->prepareForQuit();
    app.reset();
    AppDelegate::shared().reset();
    manager.reset();
    kit::setReduceMotionOverride(std::nullopt);
  }

  // A services root with these services on free ports and a context over it.
  std::shared_ptr<ManagerContext> contextFor(const std::vector<Service>& services) {
    // Builds a temporary catalog and a context over it: each service gets a fresh free port,
    // written both into its baseURL and into the saved gateway ports, so the manager starts it on
    // that port.
    fs::path root = dir / "tarrows";
    nlohmann::json servers = nlohmann::json::array();
    nlohmann::json ports;
    for (const Service& service : services) {
      int port = freePort();
      ports[service.id] = port;
      std::vector<std::string> argv = service.argv;
      // An empty argv stands for the fake gateway, told its service id so it can report it.
      if (argv.empty()) argv = {TARROW_FAKE_GATEWAY, "--service-id", service.id};
      nlohmann::json entry = {{"id", service.id}, {"displayName", service.id}, {"api", service.api},
                              {"runtime", "managed-process"},
                              {"baseURL", "http://127.0.0.1:" + std::to_string(port) + "/"},
                              {"start", {{"argv", argv}, {"portArgument", "--listen-port"}}}};
      // Only services given a plugin kind get a plugin entry; the overflow test relies on a plain
      // service having none.
      if (service.pluginKind) entry["plugin"] = {{"kind", *service.pluginKind}, {"payload", "payload"}};
      servers.push_back(entry);
    }
    testing::writeFile(root / "catalog.json", nlohmann::json({{"servers", servers}}).dump());
    auto context = std::make_shared<ManagerContext>();
    context->homeFolder = dir / "home";
    fs::create_directories(context->homeFolder);
    // The manager finds the catalog through this variable, so the test never reads a real services
    // root.
    context->environment = {{"QEL_TARROWS_ROOT", root.string()}};
    context->defaults = std::make_shared<UserDefaults>(UserDefaults::standardLocation(context->homeFolder));
    context->defaults->setValue(kGatewayPortsKey, ports);
    pasteboard = std::make_shared<MemoryPasteboard>();
    context->pasteboard = pasteboard;
    context->screenCapture = std::make_shared<NoDesktopScreenCapture>();
    // Both tool locations point at a path that is never created.
    context->tools.xcodeSelect = context->homeFolder / "none";
    context->tools.homebrewPrefix = context->homeFolder / "none";
    context->timings.stopCheckMs = 100;
    return context;
  }

  // Each call replaces the fixture's manager and panel with new ones built over a fresh context.
  MenuBarPanel& panelFor(const std::vector<Service>& services) {
    manager = std::make_unique<ServerManager>(contextFor(services));
    panel = std::make_unique<MenuBarPanel>(*manager, updater, windows, [] {}, clock);
    panel->show();
    return *panel;
  }

  // ASSERT_NE in a void helper returns only from the helper, so a null widget fails the test but
  // the caller keeps running.
  static void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
  }

  // Waits until every flag agrees, not just the gateway state: e.g. for running, state must be
  // running, no launch or stop in progress, and canStart false.
  bool waitRunning(ServerRuntime* runtime, bool running) {
    return runUntil([&] {
      return runtime->gatewayState() == (running ? GatewayState::running : GatewayState::notRunning) &&
             !runtime->isLaunching() && !runtime->isStopping() && runtime->canStart() != running;
    });
  }

  TempDir dir;
  std::shared_ptr<MemoryPasteboard> pasteboard;
  kit::ManualNoticeClock clock;
  RecordingWindows windows;
  AppUpdater updater;
  std::unique_ptr<ServerManager> manager;
  std::unique_ptr<MenuBarPanel> panel;
  std::unique_ptr<ManagerApplication> app;
};

// Each row feeds an error, whether the occupant is ours, whether a skill notice shows, and the
// skill text, then checks the notice text, the warning flag and whether an action exists.
TEST(CardRules, NoticeAndDotTables) {
  const std::optional<QString> none;
  struct Row {
    const char* name;
    std::optional<QString> error;
    bool ours;
    bool showsSkill;
    std::optional<QString> skill;
    std::optional<QString> text;
    bool warning;
    bool action;
  };
  const Row rows[] = {
      {"nothing", none, false, false, q(texts::skillCopied), none, false, false},
      {"copy shown on the recorded card", none, false, true, q(texts::skillCopied), q(texts::skillCopied), false, false},
      {"failed copy warns", none, false, true, q(texts::copyFailed), q(texts::copyFailed), true, false},
      {"the error wins over the copy", q(texts::launchFailed), false, true, q(texts::skillCopied), q(texts::launchFailed),
       true, false},
      {"our own occupant offers to end it", q(texts::portOccupied), true, false, none, q(texts::portOccupied), true, true},
      {"a foreign occupant offers nothing", q(texts::portOccupied), false, false, none, q(texts::portOccupied), true, false},
  };
  for (const Row& row : rows) {
    CardNoticeState state = cardNoticeState(row.error, row.ours, row.showsSkill, row.skill);
    EXPECT_EQ(state.text, row.text) << row.name;
    EXPECT_EQ(state.warning, row.warning) << row.name;
    EXPECT_EQ(state.actionTitle.has_value(), row.action) << row.name;
  }
  using kit::StatusDotKind;
  // Dot rules: off when the gateway is not running; on when running with the second argument
  // false, whatever the backend; warn only when it is true and the backend is not connected.
  EXPECT_EQ(cardDotKind(GatewayState::notRunning, false, BackendState::connected), StatusDotKind::off);
  EXPECT_EQ(cardDotKind(GatewayState::running, false, BackendState::notConnected), StatusDotKind::on);
  EXPECT_EQ(cardDotKind(GatewayState::running, true, BackendState::connected), StatusDotKind::on);
  EXPECT_EQ(cardDotKind(GatewayState::running, true, BackendState::notConnected), StatusDotKind::warn);
}

TEST_F(ShellTest, PillItemsFollowTheRuntime) {
  // The second service's fake gateway starts with its control paused, which the later pill check
  // expects.
  panelFor({{"houdini", "exec-tarrow-v1", "houdini-package-v1", {}},
            {"computer-use", "computer-use-v1", std::nullopt, {TARROW_FAKE_GATEWAY, "--service-id", "computer-use",
                                                                "--control", "paused"}},
            {"aftereffects", "exec-tarrow-v1", "aftereffects-scriptui-v1", {}}});
  auto* houdini = manager->server("houdini");
  auto* computer = manager->server("computer-use");
  // A stopped service with a plugin shows two off pills, one for the gateway and one for the
  // plugin.
  EXPECT_EQ(houdini->statusPillItems(), (std::vector<StatusPillItem>{{q("服务端"), q("未运行"), StatusPillKind::off},
                                                                     {q("Houdini插件"), q("未连接"), StatusPillKind::off}}));
  EXPECT_EQ(computer->statusPillItems().size(), 1u);
  EXPECT_EQ(manager->server("aftereffects")->statusPillItems().size(), 1u);
  computer->startGateway(manager.get());
  ASSERT_TRUE(waitRunning(computer, true));
  // Ask again until the gateway answers its health check (it may still be starting).
  bool asking = false;
  ASSERT_TRUE(runUntil([&] {
    if (!asking) {
      asking = true;
      computer->refreshStatus([&] { asking = false; });
    }
    return computer->controlState().has_value();
  })) << "no control state from the gateway";
  // Once running and paused, the second pill shows the control state instead of a plugin.
  EXPECT_EQ(computer->statusPillItems(), (std::vector<StatusPillItem>{{q("服务端"), q("运行中"), StatusPillKind::run},
                                                                      {q("控制"), q("已暂停"), StatusPillKind::skip}}));
  // The card shows the same items.
  EXPECT_EQ(panel->card("computer-use")->pills()->items(), computer->statusPillItems());
}

TEST_F(ShellTest, CardButtonsStartAndStopTheGatewayAndFollowItsState) {
  // The second service has no workspace folder yet, which the end of the test uses.
  panelFor({{"blender", "exec-tarrow-v1", "blender-addon-v1", {}}, {"terminal", "terminal-exec-v1", std::nullopt, {}}});
  MenuBarServiceCard* card = panel->card("blender");
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->isExpanded());
  click(card->expandButton());
  EXPECT_TRUE(card->isExpanded());
  // Expansion is tracked by service id on the panel, not only on the card.
  EXPECT_EQ(panel->expandedServerIDs(), std::set<std::string>{"blender"});
  EXPECT_TRUE(card->startButton()->isEnabled());
  EXPECT_FALSE(card->stopButton()->isEnabled());

  click(card->startButton());
  auto* blender = manager->server("blender");
  ASSERT_TRUE(waitRunning(blender, true)) << blender->errorMessage().value_or("").toStdString();
  EXPECT_FALSE(card->startButton()->isEnabled());
  EXPECT_TRUE(card->stopButton()->isEnabled());
  EXPECT_EQ(card->dot()->kind(), kit::StatusDotKind::warn);  // add-on not connected
  // The summary counts both services and tells whether any gateway runs.
  EXPECT_EQ(panel->summaryText(), q("2 个服务 · 服务端运行中"));

  click(card->stopButton());
  ASSERT_TRUE(waitRunning(blender, false));
  // After a stop the runtime drops its process handle.
  EXPECT_FALSE(blender->process());
  EXPECT_EQ(panel->summaryText(), q("2 个服务 · 服务端未运行"));

  // The terminal service without an allowed folder leads to the control center instead.
  MenuBarServiceCard* terminal = panel->card("terminal");
  panel->setExpanded("terminal", true);
  // Checked against the card itself, since visibility is tested before the panel lays the card
  // out.
  EXPECT_TRUE(terminal->folderButton()->isVisibleTo(terminal));
  EXPECT_FALSE(terminal->startButton()->isVisibleTo(terminal));
  click(terminal->folderButton());
  EXPECT_EQ(manager->selectedServerID(), "terminal");
  // The folder button selects the service and opens the main window through the recording opener.
  EXPECT_EQ(windows.opened, std::vector<QString>{QStringLiteral("main")});
  // Setting workspace paths swaps the buttons back without another click.
  manager->server("terminal")->setWorkspacePaths({dir.path().string()});
  EXPECT_TRUE(terminal->startButton()->isVisibleTo(terminal));
  EXPECT_FALSE(terminal->folderButton()->isVisibleTo(terminal));
}

TEST_F(ShellTest, ALeftoverGatewayOfTheSameServiceIsEndedFromTheNotice) {
  panelFor({{"houdini", "exec-tarrow-v1", "houdini-package-v1", {}}});
  auto* houdini = manager->server("houdini");
  // A gateway started outside the manager already holds the service's port with the same service
  // id.
  auto leftover = ChildProcess::launch({TARROW_FAKE_GATEWAY, "--service-id", "houdini", "--listen-port",
                                        std::to_string(houdini->port())},
                                       false);
  ASSERT_TRUE(runUntil([&] { return listening(houdini->port()); })) << "the leftover gateway does not listen";
  panel->setExpanded("houdini", true);
  MenuBarServiceCard* card = panel->card("houdini");
  click(card->startButton());
  // The manager must both report the port as taken and recognise the occupant as its own program
  // before the notice offers to end it.
  ASSERT_TRUE(runUntil([&] { return houdini->errorMessage() == q(texts::portOccupied) && houdini->occupancyIsOurProgram(); }));
  kit::CardNotice* notice = card->noticeLayer()->notice();
  ASSERT_TRUE(notice->showsAction());
  EXPECT_EQ(notice->content().actionTitle, q("结束占用"));
  click(notice->actionButton());
  // Ending the occupant clears the error, which in turn removes the notice.
  ASSERT_TRUE(runUntil([&] { return !houdini->errorMessage(); })) << "the occupant was not ended";
  EXPECT_FALSE(leftover.process->isRunning());
  EXPECT_FALSE(card->noticeLayer()->isShowingNotice());
}

TEST_F(ShellTest, OverflowMenusPerServiceKindAndFreshRoutes) {
  panelFor({{"houdini", "exec-tarrow-v1", "houdini-package-v1", {}},
            {"aftereffects", "exec-tarrow-v1", "aftereffects-scriptui-v1", {}},
            {"blender", "exec-tarrow-v1", "blender-addon-v1", {}},
            {"plain", "exec-tarrow-v1", std::nullopt, {}}});
  auto titles = [&](const char* id) {
    std::vector<QString> names;
    // No copy callback is passed, since these commands are only listed or run without a card.
    for (auto& command : overflowCommands(*manager, *manager->server(id), windows, {})) names.push_back(command.title);
    return names;
  };
  EXPECT_EQ(titles("houdini"), (std::vector<QString>{q("安装插件"), q("卸载插件"), q("复制Skill提示词"), q("在控制中心查看")}));
  EXPECT_EQ(titles("aftereffects"),
            (std::vector<QString>{q("安装 / 更新面板"), q("卸载面板"), q("复制Skill提示词"), q("在控制中心查看")}));
  EXPECT_EQ(titles("blender"), (std::vector<QString>{q("复制Skill提示词"), q("在控制中心查看")}));
  // Without a setup timeline there is no menu at all.
  EXPECT_EQ(panel->card("plain")->overflowButton(), nullptr);
  EXPECT_NE(panel->card("blender")->overflowButton(), nullptr);

  // Runs every command with a matching title; each call builds a fresh command list.
  auto run = [&](const char* id, const QString& title) {
    for (auto& command : overflowCommands(*manager, *manager->server(id), windows, {})) {
      if (command.title == title) command.run();
    }
  };
  run("houdini", q("安装插件"));
  auto first = manager->pluginSheetRoute();
  // The window opens on the next turn, after the route is published.
  EXPECT_TRUE(windows.opened.empty());
  // After one event-loop turn exactly one window has been opened.
  ASSERT_TRUE(runUntil([&] { return windows.opened.size() == 1; }));
  run("houdini", q("安装插件"));
  ASSERT_TRUE(runUntil([&] { return windows.opened.size() == 2; }));
  ASSERT_TRUE(first && manager->pluginSheetRoute());
  EXPECT_EQ(first->serverId, "houdini");
  EXPECT_EQ(first->kind, PluginSheetKind::install);
  // Two openings of the same sheet publish routes with different open ids.
  EXPECT_NE(first->openID, manager->pluginSheetRoute()->openID);
  EXPECT_EQ(windows.opened.back(), QStringLiteral("plugin-sheet"));
  // The removal command opens the same installer window as installing does.
  run("aftereffects", q("卸载面板"));
  ASSERT_TRUE(runUntil([&] { return windows.opened.size() == 3; }));
  EXPECT_EQ(windows.opened.back(), QStringLiteral("aftereffects-install-sheet"));
  EXPECT_EQ(manager->afterEffectsInstallSheetRoute()->serverId, "aftereffects");
  // The control-center command opens its window at once, so no waiting is needed before the
  // checks.
  run("blender", q("在控制中心查看"));
  EXPECT_EQ(manager->selectedServerID(), "blender");
  EXPECT_EQ(windows.opened.back(), QStringLiteral("main"));
}

TEST_F(ShellTest, TheSkillNoticeMovesWithTheCardThatCopiedAndGoesWithTheMessage) {
  panelFor({{"houdini", "exec-tarrow-v1", "houdini-package-v1", {}}, {"blender", "exec-tarrow-v1", "blender-addon-v1", {}}});
  auto copyFrom = [&](const char* id) {
    MenuBarServiceCard* card = panel->card(id);
    // The callback plays the card's part after a copy, so the panel can place the notice on that
    // card.
    for (auto& command : overflowCommands(*manager, *card->runtime(), windows, [card] { card->handleSkillCopied(); })) {
      if (command.title == q("复制Skill提示词")) command.run();
    }
  };
  copyFrom("houdini");
  EXPECT_EQ(panel->skillNoticeServerID(), "houdini");
  // This card starts collapsed, so the check shows the copy expanded it.
  EXPECT_TRUE(panel->card("houdini")->isExpanded());  // a collapsed card opens to show it
  EXPECT_TRUE(panel->card("houdini")->noticeLayer()->isShowingNotice());
  EXPECT_TRUE(pasteboard->contents.contains(QStringLiteral("houdini")) || !pasteboard->contents.isEmpty());
  // The same message from another card moves the notice there.
  copyFrom("blender");
  EXPECT_EQ(panel->skillNoticeServerID(), "blender");
  EXPECT_FALSE(panel->card("houdini")->noticeLayer()->isShowingNotice());
  EXPECT_TRUE(panel->card("blender")->noticeLayer()->isShowingNotice());
  // A successful copy shows an ok-toned notice, not a warning.
  EXPECT_EQ(panel->card("blender")->noticeLayer()->notice()->content().tone, kit::InlineNoticeTone::ok);
  // Six seconds later the notice dismisses itself: the message goes, and the owner with it.
  clock.advance(std::chrono::seconds(6));
  // Advancing the manual clock drives the notice timer without waiting in real time.
  EXPECT_FALSE(manager->skillCopyMessage());
  EXPECT_FALSE(panel->skillNoticeServerID());
  EXPECT_FALSE(panel->card("blender")->noticeLayer()->isShowingNotice());
}

TEST_F(ShellTest, ExpansionSurvivesARebuiltServiceListWithTheSameIds) {
  panelFor({{"houdini", "exec-tarrow-v1", "houdini-package-v1", {}}, {"blender", "exec-tarrow-v1", "blender-addon-v1", {}}});
  // Only the second card is expanded, so the check can tell that state was kept per id.
  panel->setExpanded("blender", true);
  MenuBarServiceCard* before = panel->card("blender");
  manager->reloadCatalog();  // new runtimes, same ids
  // Waits until the panel shows a card for the new runtime, since pointers change while ids stay
  // the same.
  ASSERT_TRUE(runUntil([&] { return panel->card("blender") != nullptr && panel->card("blender")->runtime() == manager->server("blender"); }));
  EXPECT_TRUE(panel->card("blender")->isExpanded());
  EXPECT_FALSE(panel->card("houdini")->isExpanded());
  (void)before;
}

TEST_F(ShellTest, TheListShowsTheConfigurationMessageOrThatNothingIsManaged) {
  auto context = contextFor({});
  // A servers value that is not an array gives the manager a configuration message instead of a
  // service list.
  testing::writeFile(dir / "tarrows" / "catalog.json", "{\"servers\": 3}");
  manager = std::make_unique<ServerManager>(context);
  panel = std::make_unique<MenuBarPanel>(*manager, updater, windows, [] {}, clock);
  ASSERT_TRUE(manager->configurationMessage());
  EXPECT_EQ(panel->listMessage(), *manager->configurationMessage());
  // With neither services nor an error: the single line.
  testing::writeFile(dir / "tarrows" / "catalog.json", "{\"servers\": []}");
  manager->reloadCatalog();
  // With an empty list the panel shows the configuration message if one is still set, otherwise
  // the no-service line.
  EXPECT_EQ(panel->listMessage(), manager->configurationMessage().value_or(q(texts::noManagedService)));
  EXPECT_EQ(panel->summaryText(), q("0 个服务 · 服务端未运行"));
  // The updater in this fixture cannot check, so the update row is disabled while quit stays
  // available.
  EXPECT_FALSE(panel->checkUpdatesRow()->isEnabled());
  EXPECT_TRUE(panel->quitRow()->isEnabled());
}

// Meshwarden from the bundle, started and stopped through the card, answering /health
// in between, and ended by the footer's quit.
TEST_F(ShellTest, ARealGatewayRunsFromThePanelAndEndsWithTheManager) {
  const char* bundle = std::getenv("TARROW_BUNDLE_MACOS");
  fs::path meshwarden = bundle != nullptr ? fs::path(bundle) / "Meshwarden" : fs::path();
  // The test is skipped unless the bundle variable names a folder holding the gateway binary.
  if (meshwarden.empty() || !fs::exists(meshwarden)) GTEST_SKIP() << "Meshwarden is not built in this tree";
  ::setenv("HOME", (dir / "home").c_str(), 1);  // the gateway inherits a temporary home
  // A window host is used so the panel needs no system menu bar.
  app = std::make_unique<ManagerApplication>(
      contextFor({{"blender", "exec-tarrow-v1", "blender-addon-v1", {meshwarden.string()}}}),
      ManagerApplication::PanelHost::window, clock);
  MenuBarServiceCard* card = app->panel().card("blender");
  ServerRuntime* blender = app->manager().server("blender");
  click(card->expandButton());
  click(card->startButton());
  ASSERT_TRUE(waitRunning(blender, true)) << blender->errorMessage().value_or("").toStdString();

  QNetworkAccessManager network;
  std::optional<QByteArray> health;
  QUrl url(QStringLiteral("http://127.0.0.1:%1/health").arg(blender->port()));
  // Polls /health until a request succeeds, since the port may be open before the server answers.
  ASSERT_TRUE(runUntil([&] {
    QNetworkReply* reply = network.get(QNetworkRequest(url));
    // Each request gets its own bounded wait; a failed reply is dropped and the outer loop asks
    // again.
    runUntil([&] { return reply->isFinished(); }, 2000);
    if (reply->error() == QNetworkReply::NoError) health = reply->readAll();
    reply->deleteLater();
    return health.has_value();
  })) << "no answer from " << url.toString().toStdString();
  // The health answer must name the service the card started.
  EXPECT_EQ(nlohmann::json::parse(health->toStdString()).value("serviceId", ""), "blender");

  // The handle is kept because the runtime drops its own after a stop, and the check below needs
  // it.
  auto child = blender->process();
  click(card->stopButton());
  ASSERT_TRUE(waitRunning(blender, false));
  EXPECT_FALSE(child->isRunning());
  click(card->startButton());
  ASSERT_TRUE(waitRunning(blender, true));
  child = blender->process();
  // The gateway started again is the one the footer's quit must end.
  click(app->panel().quitRow());
  ASSERT_TRUE(app->hasRunQuitSequence());
  EXPECT_FALSE(child->isRunning()) << "a gateway outlived the manager";
}

// Every launch greets with the welcome window; its Houdini place opens the control
// center with the Houdini service selected.
TEST_F(ShellTest, WelcomeAtLaunchLeadsIntoTheControlCenter) {
  app = std::make_unique<ManagerApplication>(contextFor({{"blender", "exec-tarrow-v1", "blender-addon-v1", {}},
                                                         {"houdini", "exec-tarrow-v1", "houdini-package-v1", {}}}),
                                             ManagerApplication::PanelHost::window, clock);
  // Collects every window request with its outcome, in order.
  std::vector<std::pair<QString, bool>> requests;
  QObject::connect(&app->scenes(), &SceneRegistry::windowRequested,
                   [&](const QString& id, bool opened) { requests.emplace_back(id, opened); });
  windows::WelcomeView* welcome = nullptr;
  // Looks through visible top-level windows for one holding the welcome view, since it may appear
  // after construction.
  ASSERT_TRUE(runUntil([&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      if (auto* view = window->findChild<windows::WelcomeView*>()) welcome = view;
    }
    return welcome != nullptr;
  })) << "no welcome window after launch";
  click(welcome->placeRow(windows::WelcomePlace::houdiniShelf));
  ASSERT_TRUE(runUntil([&] { return !requests.empty(); })) << "the place opened nothing";
  // The first request must be the main window, actually shown.
  EXPECT_EQ(requests.front(), (std::pair<QString, bool>{QStringLiteral("main"), true}));
  EXPECT_EQ(app->manager().selectedServerID(), std::optional<std::string>("houdini"));
}

// The After Effects installer opens as its own window, showing the pane of the
// service its route names.
TEST_F(ShellTest, AfterEffectsInstallerOpensByItsIdentifier) {
  app = std::make_unique<ManagerApplication>(
      contextFor({{"aftereffects", "exec-tarrow-v1", "aftereffects-scriptui-v1", {}}}),
      ManagerApplication::PanelHost::window, clock);
  std::vector<std::pair<QString, bool>> requests;
  QObject::connect(&app->scenes(), &SceneRegistry::windowRequested,
                   [&](const QString& id, bool opened) { requests.emplace_back(id, opened); });
  // The route is published before the window opens, in the same order the overflow command uses.
  app->manager().setAfterEffectsInstallSheetRoute(AfterEffectsInstallSheetRoute{"aftereffects", QUuid::createUuid()});
  app->scenes().openWindow(QString::fromLatin1(window_ids::afterEffectsInstallSheet));
  // openWindow runs synchronously, so exactly one request is seen right away.
  ASSERT_EQ(requests, (std::vector<std::pair<QString, bool>>{{QStringLiteral("aftereffects-install-sheet"), true}}));
  installpanes::AfterEffectsInstallSheetView* sheet = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // The installer view is itself the top-level window, so it is cast directly rather than
    // searched for as a child.
    if (auto* view = qobject_cast<installpanes::AfterEffectsInstallSheetView*>(window); view && view->isVisible()) {
      sheet = view;
    }
  }
  ASSERT_NE(sheet, nullptr) << "no installer window";
  EXPECT_EQ(sheet->windowTitle(), QStringLiteral("安装 After Effects 面板"));
  ASSERT_NE(sheet->pane(), nullptr);
  EXPECT_EQ(sheet->pane()->installer(), app->manager().server("aftereffects")->afterEffectsInstaller());
}

// The quit paths: the footer's row, SIGTERM and SIGINT each end every gateway.
class QuitTest : public ShellTest, public ::testing::WithParamInterface<int> {};

// The parameter picks the quit path: 0 clicks the footer row, any other value is a signal raised
// in this process.
TEST_P(QuitTest, EveryWayOfQuittingEndsEveryGateway) {
  app = std::make_unique<ManagerApplication>(contextFor({{"houdini", "exec-tarrow-v1", "houdini-package-v1", {}},
                                                         {"blender", "exec-tarrow-v1", "blender-addon-v1", {}}}),
                                             ManagerApplication::PanelHost::window, clock);
  // The test relies on QuitSignals turning the raised signal into quitRequested, which is
  // connected to the application's quit.
  QuitSignals quitSignals;
  QObject::connect(&quitSignals, &QuitSignals::quitRequested, app.get(), &ManagerApplication::quit);
  // Process handles are kept so each child can still be checked after its runtime is torn down.
  std::vector<std::shared_ptr<ChildProcess>> children;
  for (ServerRuntime* runtime : app->manager().servers()) {
    runtime->startGateway(&app->manager());
    ASSERT_TRUE(waitRunning(runtime, true));
    children.push_back(runtime->process());
  }
  int how = GetParam();
  if (how == 0) {
    click(app->panel().quitRow());
  } else {
    ::raise(how);
  }
  ASSERT_TRUE(runUntil([&] { return app->hasRunQuitSequence(); })) << "the quit sequence did not run";
  for (const auto& child : children) EXPECT_FALSE(child->isRunning());
}

// Instantiated once per path: footer, SIGTERM and SIGINT.
INSTANTIATE_TEST_SUITE_P(FooterSigtermSigint, QuitTest, ::testing::Values(0, SIGTERM, SIGINT));

TEST_F(ShellTest, OneServiceListAndOneUpdaterPerProcess) {
  auto context = contextFor({{"houdini", "exec-tarrow-v1", "houdini-package-v1", {}}});
  AppDelegate::shared().ensureObjects(context);
  ServerManager* first = AppDelegate::shared().manager();
  AppUpdater* updaterObject = AppDelegate::shared().updater();
  // A second call with the same context keeps the first manager and updater instead of replacing
  // them.
  AppDelegate::shared().ensureObjects(context);
  EXPECT_EQ(AppDelegate::shared().manager(), first);
  EXPECT_EQ(AppDelegate::shared().updater(), updaterObject);
  EXPECT_FALSE(updaterObject->canCheckForUpdates());
  // A window that is not built yet opens nothing.
  SceneRegistry scenes;
  std::vector<std::pair<QString, bool>> requests;
  QObject::connect(&scenes, &SceneRegistry::windowRequested,
                   [&](const QString& id, bool opened) { requests.emplace_back(id, opened); });
  // A registry with no factories reports the main window as not opened.
  scenes.openWindow(QStringLiteral("main"));
  EXPECT_EQ(requests, (std::vector<std::pair<QString, bool>>{{QStringLiteral("main"), false}}));
}

TEST_F(ShellTest, ASecondInstanceHandsOverToTheFirst) {
  // The run folder exists with owner-only permissions before either instance uses it.
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  SingleInstance first(QString::fromStdString((dir / "run").string()));
  // This process takes the lock and listens, so it answers the second launch.
  ASSERT_EQ(first.claim(), SingleInstance::Outcome::first);
  int shows = 0;
  QObject::connect(&first, &SingleInstance::showRequested, [&] { ++shows; });
  // The second runs in its own process, as a second launch would.
  QProcess second;
  second.setProgram(QString::fromStdString(TARROW_MANAGER_EXECUTABLE));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Points the second process's XDG_RUNTIME_DIR at the folder the first instance claimed.
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString((dir / "run").string()));
  // The offscreen platform lets the second process run without a display.
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("HOME"), QString::fromStdString(dir.path().string()));
  environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  second.setProcessEnvironment(environment);
  second.start();
  // The second launch is expected to end on its own after handing over.
  ASSERT_TRUE(runUntil([&] { return second.state() == QProcess::NotRunning; })) << "the second instance did not end";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  // Exactly one show request reached the first instance.
  EXPECT_EQ(shows, 1);
}

}  // namespace
}  // namespace tarrow::manager::shell
