// The setup page against real runtimes: which step it opens as the service changes,
// the After Effects notice, the status panel's two forms, the privilege poll, the
// port setting and the controls inside the steps.
#include "SetupFixture.h"
#include "tarrow/manager/TerminalServiceConfiguration.h"
#include "tarrow/manager/installers/AfterEffectsInstallController.h"
#include "tarrow/manager/installers/PluginActionController.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/windows/ControlCenter.h"
#include "tarrow/manager/windows/GatewayPortSetting.h"

#include <QLabel>
#include <QLineEdit>

namespace tarrow::manager::setup {
namespace {

using namespace std::chrono_literals;
using Step = ServiceSetupStepID;
using testing::fakeEntry;
using testing::freePort;

// Builds one listing per status. The version is "202" followed by the index, so three statuses
// give "2020", "2021" and "2022", all under the same panel folder.
std::vector<AfterEffectsVersionListing> panels(const std::vector<AfterEffectsInstallStatus>& statuses) {
  std::vector<AfterEffectsVersionListing> listings;
  for (size_t i = 0; i < statuses.size(); ++i) {
    listings.push_back({"202" + std::to_string(i), "/Applications/ScriptUI Panels", statuses[i]});
  }
  return listings;
}

// Whether a note with exactly this text is shown among the step's controls.
bool showsNote(ServiceSetupView* page, Step step, const char* text) {
  // Only visible labels whose text matches exactly count, and a collapsed step has no content, so
  // the answer is then false.
  ServiceTimelineStep* view = page->timelineStep(step);
  if (view == nullptr || view->content() == nullptr) return false;
  for (auto* label : view->content()->findChildren<kit::TextLabel*>()) {
    if (label->text() == q(text) && !label->isHidden()) return true;
  }
  return false;
}

TEST_F(SetupTest, OpensTheCurrentStepAndAnErrorOpensTheGatewayStep) {
  load({fakeEntry("terminal", "terminal-exec-v1", freePort())});
  ServerRuntime* terminal = manager->server("terminal");
  ServiceSetupView* view = page("terminal");
  EXPECT_EQ(view->expandedStep(), Step::workspace);
  EXPECT_TRUE(view->readyNotice()->isHidden());
  // Toggling the step that is already open collapses it, which leaves no step open.
  view->toggleSetupStep(Step::workspace);
  EXPECT_EQ(view->expandedStep(), std::nullopt);
  // The prompt step is opened first, so the later jump to the gateway step can only come from the
  // refused start.
  view->expandSetupStep(Step::promptCopied);
  // The start refuses (no folder): the step with the runtime card opens.
  ASSERT_TRUE(start(terminal));
  // start() still returns true here, because the operation completed, only with the no-folders
  // error.
  EXPECT_EQ(terminal->errorMessage(), q(terminal_texts::noFolders));
  EXPECT_EQ(view->expandedStep(), Step::gatewayRunning);
  ASSERT_NE(view->timelineStep(Step::gatewayRunning)->content(), nullptr);

  // A page made with an initial step opens that one instead.
  EXPECT_EQ(page("terminal", true, true, Step::promptCopied)->expandedStep(), Step::promptCopied);
}

TEST_F(SetupTest, APluginConnectionCountsAsTheUsersConfirmation) {
  // The fake gateway reports its backend as connected, standing in for a Houdini session that has
  // started the plugin.
  load({fakeEntry("houdini", "exec-tarrow-v1", freePort(), {"--backend", "connected"}, "houdini-package-v1")});
  ServerRuntime* houdini = manager->server("houdini");
  ServiceSetupView* view = page("houdini");
  EXPECT_EQ(view->expandedStep(), Step::pluginInstalled);
  EXPECT_FALSE(houdini->hostSetupConfirmed());
  ASSERT_TRUE(start(houdini));
  ASSERT_TRUE(waitFor([&] { return houdini->backendState() == BackendState::connected; }));
  // Nothing called setHostSetupConfirmed, so the connection alone marked the host step done. That
  // gives three status rows, and the third one shows the plugin connection as good.
  EXPECT_TRUE(houdini->hostSetupConfirmed());
  EXPECT_EQ(view->steps().state(Step::hostSetup), ServiceTimelineStepState::complete);
  EXPECT_EQ(view->statusTitle(), q("服务已就绪"));
  ASSERT_EQ(view->statusRows().size(), 3u);
  EXPECT_EQ(view->statusRows()[2].value, q("已连接"));
  EXPECT_TRUE(view->statusRows()[2].good);
}

TEST_F(SetupTest, AnInstallerWarningKeepsThePluginStepOpen) {
  load({fakeEntry("houdini", "exec-tarrow-v1", freePort(), {}, "houdini-package-v1")});
  ServerRuntime* houdini = manager->server("houdini");
  ServiceSetupView* view = page("houdini", false);
  // The prompt step is opened first, so the return to the plugin step shows that the warning
  // pulled the page back.
  view->expandSetupStep(Step::promptCopied);
  EXPECT_FALSE(installerWarning(*houdini));
  // No services root to install from: a warning.
  ASSERT_TRUE(testing::runOperation(
      [&](auto done) { houdini->pluginActions()->install(std::nullopt, std::string("houdini"), done); }));
  EXPECT_EQ(installerWarning(*houdini), q("没有可用的 tarrows 根。"));
  EXPECT_EQ(view->expandedStep(), Step::pluginInstalled);
  houdini->pluginActions()->dismissResult();
  EXPECT_FALSE(installerWarning(*houdini));
}

TEST_F(SetupTest, RemovingTheLastCopyStartsTheHostAndPromptStepsOver) {
  load({fakeEntry("aftereffects", "exec-tarrow-v1", freePort(), {}, "aftereffects-scriptui-v1")});
  ServerRuntime* ae = manager->server("aftereffects");
  AfterEffectsInstallController* installer = ae->afterEffectsInstaller();
  // Not shown: no scan of this machine's folders races with the listings set here.
  ServiceSetupView* view = page("aftereffects", false);
  // Two panel copies that are ours produce the "two versions" summary.
  installer->setListings(panels({AfterEffectsInstallStatus::ours, AfterEffectsInstallStatus::ours}));
  EXPECT_EQ(view->steps().summary(Step::pluginInstalled), q("已安装到 2 个版本 · 展开管理"));
  ae->setHostSetupConfirmed(true);
  ae->setSkillPromptCopied(true);
  // As long as one copy is left, the host confirmation and the copied prompt stand. Only the move
  // to no copies at all, two steps later, clears both.
  installer->setListings(panels({AfterEffectsInstallStatus::ours, AfterEffectsInstallStatus::empty}));
  EXPECT_TRUE(ae->hostSetupConfirmed());
  EXPECT_TRUE(ae->skillPromptCopied());
  installer->setListings(panels({AfterEffectsInstallStatus::empty}));
  EXPECT_FALSE(ae->hostSetupConfirmed());
  EXPECT_FALSE(ae->skillPromptCopied());
}

TEST_F(SetupTest, TheAfterEffectsNoticeOffersTheResetOnTrouble) {
  // Both fakes report a health message mentioning AE. Blender's message is there to show that the
  // After Effects notice belongs to the After Effects page alone.
  load({fakeEntry("aftereffects", "exec-tarrow-v1", freePort(), {"--message", "AE 已卡死，请保存"},
                  "aftereffects-scriptui-v1"),
        fakeEntry("blender", "exec-tarrow-v1", freePort(), {"--message", "AE 已卡死"}, "blender-addon-v1")});
  ServerRuntime* ae = manager->server("aftereffects");
  ServerRuntime* blender = manager->server("blender");
  ServiceSetupView* aePage = page("aftereffects", false);
  ServiceSetupView* blenderPage = page("blender", false);
  EXPECT_TRUE(aePage->afterEffectsNotice()->isHidden());

  ASSERT_TRUE(start(ae));
  ASSERT_TRUE(refresh(ae));
  ASSERT_EQ(ae->healthMessage(), q("AE 已卡死，请保存"));
  EXPECT_FALSE(aePage->afterEffectsNotice()->isHidden());
  EXPECT_FALSE(aePage->resetButton()->isHidden());
  EXPECT_TRUE(aePage->resetButton()->isEnabled());
  // The manager's own notice keeps the button offered.
  aePage->resetButton()->click();
  EXPECT_EQ(ae->healthMessage(), q("已请求复位。请保存并退出 AE，网关会在收口后恢复。"));
  EXPECT_FALSE(aePage->resetButton()->isHidden());

  testing::killRunningGateways(*manager);
  ASSERT_TRUE(refresh(ae));
  // With the gateway gone, a reset request gives the "start first" message. The notice stays
  // shown, but the reset button is hidden.
  ae->requestAfterEffectsReset();
  EXPECT_EQ(ae->healthMessage(), q("请先启动 After Effects 服务端。"));
  EXPECT_FALSE(aePage->afterEffectsNotice()->isHidden());
  EXPECT_TRUE(aePage->resetButton()->isHidden());

  ASSERT_TRUE(start(blender));
  ASSERT_TRUE(refresh(blender));
  ASSERT_TRUE(blender->healthMessage());
  EXPECT_TRUE(blenderPage->afterEffectsNotice()->isHidden());
}

TEST_F(SetupTest, TheSidebarFollowsThePaneWidthAndThePageKeepsItsState) {
  load({fakeEntry("terminal", "terminal-exec-v1", freePort())});
  manager->setSelectedServerID("terminal");
  windows::ControlCenterView window(manager.get(), serviceDetailFactory(environment()));
  // The window width is chosen so the detail pane comes out 809 pixels wide, one below the width
  // where the page switches to a sidebar; waitFor confirms the pane really reached that width.
  window.resize(195 + 809, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* detail = qobject_cast<ServiceSetupView*>(window.detailPane()->guidedDetail());
  ASSERT_NE(detail, nullptr);
  ASSERT_TRUE(waitFor([&] { return window.detailPane()->width() == 809; }));
  EXPECT_FALSE(detail->showsSidebar());
  EXPECT_FALSE(detail->inlineStatusPanel()->isHidden());
  EXPECT_TRUE(detail->statusSidebar()->isHidden());
  // A step is opened here so the resize below can show that the same page kept its open step.
  detail->expandSetupStep(Step::promptCopied);

  window.resize(195 + 810, 700);
  ASSERT_TRUE(waitFor([&] { return window.detailPane()->width() == 810; }));
  EXPECT_EQ(window.detailPane()->guidedDetail(), detail);
  EXPECT_TRUE(detail->showsSidebar());
  EXPECT_TRUE(detail->inlineStatusPanel()->isHidden());
  EXPECT_FALSE(detail->statusSidebar()->isHidden());
  EXPECT_EQ(detail->expandedStep(), Step::promptCopied);
  // The terminal page has two status rows, and the first one, for folders, reads as still to
  // choose.
  ASSERT_EQ(detail->statusRows().size(), 2u);
  EXPECT_EQ(detail->statusRows()[0].value, q("待选择"));
}

TEST_F(SetupTest, ThePrivilegePollRunsEveryTwoSecondsAndAsksTheHealthWhileRunning) {
  fs::path healthLog = dir / "health.log";
  // The fake holds the computer-use control active and appends to healthLog for each health
  // request it gets.
  load({fakeEntry("computer-use", "computer-use-v1", freePort(),
                  {"--control", "active", "--hold-health", healthLog.string()})});
  ServerRuntime* computerUse = manager->server("computer-use");
  ServiceSetupView* view = page("computer-use");
  // A shown page has already polled privileges once, so later counts are measured from this value.
  const int afterFirstPass = privilegeChecks;
  EXPECT_FALSE(view->permissionsGranted());
  EXPECT_EQ(view->steps().currentStep(), Step::permissions);

  accessibility = true;
  screenRecording = true;
  // One millisecond short of the interval, no poll runs; the final millisecond triggers exactly
  // one, which then sees both privileges granted.
  clock.advance(ServiceSetupView::privilegePollInterval - 1ms);
  EXPECT_EQ(privilegeChecks, afterFirstPass);
  clock.advance(1ms);
  EXPECT_EQ(privilegeChecks, afterFirstPass + 1);
  EXPECT_TRUE(view->permissionsGranted());
  EXPECT_EQ(view->steps().summary(Step::permissions), q("辅助功能、屏幕录制均已允许"));
  EXPECT_EQ(view->statusRows()[0].value, q("已允许"));

  auto healthRequests = [&] {
    std::string log = fs::exists(healthLog) ? testing::readFile(healthLog) : std::string();
    size_t count = 0;
    // Each occurrence of "health" in the log counts once; searching again from at + 1 moves past
    // every match already found.
    for (size_t at = log.find("health"); at != std::string::npos; at = log.find("health", at + 1)) ++count;
    return count;
  };
  ASSERT_TRUE(start(computerUse));
  ASSERT_EQ(computerUse->gatewayState(), GatewayState::running);
  // The poll starts over with the running gateway and asks its health at once.
  ASSERT_TRUE(waitFor([&] { return healthRequests() >= 1; })) << "the first pass asked no health";
  size_t seen = healthRequests();
  // Advancing the hand-driven clock by one interval causes a further health request from the
  // running gateway.
  clock.advance(ServiceSetupView::privilegePollInterval);
  ASSERT_TRUE(waitFor([&] { return healthRequests() > seen; })) << "the next pass asked no health";
}

TEST_F(SetupTest, ThePortSettingAppliesAndShowsItsRefusal) {
  load({fakeEntry("houdini", "exec-tarrow-v1", 18765, {}, "houdini-package-v1")});
  ServerRuntime* houdini = manager->server("houdini");
  ServiceSetupView* view = page("houdini");
  EXPECT_EQ(view->settingsSubtitle(), q("端口 · 插件管理"));
  EXPECT_TRUE(view->settingsContent()->isHidden());
  QTest::mouseClick(view->settingsToggle(), Qt::LeftButton);
  EXPECT_TRUE(view->settingsExpanded());
  ASSERT_FALSE(view->settingsContent()->isHidden());
  houdini->setHostSetupConfirmed(true);
  houdini->setSkillPromptCopied(true);

  QLineEdit* field = view->portSetting()->field();
  // Clears the field with select-all and Backspace, types the text, then presses Return so the
  // value is applied.
  auto type = [&](const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  };
  // Surrounding spaces are accepted and trimmed, giving port 18770. A port change resets the host
  // confirmation and the copied prompt, since both depend on the old port.
  type(q(" 18770 "));
  EXPECT_EQ(houdini->port(), 18770);
  EXPECT_EQ(view->portText(), q("18770"));
  EXPECT_FALSE(houdini->hostSetupConfirmed());
  EXPECT_FALSE(houdini->skillPromptCopied());

  // A refused value leaves the port at 18770 but keeps the typed text in the field. The notice
  // gives the 1–65535 range and hides the setting until it is dismissed, which also clears the
  // manager's validation message.
  type(q("80a"));
  EXPECT_EQ(houdini->port(), 18770);
  EXPECT_EQ(view->portText(), q("80a"));
  ASSERT_TRUE(view->portNotice()->isShowingNotice());
  EXPECT_EQ(view->portNotice()->notice()->content().text, q("请输入 1–65535 的端口"));
  EXPECT_TRUE(view->portSetting()->isHidden());
  view->portNotice()->notice()->content().onDismiss();
  EXPECT_FALSE(houdini->portValidationMessage());
  EXPECT_FALSE(view->portSetting()->isHidden());
}

TEST_F(SetupTest, TheHoudiniHostStepGivesTheSnippetForAnotherPort) {
  const struct {
    int port;
    const char* note;
    const char* snippet;
  } cases[] = {
      {18765, "qel-agent Shelf 默认连接 Gateway Port 18765。", nullptr},
      {18770, "当前 Gateway Port 为 18770。先点击 Shelf 中的 Stop，再在 Houdini 的 Python Shell 中运行：",
       "import qel_tarrow_plugin_houdini as agent\nagent.start(gateway_port=18770)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    // The pages are cleared before the manager is reset, so no page outlives the manager it reads.
    // The fixture then loads again with this case's port.
    pages.clear();
    manager.reset();
    load({fakeEntry("houdini", "exec-tarrow-v1", c.port, {}, "houdini-package-v1")});
    ServiceSetupView* view = page("houdini", false, true, Step::hostSetup);
    view->expandSetupStep(Step::hostSetup);
    EXPECT_TRUE(showsNote(view, Step::hostSetup, c.note));
    auto* snippet = inStep<QLabel>(view, Step::hostSetup, "houdiniSnippet");
    ASSERT_NE(snippet, nullptr);
    // The snippet is shown only for a port other than 18765, and it carries that port in its start
    // call.
    EXPECT_EQ(!snippet->isHidden(), c.snippet != nullptr);
    if (c.snippet) {
      EXPECT_EQ(snippet->text(), q(c.snippet));
    }
    // Nothing installed yet: the confirmation waits for an install.
    auto* confirm = inStep<QAbstractButton>(view, Step::hostSetup, "hostConfirm");
    ASSERT_NE(confirm, nullptr);
    // With no plugin installed, the confirm button is disabled whatever the port.
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_TRUE(showsNote(view, Step::hostSetup, "请先完成插件安装。"));
  }
}

TEST_F(SetupTest, TheAfterEffectsHostStepChecksTheConnection) {
  load({fakeEntry("aftereffects", "exec-tarrow-v1", freePort(), {}, "aftereffects-scriptui-v1")});
  ServerRuntime* ae = manager->server("aftereffects");
  ServiceSetupView* view = page("aftereffects", false);
  // A single copy that is ours counts as installed, so the only thing holding the confirm button
  // back is the stopped gateway. That is why the install note is absent.
  ae->afterEffectsInstaller()->setListings(panels({AfterEffectsInstallStatus::ours}));
  view->expandSetupStep(Step::hostSetup);
  auto* confirm = inStep<QAbstractButton>(view, Step::hostSetup, "hostConfirm");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->accessibleName(), q("我已完成，检查连接"));
  EXPECT_FALSE(confirm->isEnabled());
  EXPECT_TRUE(showsNote(view, Step::hostSetup, "请先启动服务端，再在 AE 的 qel-agent 面板中点击 Start。"));
  EXPECT_FALSE(showsNote(view, Step::hostSetup, "请先完成插件安装。"));

  ASSERT_TRUE(start(ae));
  // The start moved the current step on; the host step is opened again by hand.
  view->expandSetupStep(Step::hostSetup);
  confirm = inStep<QAbstractButton>(view, Step::hostSetup, "hostConfirm");
  ASSERT_NE(confirm, nullptr);
  // Once the gateway runs, the confirm button is enabled and the note turns to waiting for the
  // panel to connect.
  EXPECT_TRUE(confirm->isEnabled());
  EXPECT_TRUE(showsNote(view, Step::hostSetup, "等待插件连接。完成操作后点击上方按钮检查连接状态。"));
}

TEST_F(SetupTest, RestartAfterTheUserAbortedTheControl) {
  // The fake reports its control as aborted straight away, as if the user had stopped it.
  load({fakeEntry("computer-use", "computer-use-v1", freePort(), {"--control", "aborted"})});
  ServerRuntime* computerUse = manager->server("computer-use");
  ServiceSetupView* view = page("computer-use", false);
  ASSERT_TRUE(start(computerUse));
  ASSERT_TRUE(waitFor([&] { return computerUse->controlState() == ComputerUseControlState::aborted; }));
  EXPECT_EQ(view->steps().summary(Step::gatewayRunning), q("控制已中止 · 请手动重新启动"));
  view->expandSetupStep(Step::gatewayRunning);
  auto* restart = inStep<QAbstractButton>(view, Step::gatewayRunning, "restart");
  ASSERT_NE(restart, nullptr);
  ASSERT_FALSE(restart->isHidden());
  EXPECT_TRUE(showsNote(view, Step::gatewayRunning, "你已中止 Tarrow 的控制。需要继续时，点击“重新启动”。"));
  // The first process id is kept, so the wait below can tell that a new gateway process replaced
  // the old one and reached running with its launch finished.
  const pid_t first = computerUse->process()->pid();
  restart->click();
  ASSERT_TRUE(waitFor([&] {
    return computerUse->process() && computerUse->process()->pid() != first &&
           computerUse->gatewayState() == GatewayState::running && !computerUse->isLaunching();
  })) << "the gateway was not started again";
}

}  // namespace
}  // namespace tarrow::manager::setup
