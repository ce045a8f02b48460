// Everything the manager prepares for one start of Shellwarden: the allowed folders
// checked again, one tool home per folder with its SSH files, the per-start policy
// file and the extra launch arguments. Also the checks of a folder the user picks.
//
// Functions without shared state; they touch the file system synchronously and are
// meant for the main thread (the builder runs inside the start of the service).
#pragma once

#include "tarrow/manager/TerminalSandboxSettings.h"
#include "tarrow/manager/platform/UserDefaults.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarrow::manager {

namespace fs = std::filesystem;

namespace TerminalServiceConfiguration {

// Every refusal of the terminal preparation; what() is the user-facing message.
class ConfigurationError : public std::runtime_error {
 public:
  explicit ConfigurationError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

struct Launch {
  std::vector<std::string> arguments;  // --node, --runner, --policy with their paths
  fs::path policyURL;
};

// Where the probes look; tests point them elsewhere.
struct ToolLocations {
  fs::path xcodeSelect = "/usr/bin/xcode-select";
  fs::path homebrewPrefix = "/opt/homebrew";
};

struct LaunchInputs {
  std::vector<std::string> workspacePaths;
  fs::path terminalRuntimeFolder;
  fs::path installationRoot;
  fs::path policiesFolder;
  fs::path toolHomesFolder;
  TerminalSandboxSettings settings;
  std::optional<fs::path> developerDirectory;  // none: probe
  std::optional<fs::path> homebrewPrefix;      // none: probe
  // Not given: read SSH_AUTH_SOCK from `environment`; given as none: no socket.
  std::optional<std::optional<std::string>> sshAgentSocket;
  fs::path userSSHFolder;
  std::map<std::string, std::string> environment;
  ToolLocations tools;
};

std::vector<std::string> loadWorkspacePaths(const UserDefaults& defaults);

// Resolves links and "."/".." and drops a trailing slash (the root stays "/").
fs::path resolvedStandardized(const fs::path& path);

bool isSameOrInside(const fs::path& container, const fs::path& candidate);
// Checks one folder against the forbidden roots; answers its resolved form.
fs::path validateWorkspace(const fs::path& folder, const std::vector<fs::path>& forbiddenRoots);
// Refuses a folder equal to, inside or containing an earlier one.
void checkOverlap(const std::vector<fs::path>& folders);

Launch buildTerminalLaunch(const LaunchInputs& inputs);

std::optional<fs::path> probeDeveloperDirectory(const ToolLocations& tools);
std::optional<fs::path> probeHomebrewPrefix(const ToolLocations& tools);
struct GitIdentity {
  std::string name;
  std::string email;
};
std::optional<GitIdentity> readGitIdentity(const fs::path& developerDirectory);

// Tool homes.
void ensureRealDirectory(const fs::path& folder);
void writeAtomically(const fs::path& file, const std::string& bytes);
std::uint64_t homesSize(const fs::path& folder);
void removeHomes(const fs::path& folder);
// The tool home of one validated folder under the homes folder for `mode`.
fs::path toolHomeFor(const fs::path& toolHomesFolder, TerminalHomeMode mode, const fs::path& validatedFolder);

}  // namespace TerminalServiceConfiguration

// Runs a command-line tool; its trimmed standard output, or none when it cannot
// start, exits with another status than 0 or prints something that is not UTF-8.
std::optional<std::string> runTool(const fs::path& executable, const std::vector<std::string>& arguments);

void prepareToolHome(const fs::path& toolHome, const std::optional<std::string>& gitName,
                     const std::optional<std::string>& gitEmail, const std::optional<fs::path>& developerDirectory);
void writeToolHomeSSHConfig(const fs::path& toolHome, const fs::path& userSSHFolder);

namespace terminal_texts {
inline constexpr const char* pickLocalFolder = "请选择一个本机项目文件夹。";
inline constexpr const char* folderMissing = "项目文件夹不存在，请重新选择。";
inline constexpr const char* notWritable = "请选择可写的项目文件夹，不能使用磁盘根目录。";
inline constexpr const char* forbiddenRoot = "项目文件夹不能包含服务、工具链或策略目录，也不能位于这些目录内。";
inline constexpr const char* overlapPrefix = "目录与已添加的 ";
inline constexpr const char* overlapSuffix = " 重复或互相包含。";
inline constexpr const char* noFolders = "请先选择允许 Agent 读写的项目文件夹。";
inline constexpr const char* componentsMissing = "沙箱命令行组件缺失，请重新安装 Tarrow。";
inline constexpr const char* cannotSavePolicy = "无法保存沙箱权限配置。";
inline constexpr const char* realFolderPrefix = "工具环境目录异常（";
inline constexpr const char* realFolderSuffix = " 不是普通文件夹），请在控制中心清空工具环境后重试。";
inline constexpr const char* gitConfigNotFile = "工具环境中的 git 配置不是普通文件，请在控制中心清空工具环境后重试。";
inline constexpr const char* sshWriteFailed = "无法写入工具环境中的 SSH 配置，请在控制中心清空工具环境后重试。";
inline constexpr const char* sshWriteFailedPrefix = "无法写入工具环境中的 SSH 配置：";
inline constexpr const char* stopBeforeSettings = "请先停止服务端，再更改命令行设置。";
inline constexpr const char* stopBeforeFolders = "请先停止服务端，再更改允许目录。";
inline constexpr const char* clearFailedPrefix = "清空失败：";
inline constexpr const char* sshConfigHeader = "# Written by Tarrow at every launch. Put your own settings in config.";
}  // namespace terminal_texts

}  // namespace tarrow::manager
