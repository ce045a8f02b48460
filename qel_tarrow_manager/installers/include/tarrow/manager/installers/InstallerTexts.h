// Every user-facing text of the plug-in installers, in one place so that they can be
// read together. UTF-8; callers compose them with paths and version lists.
#pragma once

namespace tarrow::manager::installer_texts {

// After Effects panel file access.
inline constexpr const char* panelTargetNotRegular = "面板目标不是普通文件：";
// Shown when pkexec is not executable or cannot be started; AfterEffectsFileAccess throws it with
// code 1.
inline constexpr const char* cannotCreateAuthorization = "无法创建管理员授权请求。";
// Thrown with PanelFileError::cancelledCode when pkexec exits with 126, meaning the user dismissed
// the authentication dialog.
inline constexpr const char* authorizationCancelled = "已取消管理员授权。请重新操作并在系统窗口中完成授权。";
// Composed as this text, then the pkexec exit status, then codeAfter, then the tool's standard
// error or noReasonGiven.
inline constexpr const char* privilegedFailedBefore = "面板文件操作失败（错误码 ";
// Composed like privilegedFailedBefore, but for the unprivileged shell: this text, then the exit
// status, then codeAfter, then the standard error as it came.
inline constexpr const char* shellFailedBefore = "面板文件操作失败（退出码 ";
// Closes the bracketed code and adds a full-width colon; the reason follows it.
inline constexpr const char* codeAfter = "）：";
// Stands in for the reason only when the privileged run wrote nothing to standard error.
inline constexpr const char* noReasonGiven = "系统未返回详细原因。";

// After Effects panel installer.
inline constexpr const char* panelPayloadMissing = "找不到面板载荷：";
// The payload-missing text above is followed by a path. This one and the two prompts below it
// stand alone.
inline constexpr const char* noAfterEffectsVersions = "没有检测到已安装的 After Effects 版本。";
inline constexpr const char* selectAfterEffectsToInstall = "请先勾选要安装的 After Effects 版本。";
// Wraps one version name: this text, the version, panelsFolderMissingAfter, then the missing
// folder's path.
inline constexpr const char* panelsFolderMissingBefore = "找不到 After Effects ";
inline constexpr const char* panelsFolderMissingAfter = " 的 ScriptUI Panels 目录：";
// Also serves as the fallback failed outcome when the install future yields no value.
inline constexpr const char* afterEffectsInstallFailed = "安装失败：";
inline constexpr const char* noAfterEffectsRecord = "没有找到 After Effects 安装记录。";
inline constexpr const char* selectAfterEffectsToUninstall = "请先勾选要卸载的 After Effects 版本。";
inline constexpr const char* nothingAfterEffectsToUninstall = "没有可卸载的 After Effects 面板版本。";
// Also serves as the fallback failed outcome when the uninstall future yields no value.
inline constexpr const char* afterEffectsUninstallFailed = "卸载失败：";
// Success text: this text, the installed versions joined with versionSeparator, then
// afterEffectsInstalledAfter.
inline constexpr const char* afterEffectsInstalledBefore = "已为 After Effects ";
inline constexpr const char* afterEffectsInstalledAfter =
    " 安装 qel-agent。请从对应版本的窗口菜单打开；首次使用时在 AE 中允许脚本写文件和访问网络。旧面板需要关闭后重新打开。";
// Same pattern as the install texts: this text, the joined versions, then
// afterEffectsUninstalledAfter.
inline constexpr const char* afterEffectsUninstalledBefore = "已卸载 After Effects ";
inline constexpr const char* afterEffectsUninstalledAfter = " 的面板。已经打开的 AE 需要关闭面板或重新打开后生效。";
// Set as a warning when install is called without a services root or with a missing or empty
// payload name.
inline constexpr const char* noAfterEffectsPayload = "没有可用的 After Effects 面板载荷。";

// Blender add-on installer.
inline constexpr const char* blenderPayloadMissing = "找不到 Blender 插件载荷：";
inline constexpr const char* selectBlenderToInstall = "请先勾选要安装的 Blender 版本。";
// Followed by the unrecognized folder or folders that were left untouched.
inline constexpr const char* blenderUnrecognized = "发现未识别的 Blender 插件目录，未覆盖：";
inline constexpr const char* blenderInstallFailed = "安装 Blender 插件失败：";
inline constexpr const char* noBlenderRecord = "没有找到 Blender 安装记录。";
inline constexpr const char* selectBlenderToUninstall = "请先勾选要卸载的 Blender 版本。";
inline constexpr const char* nothingBlenderToUninstall = "没有可卸载的 Blender 插件版本。";
inline constexpr const char* blenderUninstallFailed = "卸载 Blender 插件失败：";
// Before/After pair around the joined Blender version list, as for After Effects.
inline constexpr const char* blenderInstalledBefore = "已为 Blender ";
inline constexpr const char* blenderInstalledAfter =
    " 安装 qel-agent。请在 Blender 偏好设置中启用插件，然后在 3D 视图右侧侧栏打开 qel-agent 并点击 Start。";
inline constexpr const char* blenderUninstalledBefore = "已卸载 Blender ";
inline constexpr const char* blenderUninstalledAfter = " 的 qel-agent。";
inline constexpr const char* noBlenderPayload = "没有可用的 Blender 插件载荷。";

// Houdini package.
inline constexpr const char* houdiniInstalledBefore = "已为 ";
inline constexpr const char* houdiniInstalledAfter = " 个版本写入插件指针。请重启 Houdini 后生效。Start 和网关仍要自己做。";
inline constexpr const char* houdiniSourceNotFound = "找不到执行器载荷：";
inline constexpr const char* houdiniNoVersionDirectories = "请先安装或至少启动过一次 Houdini。";
inline constexpr const char* houdiniNoneSelected = "请先勾选要安装的版本。";
inline constexpr const char* houdiniUnrecognizedUnchecked = "未识别的插件版本未勾选，未写入。";
inline constexpr const char* houdiniUninstalled = "已卸载。若 Houdini 仍在运行，请重启后才卸干净。";
// Has no closing full stop, unlike its neighbours.
inline constexpr const char* houdiniNoRecord = "没有安装记录，无法按勾选卸载";
inline constexpr const char* houdiniNoneRemovable = "没有可卸载的已安装版本。";
// The "cannot …" texts are followed by a path, and fullWidthColon can then introduce the
// underlying error description.
inline constexpr const char* houdiniCannotCopyTo = "无法拷贝到 ";
inline constexpr const char* houdiniCannotReplaceCopy = "无法替换载荷拷贝 ";
inline constexpr const char* houdiniCannotWriteMarker = "无法写入载荷标记 ";
inline constexpr const char* houdiniCannotWrite = "无法写入 ";
inline constexpr const char* houdiniCannotWriteRecord = "无法写入安装记录 ";
inline constexpr const char* houdiniCannotDelete = "无法删除 ";
inline constexpr const char* fullWidthColon = "：";
inline constexpr const char* noServicesRoot = "没有可用的 tarrows 根。";
inline constexpr const char* noHoudiniPayload = "找不到执行器载荷。";
// The four scan-summary pieces interleave three counts: scanned, then installed, then
// unrecognized; PluginActionController::scanSummary joins them.
inline constexpr const char* scanSummaryScanned = "扫描到 ";
inline constexpr const char* scanSummaryInstalled = " 个版本 · 已安装 ";
inline constexpr const char* scanSummaryUnrecognized = " 个 · 未识别 ";
inline constexpr const char* scanSummaryEnd = " 个";

// Houdini mouse buttons.
inline constexpr const char* mouseSwappedBefore = "已为 ";
inline constexpr const char* mouseSwappedAfter = " 个版本写入鼠标对调。请重启 Houdini 后生效。";
inline constexpr const char* mouseResetBefore = "已为 ";
inline constexpr const char* mouseResetAfter = " 个版本恢复默认鼠标按键。请重启 Houdini 后生效。";
inline constexpr const char* mouseNoneSelected = "请先勾选要修改的版本。";
inline constexpr const char* mouseNoneWritable = "没有可写入的 Houdini 版本。";
// The description of a failed swap where houdini.env links into a folder that is gone;
// it stands where the system's own description of an error would.
inline constexpr const char* envLinkFolderMissingBefore = "The folder \u201c";
// Closes the quoted folder path; the two halves use curly quotes, not ASCII quotes.
inline constexpr const char* envLinkFolderMissingAfter = "\u201d that houdini.env links to does not exist.";

// Version lists in outcome texts are joined with the ideographic comma.
inline constexpr const char* versionSeparator = "、";

}  // namespace tarrow::manager::installer_texts
