// The manager core's own texts, kept together so they can be read side by side.
#pragma once

namespace tarrow::manager::texts {

// Services root and catalog.
inline constexpr const char* rootInvalidPrefix = "QEL_TARROWS_ROOT 不是有效目录：";
inline constexpr const char* catalogUnreadablePrefix = "无法读取 catalog.json：";
inline constexpr const char* catalogInvalidPrefix = "catalog.json 无效：";
inline constexpr const char* serviceFieldPrefix = "服务 ";
// With the prefix it reads "service <id> has invalid fields", the id going between the two.
inline constexpr const char* serviceFieldSuffix = " 的字段无效";
// Stands in for the id in the service-field text when a service has none.
inline constexpr const char* missingId = "<无 id>";
inline constexpr const char* duplicateIdPrefix = "服务 id 重复：";
inline constexpr const char* noManagedService = "没有可管理的服务";

// Start, stop, exit.
inline constexpr const char* portOccupied = "端口已被占用";
// Asks the user to click allow in the system's screen-recording prompt, then start again.
inline constexpr const char* screenCaptureUnconfirmed = "系统还没确认屏幕录制：请在系统弹窗里点“允许”，然后重新启动。";
inline constexpr const char* sandboxComponentsMissing = "找不到沙箱命令行组件，请重新安装 Tarrow。";
inline constexpr const char* invalidCommand = "启动命令无效";
inline constexpr const char* executableNotFoundPrefix = "找不到网关程序：";
// A full-width semicolon, matching the Chinese text around the candidate paths it separates.
inline constexpr const char* candidateSeparator = "；";
inline constexpr const char* launchFailed = "启动失败";
inline constexpr const char* launchFailedPrefix = "启动失败：";
inline constexpr const char* unexpectedExit = "网关进程意外退出";

// After Effects reset.
inline constexpr const char* resetLine = "requestReset\n";
// Asks the user to save and quit After Effects; the gateway recovers once that is done.
inline constexpr const char* resetRequested = "已请求复位。请保存并退出 AE，网关会在收口后恢复。";
inline constexpr const char* startAfterEffectsFirst = "请先启动 After Effects 服务端。";

// Ports.
inline constexpr const char* stopBeforePortChange = "请先停止服务端，再修改端口";
inline constexpr const char* portRange = "请输入 1–65535 的端口";
// Blender's upper bound, 65534, is one below the general and terminal limits.
inline constexpr const char* blenderPortRange = "Blender 网关端口需为 1024–65534";
inline constexpr const char* terminalPortRange = "沙箱命令行端口需为 1024–65535";

// Skill prompt copy and the menu-bar header.
inline constexpr const char* skillCopied = "已复制 Skill 提示词。";
inline constexpr const char* copyFailed = "复制失败";
// Reads "services · server", going after a count and before the running or not-running word.
inline constexpr const char* serviceCountMiddle = " 个服务 · 服务端";
inline constexpr const char* running = "运行中";
inline constexpr const char* notRunning = "未运行";

// State words.
inline constexpr const char* backendConnected = "已连接";
inline constexpr const char* backendNotConnected = "未连接";

}  // namespace tarrow::manager::texts
