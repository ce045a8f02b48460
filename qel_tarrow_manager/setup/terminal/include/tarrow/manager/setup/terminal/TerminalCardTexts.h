// The terminal cards' own texts, kept together so that they can be read side by side.
// The refusals they show come from the models (TerminalServiceConfiguration's texts
// and the developer-tools texts).
#pragma once

namespace tarrow::manager::setup::terminal::texts {

// Allowed folders.
inline constexpr const char* workspaceTitle = "允许目录";
// Shown in place of the folder rows when the list is empty.
inline constexpr const char* noWorkspaces = "尚未添加允许目录";
// Badge on the first row, the default working folder.
inline constexpr const char* defaultWorkspace = "默认";
inline constexpr const char* removeWorkspace = "移除";
// Its rules on nesting and on changes while running are enforced by the runtime and manager, not
// by this text.
inline constexpr const char* workspaceExplanation =
    "Agent 可以读取和修改这些目录内的文件，第一个目录是命令的默认工作目录。目录之间不能互相包含；运行期间不能增删目录。";
// The same words serve as the card's add button and as the folder chooser's title.
inline constexpr const char* addWorkspace = "添加目录";
inline constexpr const char* pickerTitle = "添加目录";
// The chooser's accept button, as FolderPickRequest's prompt.
inline constexpr const char* pickerPrompt = "添加";
inline constexpr const char* pickerMessage = "选择允许 Agent 编译、运行和修改文件的目录，可一次选择多个。";

// Risk switches.
inline constexpr const char* riskTitle = "高风险命令";
inline constexpr const char* riskExplanation =
    "勾选表示允许执行。未勾选的命令会被直接拒绝，Agent 会收到拦截的规则名称。运行期间不能修改。";

// Tool homes.
inline constexpr const char* homeTitle = "工具环境";
// The mode titles, also joined to homeSummaryPrefix: "工具环境：所有目录共用".
inline constexpr const char* homeModeShared = "所有目录共用";
inline constexpr const char* homeModePerWorkspace = "每个目录独立";
inline constexpr const char* homeExplanation =
    "Agent 的主目录、缓存和自行安装的工具（如 ~/.local/bin、npm 全局包、pip --user）保存在这里，跨命令保留。"
    "启动时会把本机 git 的用户名和邮箱写入其中。切换方式不会迁移已安装内容。";
// Followed by a space and the file-count-style size, as in "占用空间 4 KB".
inline constexpr const char* homesSizePrefix = "占用空间";
inline constexpr const char* clearHomes = "清空工具环境";

// Developer tools.
inline constexpr const char* toolsTitle = "开发工具";
inline constexpr const char* toolsSubtitle = "Agent 使用本机已安装的开发工具。安装或更改后，重新启动服务生效。";
inline constexpr const char* detectAgain = "重新检测";
inline constexpr const char* commandLineToolsTitle = "Xcode 命令行工具";
inline constexpr const char* commandLineToolsDescription =
    "提供 git、clang、swift、make。未安装时 Agent 不能使用 git 和编译器。";
inline constexpr const char* homebrewTitle = "Homebrew";
inline constexpr const char* homebrewDescription = "已安装的 brew 工具（如 cmake、ffmpeg）可在沙箱中直接运行。";
inline constexpr const char* installedPrefix = "已安装 · ";
inline constexpr const char* installedInXcode = "Xcode";
inline constexpr const char* installedStandalone = "Command Line Tools";
inline constexpr const char* installed = "已安装";
inline constexpr const char* notInstalled = "未安装";
inline constexpr const char* install = "安装";
inline constexpr const char* installOneClick = "一键安装";
// Text of WaitingLine's stop button, shown only where a wait can be ended.
inline constexpr const char* stopWaiting = "停止等待";
inline constexpr const char* waitingForCommandLineTools = "请在 Apple 的安装窗口中完成安装…";
inline constexpr const char* waitingForHomebrew = "请在“安装器”中完成 Homebrew 安装…";
inline constexpr const char* downloadingHomebrew = "正在下载并校验 Homebrew 官方安装包（约 150 MB）…";
// Placed on either side of the Homebrew web site host, where the one-click install is not offered.
inline constexpr const char* appleSiliconOnlyPrefix = "一键安装仅支持 Apple 芯片的 Mac，可前往";
inline constexpr const char* appleSiliconOnlySuffix = "手动安装。";
inline constexpr const char* commandLineToolsFirst = "请先安装 Xcode 命令行工具。";
inline constexpr const char* allowBrewInstall = "允许 Agent 安装 Homebrew 软件包";
inline constexpr const char* brewInstallExplanation =
    "沙箱内无法运行 brew install。开启后，Agent 可通过专用接口请求安装 Homebrew 官方仓库（homebrew/core）中的软件包，"
    "由服务在沙箱外以你的身份安装；不能安装 cask、第三方仓库，也不能附加参数。";
inline constexpr const char* brewInstallWarning =
    "软件包的安装脚本在沙箱外运行，装好的程序在你自己使用时拥有你的完整权限。只在信任 Homebrew 官方仓库时开启。";
inline constexpr const char* allowSSHAgent = "允许 git 通过 ssh-agent 使用 SSH 密钥";
inline constexpr const char* sshAgentExplanation =
    "Agent 可以推送到 SSH 远程，但读取不到私钥文件。使用本机 ~/.ssh/config 中的主机设置和已信任的主机。";
inline constexpr const char* sshKeysPill = "SSH 密钥";
// Placed around the count of keys the agent holds.
inline constexpr const char* sshKeysPrefix = "ssh-agent 中有 ";
inline constexpr const char* sshKeysSuffix = " 把密钥";
inline constexpr const char* sshAgentUnavailable = "未检测到 ssh-agent。";
inline constexpr const char* sshAgentNoKeys =
    "ssh-agent 中没有密钥。在“终端”中运行 ssh-add --apple-use-keychain <私钥路径> 后重新检测。";
inline constexpr const char* runningNotice =
    "服务运行中：新装的 Xcode 命令行工具、Homebrew 和这里的开关在重新启动服务后生效；更改开关需先停止服务。";

// Settings summary.
inline constexpr const char* summaryTitle = "命令行设置";
// Joins the risk, home-mode and Homebrew parts of the summary line.
inline constexpr const char* summarySeparator = " · ";
// With 3 allowed of 18, prefix + 3 + middle + 15 + suffix gives "高风险命令：已允许 3 项，其余 15 项拦截".
inline constexpr const char* riskSummaryPrefix = "高风险命令：已允许 ";
inline constexpr const char* riskSummaryMiddle = " 项，其余 ";
inline constexpr const char* riskSummarySuffix = " 项拦截";
inline constexpr const char* homeSummaryPrefix = "工具环境：";
// Followed by brewSummaryAllowed or brewSummaryOff.
inline constexpr const char* brewSummaryPrefix = "Homebrew 安装：";
inline constexpr const char* brewSummaryAllowed = "允许";
inline constexpr const char* brewSummaryOff = "关闭";
inline constexpr const char* adjust = "调整";

// Capabilities.
inline constexpr const char* capabilitiesTitle = "运行范围";
// The capabilities card shows this and the next two texts as separate wrapped paragraphs, in this
// order.
inline constexpr const char* capabilitiesSupported =
    "支持 git 提交与推送、C/C++、单文件 Swift、Python、Node、联网下载依赖和端口监听。"
    "git 与编译器来自本机的 Xcode 或命令行工具，已安装的 Homebrew 工具也可直接使用；未安装时其余功能照常可用。"
    "等待返回时间默认 10 秒、最多 30 秒；未完成则返回任务凭证并继续运行。任务执行时限独立设置，默认不限时，"
    "指定时限到期会终止任务。Agent 可凭任务 ID 查询状态、输出或取消；查询不会重新执行或重置时限。开发服务建议绑定 127.0.0.1。";
inline constexpr const char* capabilitiesUnsupported =
    "当前不支持 Swift Package 构建、断点调试和交互式输入。沙箱内不能执行 brew install，需要新软件时 Agent 会请你在“终端”中安装。"
    "HTTPS 远程暂不能使用钥匙串中保存的登录凭据，请使用 SSH 远程。每个任务保留最近最多 1 MiB 输出；停止服务会结束任务，"
    "重启后不保留任务记录。";
inline constexpr const char* capabilitiesLimits =
    "允许目录外的文件访问受限，系统工具链仅可读取。“高风险命令”中列出的命令可逐项拦截，但脚本和程序仍可修改或删除项目内文件，"
    "请保留可恢复的代码版本。";

}  // namespace tarrow::manager::setup::terminal::texts
