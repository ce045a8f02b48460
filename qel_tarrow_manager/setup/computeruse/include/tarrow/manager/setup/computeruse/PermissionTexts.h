// The texts of the computer-use permission views, kept together so that they can be
// read side by side. Thread-safe constants.
#pragma once

namespace tarrow::manager::setup::permission_texts {

// The privacy lists, also the drag helper's list names.
inline constexpr const char* accessibilityList = "辅助功能";
inline constexpr const char* screenRecordingList = "屏幕录制";

// Where the system keeps each list; the desktop's settings opener gets the same URL.
inline constexpr const char* accessibilitySettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr const char* screenRecordingSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

// Privacy service names of the reset tool.
inline constexpr const char* accessibilityService = "Accessibility";
inline constexpr const char* screenCaptureService = "ScreenCapture";

inline constexpr const char* cardTitle = "辅助功能与屏幕录制";
inline constexpr const char* cardSubtitle = "授权记在 Tarrow 上，只需一次";
inline constexpr const char* accessibilityDetail = "移动、点击鼠标和键盘输入；监听 ESC 中止键";
inline constexpr const char* screenRecordingDetail = "截图";
inline constexpr const char* granted = "已允许";
inline constexpr const char* notGranted = "未允许";
inline constexpr const char* openSettings = "打开系统设置";
inline constexpr const char* relaunchNotice = "打开屏幕录制后，需要退出并重新打开 Tarrow 才会生效。";
inline constexpr const char* relaunchButton = "退出并重新打开";
inline constexpr const char* resetNotice = "系统设置里已经打开，这里仍显示未允许？重置后再授权一次。";
inline constexpr const char* resetButton = "重置授权";
// What the card says when no desktop serves the session; the reason follows.
inline constexpr const char* noDesktopPrefix = "没有可用的桌面：";

inline constexpr const char* safetyTitle = "随时可以停下来";
inline constexpr const char* safetyBody =
    "按 ESC，或点击屏幕顶部横幅上的“停止”，或在这里停止服务端；锁屏和睡眠也会中止。你移动鼠标或打字时，Agent "
    "会自动暂停，停手 2 秒后继续。中止后 Agent 无法自行恢复。";

// The drag helper.
inline constexpr const char* helperPath = "系统设置 › 隐私与安全性 › %1";
inline constexpr const char* helperTitle = "把 Tarrow 拖进列表";
inline constexpr const char* helperCloseTip = "关闭引导";
inline constexpr const char* helperIconTip = "按住拖过去";
inline constexpr const char* helperArrow = "拖到%1";
inline constexpr const char* helperLeft = "左边";
inline constexpr const char* helperRight = "右边";
inline constexpr const char* helperStep1 = "按住上面的图标，拖到%1系统设置的「%2」列表里松手。";
inline constexpr const char* helperStep2 = "打开列表里「%1」右边的开关。";
inline constexpr const char* helperStep3 = "回到 Tarrow，状态会自动变成“已允许”。";
inline constexpr const char* helperFooter = "拖不进去？点列表下方的“+”，选择「%1」。";

// The Linux desktop's settings programs.
inline constexpr const char* noGraphicalDesktop = "没有图形桌面，无法打开系统设置。";
inline constexpr const char* noSettingsProgram = "没有找到桌面的系统设置程序。";
inline constexpr const char* settingsProgramFailed = "无法启动系统设置：";

}  // namespace tarrow::manager::setup::permission_texts
