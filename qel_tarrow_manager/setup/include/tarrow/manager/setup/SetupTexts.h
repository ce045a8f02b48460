// The guided setup's own texts, kept together so that they can be read side by side.
#pragma once

namespace tarrow::manager::setup::texts {

// Step titles and summaries.
inline constexpr const char* installPluginTitle = "安装 qel-agent 插件";
inline constexpr const char* permissionsTitle = "允许系统权限";
inline constexpr const char* workspaceTitle = "设置允许目录";
inline constexpr const char* startGatewayManuallyTitle = "手动启动服务端";
inline constexpr const char* startGatewayTitle = "启动服务端";
inline constexpr const char* promptTitle = "把接入说明交给 Agent";
inline constexpr const char* pluginNotInstalled = "选择软件版本，完成一次安装";
inline constexpr const char* hostConfirmed = "已确认在软件中启用 qel-agent";
inline constexpr const char* hostPending = "在软件中完成操作，再回到这里";
inline constexpr const char* permissionsGranted = "辅助功能、屏幕录制均已允许";
inline constexpr const char* permissionsPending = "允许辅助功能与屏幕录制";
inline constexpr const char* workspacePending = "指定允许 Agent 读写的工作范围";
inline constexpr const char* gatewayRunningConnected = "服务端运行中 · 插件已连接";
inline constexpr const char* gatewayRunningPlain = "服务端运行中";
inline constexpr const char* controlAborted = "控制已中止 · 请手动重新启动";
inline constexpr const char* waitingForPlugin = "服务端运行中 · 等待插件连接";
inline constexpr const char* waitingForControl = "服务端运行中 · 等待控制就绪";
inline constexpr const char* gatewayStopped = "建立 Agent 与工具之间的连接";
inline constexpr const char* promptCopied = "说明已复制 · 请粘贴给正在使用的 Agent";
inline constexpr const char* promptPending = "复制提示词，让 Agent 按自己的方式接入";

// Introductions and the ready notice.
inline constexpr const char* computerUseIntro = "让 Agent 读取屏幕，并操作你的鼠标和键盘。";
inline constexpr const char* terminalIntro = "选择一个项目，让 Agent 编译程序、安装依赖和运行任务。";
inline constexpr const char* readyTitle = "一切就绪，可以开始了";
inline constexpr const char* readyMessage = "将接入说明粘贴给 Agent，然后告诉它你想完成什么。";

// The page.
inline constexpr const char* trailRoot = "控制中心";
inline constexpr const char* trailLeaf = "服务接入";
inline constexpr const char* timelineTitle = "跟着步骤，准备就绪";
inline constexpr const char* progressLabel = "接入进度";
inline constexpr const char* currentBadge = "现在进行";
inline constexpr const char* resetButton = "请求复位";
inline constexpr const char* statusSection = "连接状态";
inline constexpr const char* serviceReady = "服务已就绪";
inline constexpr const char* waitingForSetup = "等待接入";
inline constexpr const char* hostTipTitle = "这一步，在软件里完成";
inline constexpr const char* paceTipTitle = "按自己的节奏完成接入";
inline constexpr const char* paceTipText = "已完成的步骤随时可以展开查看；安装、权限和连接状态会分别显示。";
inline constexpr const char* moreSettings = "更多设置";
inline constexpr const char* terminalSettingsSubtitle = "端口 · 高风险命令 · 工具环境 · 运行范围";
inline constexpr const char* pluginSettingsSubtitle = "端口 · 插件管理";
inline constexpr const char* portSettingsSubtitle = "端口";
inline constexpr const char* afterEffectsPortHint = "修改端口后请重新启动服务端，并重新复制接入说明。";
inline constexpr const char* pluginPortHint = "修改后需要在宿主插件中填写相同的 Gateway Port，分别重启插件连接与服务端。";
inline constexpr const char* managePluginVersions = "管理插件安装版本";

// Step content.
inline constexpr const char* afterEffectsConfirm = "我已完成，检查连接";
inline constexpr const char* hostConfirm = "我已在软件中完成";
inline constexpr const char* nextToAgent = "下一步：交给 Agent";
inline constexpr const char* nextToGateway = "下一步：启动服务端";
inline constexpr const char* installFirst = "请先完成插件安装。";
inline constexpr const char* afterEffectsStartFirst = "请先启动服务端，再在 AE 的 qel-agent 面板中点击 Start。";
inline constexpr const char* afterEffectsWaiting = "等待插件连接。完成操作后点击上方按钮检查连接状态。";
inline constexpr const char* houdiniDefaultPort = "qel-agent Shelf 默认连接 Gateway Port 18765。";
inline constexpr const char* abortedNote = "你已中止 Tarrow 的控制。需要继续时，点击“重新启动”。";
inline constexpr const char* restart = "重新启动";
inline constexpr const char* terminalGatewayNote =
    "为选定的项目开启服务。支持编译运行、安装依赖、开发服务和后台任务。停止服务会结束正在运行的任务。";
inline constexpr const char* pluginGatewayNote = "启动服务端后会检查插件连接。连接成功，再将接入说明交给 Agent。";
inline constexpr const char* notConnectedNote = "尚未连接到插件。请确认软件中的 qel-agent 已点击 Start，然后点击刷新。";
inline constexpr const char* showHostGuide = "查看软件内的操作指引";
inline constexpr const char* promptNote = "复制服务接入说明，粘贴给你正在使用的 Agent。它会按自己的原生格式配置 Skill 或工具。";
inline constexpr const char* copyPrompt = "复制Skill提示词";
inline constexpr const char* promptFootnote = "复制 → 粘贴给 Agent → 提出任务。复制完成不表示 Agent 已完成配置。";
inline constexpr const char* copyFailed = "复制失败";

// Texts of Framewarden's health reply and the manager's own reset notice that offer
// the reset button.
inline constexpr const char* afterEffectsBusy = "执行中，请等待";
inline constexpr const char* afterEffectsHung = "AE 已卡死";
inline constexpr const char* resetRequested = "已请求复位";

}  // namespace tarrow::manager::setup::texts
