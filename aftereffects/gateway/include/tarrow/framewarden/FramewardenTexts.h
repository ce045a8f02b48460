// Every text Framewarden says to its callers, its panel and its operator,
// byte for byte, kept together so they can be read side by side.
#pragma once

#include <string_view>

namespace tarrow::framewarden::texts {

// Routes.
inline constexpr std::string_view kRoot = "qel-agent framewarden\n";
// Body of the 202 that POST /reset sends right after `Mailbox::requestReset` returns.
inline constexpr std::string_view kResetAccepted = "requestReset accepted\n";
// Body of the 404 catch-all handed to the loopback frame in `makeApplication`.
inline constexpr std::string_view kNotFound = "Not Found\n";
// `GatewayHealth::serviceId` defaults to the same value through its own literal, so a change here
// does not reach it.
inline constexpr std::string_view kServiceId = "aftereffects";

// Reset lines read from standard input.
inline constexpr std::string_view kResetLine = "requestReset";
// `ResetReader` matches whole lines once the line feed is removed, so a spaced form such as
// {"command": "requestReset"} is not a reset.
inline constexpr std::string_view kResetLineJson = "{\"command\":\"requestReset\"}";

// Message lines of the refusals (code line + "\n" + message line + "\n").
inline constexpr std::string_view kBodyUnreadable = "无法读取请求体。";
// Chosen when `parseCode` finds no script in the body under the given Content-Type values.
inline constexpr std::string_view kNoScript = "请求需要 text/plain 或 JSON code 字段。";
inline constexpr std::string_view kEmptyScript = "脚本为空。";
// 256 KiB matches `kScriptLimit` (262144 = 256 × 1024). `runScript` compares the trimmed script's
// byte size, so 262145 bytes is refused. Change this text together with the limit.
inline constexpr std::string_view kScriptTooLarge = "脚本超过 256 KiB。";
inline constexpr std::string_view kPreviousUnfinished = "前一条尚未收尾。这次未提交。";
inline constexpr std::string_view kNoSingleInstance = "需要明确运行一个 After Effects 主进程。这次未提交。";
inline constexpr std::string_view kPanelNotStarted = "请在 AE 面板点 Start。这次未提交。";
inline constexpr std::string_view kFolderUnreadable = "无法检查通信目录。这次未提交。";
inline constexpr std::string_view kLeftoverFiles = "通信文件尚未收尾。这次未提交。";
inline constexpr std::string_view kNotPublished = "源码未发布；通信暂存需 Stop 收口。";
inline constexpr std::string_view kPublicationUncertain = "无法确认交付；先核对工程。";
inline constexpr std::string_view kCallerGone = "调用方已断开。";
inline constexpr std::string_view kWithdrawn = "没有执行，已经撤回。";
inline constexpr std::string_view kResultInvalid = "结果格式或身份错误；先核对工程，再用 Stop 收口。";
inline constexpr std::string_view kNoResult = "任务可能已经执行，但没有可用结果。请核对工程。";
inline constexpr std::string_view kCleanupFailed = "没有可用结果，清理未完成。";
// Unlike the message lines above, this already holds a code line and a message line, each ended by
// a line feed, so it is complete on its own.
inline constexpr std::string_view kCleanupFailedHeader = "AE_CLEANUP_FAILED\n清理未完成。\n";

// Formatting a script's result.
inline constexpr std::string_view kTruncatedMark = "\n[输出已截断]\n";
inline constexpr std::string_view kScriptErrorCode = "AE_SCRIPT_ERROR\n";
inline constexpr std::string_view kScriptFailed = "脚本失败";

// Health messages.
inline constexpr std::string_view kHealthResetRequested = "AE 已卡死或 Stop 点不了。请保存并退出 AE。";
inline constexpr std::string_view kHealthRunning = "执行中，请等待。";
inline constexpr std::string_view kHealthExitCleaned = "服务已准备好。请重新打开 AE，在面板点 Start。";
inline constexpr std::string_view kHealthStopped = "已停止。人仍在 AE 里，点 Start 即可再用。";
inline constexpr std::string_view kHealthNotConnected = "未连接。请从窗口菜单打开面板，点 Start。";
// These two are ASCII words, unlike the messages above them.
inline constexpr std::string_view kBackendConnected = "connected";
inline constexpr std::string_view kBackendNotConnected = "not_connected";

// Mailbox folder failures (a file name is put before or after some of them).
inline constexpr std::string_view kCannotOpenFolder = "无法打开通信目录";
inline constexpr std::string_view kFolderNotPrivate = "通信目录必须由当前用户拥有，权限为 700";
inline constexpr std::string_view kCannotOpenLock = "无法打开网关锁";
inline constexpr std::string_view kLockTaken = "通信目录已被网关占用，或锁文件无效";
// Prefixes end and suffixes begin with a space, so a file name fits between them. For example,
// kCannotCheckPrefix + "status.json" + kNotUserFileSuffix.
inline constexpr std::string_view kCannotCheckPrefix = "无法检查 ";
inline constexpr std::string_view kNotUserFileSuffix = " 不是当前用户的普通文件";
inline constexpr std::string_view kCannotReadPrefix = "无法读取 ";
inline constexpr std::string_view kBadFormatOrSizeSuffix = " 格式或大小无效";
inline constexpr std::string_view kReadPrefix = "读取 ";
inline constexpr std::string_view kFailedSuffix = " 失败";
inline constexpr std::string_view kOverLimitSuffix = " 超限";
inline constexpr std::string_view kNotUtf8Suffix = " 不是 UTF-8";
inline constexpr std::string_view kCannotStagePrefix = "无法暂存 ";
inline constexpr std::string_view kWritePrefix = "写入 ";
inline constexpr std::string_view kSyncPrefix = "同步 ";
inline constexpr std::string_view kClosePrefix = "关闭 ";
inline constexpr std::string_view kPublishPrefix = "发布 ";
inline constexpr std::string_view kDeletePrefix = "删除 ";
inline constexpr std::string_view kCleanupIncomplete = "通信清理尚未完成";

// Mailbox protocol failures.
inline constexpr std::string_view kInvalidHeartbeat = "无效心跳";
inline constexpr std::string_view kClaimMismatch = "领取身份不匹配";
inline constexpr std::string_view kResultMismatch = "结果身份或限额错误";

}  // namespace tarrow::framewarden::texts
