// The developer-tools card's texts: install outcomes, waits and the Homebrew
// package's failures, kept together so that they can be read side by side.
#pragma once

namespace tarrow::manager::developer_tools_texts {

// Command-line tools.
inline constexpr const char* commandLineToolsPresent = "命令行工具已安装。";
inline constexpr const char* commandLineToolsInstalled = "命令行工具已安装。重新启动服务后，Agent 即可使用 git 和编译器。";
inline constexpr const char* cannotOpenAppleInstaller =
    "无法打开 Apple 的安装程序。请在“终端”中运行 xcode-select --install。";

// Homebrew.
inline constexpr const char* homebrewInstalled = "Homebrew 已安装。重新启动服务后，Agent 即可使用已安装的 brew 工具。";
inline constexpr const char* cannotOpenHomebrewInstaller = "无法打开 Homebrew 安装器。";

// Every wait.
inline constexpr const char* installNotDetected = "没有检测到安装完成。完成安装后可以点击“重新检测”。";

// The Homebrew package: release query, download and checks.
inline constexpr const char* releaseQueryFailed = "无法获取 Homebrew 版本信息，请检查网络后重试。";
inline constexpr const char* noPackagePrefix = "没有找到 Homebrew 官方安装包，请稍后重试或前往 ";
inline constexpr const char* noPackageSuffix = " 手动安装。";
inline constexpr const char* downloadFailed = "Homebrew 安装包下载失败，请检查网络后重试。";
inline constexpr const char* digestMismatch = "Homebrew 安装包校验失败（文件不完整或被替换），已删除。";
inline constexpr const char* notOfficialSignature = "Homebrew 安装包的签名不是 Homebrew 官方签名，已停止安装。";
inline constexpr const char* assessmentFailed = "macOS 未通过 Homebrew 安装包的安全检查，已停止安装。";

// pkgutil's report of an accepted package.
inline constexpr const char* signatureStatusLine = "Status: signed by a developer certificate issued by Apple for distribution";
inline constexpr const char* notarizationLine = "Notarization: trusted by the Apple notary service";
inline constexpr const char* signerLinePrefix = "1. Developer ID Installer: ";
inline constexpr const char* signerTeamSuffix = "(927JGANW46)";

}  // namespace tarrow::manager::developer_tools_texts
