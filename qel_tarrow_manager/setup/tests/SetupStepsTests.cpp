// The setup's progress per kind of service and state: plan, current step, counts,
// titles and summaries, the introduction and readiness.
#include "tarrow/manager/setup/ServiceSetupSteps.h"

#include <gtest/gtest.h>

namespace tarrow::manager::setup {
namespace {

using Step = ServiceSetupStepID;
using State = ServiceTimelineStepState;

// Turns a UTF-8 literal into a QString so expected Chinese texts match exactly.
QString q(const char* text) { return QString::fromUtf8(text); }

// Only the four ids named here get a plugin or their own API. Any other id, "terminal" included,
// becomes the terminal-exec service with no plugin. "computer-use" swaps the exec API for the
// computer-use one and has no plugin either.
ServerDefinition service(const std::string& id) {
  ServerDefinition definition;
  definition.id = id;
  definition.api = api_ids::exec;
  if (id == "houdini") {
    definition.displayName = "Houdini";
    definition.plugin = PluginDefinition{plugin_kinds::houdini, "houdini"};
  } else if (id == "blender") {
    definition.displayName = "Blender";
    definition.plugin = PluginDefinition{plugin_kinds::blender, "blender"};
  } else if (id == "aftereffects") {
    definition.displayName = "After Effects";
    definition.plugin = PluginDefinition{plugin_kinds::afterEffects, "aftereffects"};
  } else if (id == "computer-use") {
    definition.displayName = "Computer Use";
    definition.api = api_ids::computerUse;
  } else {
    definition.displayName = "沙箱命令行";
    definition.api = api_ids::terminalExec;
  }
  return definition;
}

// gateway maps to running or notRunning and backend maps to connected or notConnected. An empty
// control leaves the control state unset.
struct Running {
  bool gateway = false;
  bool backend = false;
  std::optional<ComputerUseControlState> control;
};

// The defaults describe a fresh service: nothing installed, nothing running, nothing confirmed or
// copied, no privileges and no folders.
ServiceSetupFacts facts(const std::string& id, int installed = 0, Running running = {}, bool confirmed = false,
                        bool copied = false, bool permissions = false, std::vector<std::string> folders = {}) {
  ServiceSetupFacts facts;
  facts.definition = service(id);
  facts.installedPluginCount = installed;
  facts.hostSetupConfirmed = confirmed;
  facts.gatewayState = running.gateway ? GatewayState::running : GatewayState::notRunning;
  facts.backendState = running.backend ? BackendState::connected : BackendState::notConnected;
  facts.controlState = running.control;
  facts.permissionsGranted = permissions;
  facts.workspacePaths = std::move(folders);
  facts.skillPromptCopied = copied;
  return facts;
}

TEST(SetupSteps, ProgressAndSummariesPerServiceAndState) {
  using Control = ComputerUseControlState;
  // current is nullopt once every step is complete, and summarised picks which step's summary is
  // checked. Some traced rows: Blender with one install and confirmation completes 2 of 4, so the
  // gateway step is current. Houdini with a connected backend but no confirmation completes 3 of 4
  // and is ready, because the connection stands in for the host step. For After Effects,
  // confirmation plays no part: running and copied complete 3 of 4, yet the host step stays
  // current until the panel connects. Computer Use plans 3 steps, and a paused control still
  // counts as ready.
  const struct Case {
    const char* name;
    ServiceSetupFacts facts;
    std::optional<Step> current;
    int completed;
    int total;
    Step summarised;
    const char* summary;
    bool ready;
  } cases[] = {
      {"blender fresh", facts("blender"), Step::pluginInstalled, 0, 4, Step::pluginInstalled, "选择软件版本，完成一次安装",
       false},
      {"blender installed and confirmed", facts("blender", 1, {}, true), Step::gatewayRunning, 2, 4, Step::hostSetup,
       "已确认在软件中启用 qel-agent", false},
      {"blender running, add-on not connected", facts("blender", 1, {true, false, {}}, true), Step::gatewayRunning, 2, 4,
       Step::gatewayRunning, "服务端运行中 · 等待插件连接", false},
      {"blender in two versions", facts("blender", 2), Step::hostSetup, 1, 4, Step::pluginInstalled,
       "已安装到 2 个版本 · 展开管理", false},
      {"houdini connected without confirming", facts("houdini", 1, {true, true, {}}), Step::promptCopied, 3, 4,
       Step::gatewayRunning, "服务端运行中 · 插件已连接", true},
      {"houdini host step pending", facts("houdini", 1), Step::hostSetup, 1, 4, Step::hostSetup,
       "在软件中完成操作，再回到这里", false},
      {"after effects running, panel not connected", facts("aftereffects", 1, {true, false, {}}, false, true),
       Step::hostSetup, 3, 4, Step::gatewayRunning, "服务端运行中", false},
      {"after effects confirmation plays no part", facts("aftereffects", 1, {}, true), Step::gatewayRunning, 1, 4,
       Step::hostSetup, "在软件中完成操作，再回到这里", false},
      {"computer use blocked", facts("computer-use", 0, {true, false, Control::blocked}, false, false, true),
       Step::gatewayRunning, 1, 3, Step::gatewayRunning, "服务端运行中 · 等待控制就绪", false},
      {"computer use aborted after the stop", facts("computer-use", 0, {false, false, Control::aborted}, false, false, true),
       Step::gatewayRunning, 1, 3, Step::gatewayRunning, "控制已中止 · 请手动重新启动", false},
      {"computer use paused counts as ready", facts("computer-use", 0, {true, false, Control::paused}, false, false, true),
       Step::promptCopied, 2, 3, Step::permissions, "辅助功能、屏幕录制均已允许", true},
      {"computer use without privileges", facts("computer-use"), Step::permissions, 0, 3, Step::permissions,
       "允许辅助功能与屏幕录制", false},
      {"terminal without folders", facts("terminal"), Step::workspace, 0, 3, Step::workspace,
       "指定允许 Agent 读写的工作范围", false},
      {"terminal with one folder", facts("terminal", 0, {}, false, false, false, {"/work/a"}), Step::gatewayRunning, 1, 3,
       Step::workspace, "/work/a", false},
      {"terminal with two folders", facts("terminal", 0, {}, false, false, false, {"/work/a", "/work/b"}),
       Step::gatewayRunning, 1, 3, Step::workspace, "/work/a 等 2 个目录", false},
      {"terminal stopped", facts("terminal", 0, {}, false, false, false, {"/work/a"}), Step::gatewayRunning, 1, 3,
       Step::gatewayRunning, "建立 Agent 与工具之间的连接", false},
      {"terminal everything done", facts("terminal", 0, {true, true, {}}, false, true, false, {"/w"}), std::nullopt, 3, 3,
       Step::promptCopied, "说明已复制 · 请粘贴给正在使用的 Agent", true},
      {"houdini everything done", facts("houdini", 1, {true, true, {}}, true, true), std::nullopt, 4, 4,
       Step::promptCopied, "说明已复制 · 请粘贴给正在使用的 Agent", true},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags any failure with the case name, so one broken row is easy to spot in the
    // table.
    SCOPED_TRACE(c.name);
    ServiceSetupSteps steps(c.facts);
    EXPECT_EQ(steps.currentStep(), c.current);
    EXPECT_EQ(steps.completedCount(), c.completed);
    EXPECT_EQ(steps.totalCount(), c.total);
    EXPECT_EQ(steps.summary(c.summarised), q(c.summary));
    EXPECT_EQ(steps.isReady(), c.ready);
    // Exactly one current step until all are complete.
    int currents = 0;
    // Checked for every step in the plan: a complete state must agree with isComplete(), and
    // current states are counted, because exactly one step may be current until none is.
    for (Step step : steps.plan().steps) {
      State state = steps.state(step);
      currents += state == State::current ? 1 : 0;
      EXPECT_EQ(state == State::complete, steps.isComplete(step));
    }
    EXPECT_EQ(currents, c.current ? 1 : 0);
  }
}

// Titles and introductions are drawn from the service's display name and kind: the host-step title
// carries "Blender", Computer Use gets its own gateway title, and the terminal gets the workspace
// title.
TEST(SetupSteps, TitlesAndIntroductions) {
  ServiceSetupSteps blender(facts("blender"));
  EXPECT_EQ(blender.title(Step::hostSetup), q("在 Blender 中启用插件"));
  EXPECT_EQ(blender.title(Step::gatewayRunning), q("启动服务端"));
  EXPECT_EQ(blender.title(Step::promptCopied), q("把接入说明交给 Agent"));
  EXPECT_EQ(blender.introText(), q("连接当前 Blender 会话，让 Agent 帮你完成创作。"));
  ServiceSetupSteps computerUse(facts("computer-use"));
  EXPECT_EQ(computerUse.title(Step::gatewayRunning), q("手动启动服务端"));
  EXPECT_EQ(computerUse.title(Step::permissions), q("允许系统权限"));
  EXPECT_EQ(computerUse.introText(), q("让 Agent 读取屏幕，并操作你的鼠标和键盘。"));
  ServiceSetupSteps terminal(facts("terminal"));
  EXPECT_EQ(terminal.title(Step::workspace), q("设置允许目录"));
  EXPECT_EQ(terminal.introText(), q("选择一个项目，让 Agent 编译程序、安装依赖和运行任务。"));
}

}  // namespace
}  // namespace tarrow::manager::setup
