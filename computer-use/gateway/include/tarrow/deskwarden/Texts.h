// Every text that Deskwarden shows an agent or writes to its log, in one place
// so that the wording can be read and checked as a whole. HTTP messages are
// Simplified Chinese; command-line errors are English. The overlay's own
// texts, which follow the user's language, live in OverlayText.
#pragma once

#include <string>

namespace tarrow::deskwarden::texts {

// Command line and start-up.
inline constexpr const char* invalidArgument = "Invalid argument: ";
// A complete message, unlike `invalidArgument` above, which is only a prefix and needs the
// offending argument appended after its trailing space.
inline constexpr const char* invalidListenPort = "Invalid argument: --listen-port";
// Ends right after the colon, so the caller's port number completes a loopback URL, e.g.
// "...127.0.0.1:" followed by 8080.
inline constexpr const char* bannerPrefix = "qel-agent deskwarden http://127.0.0.1:";
inline constexpr const char* startFailed = "qel-agent deskwarden 启动失败：";
// The newline puts the control word on a second line after the program name.
inline constexpr const char* statusText = "qel-agent deskwarden\ncontrol: ";
inline constexpr const char* notFound = "Not Found\n";

// Log lines of the supervisor and the detector loader.
inline constexpr const char* logTapReenabled = "qel-agent computer-use: 系统停用了事件监听，已重新启用";
// The prefix opens a full-width parenthesis and the suffix below closes it; whatever is placed
// between them gets no extra spacing.
inline constexpr const char* logAbortedPrefix = "qel-agent computer-use: 用户已中止控制（";
inline constexpr const char* logAbortedSuffix = "）";
inline constexpr const char* logDetectorFailed = "qel-agent computer-use: 控件检测模型加载失败：";

// Refusal messages.
inline constexpr const char* bodyNotObject =
    "请求体必须是 JSON 对象，例如 {\"action\":\"screenshot\",\"path\":\"/tmp/s.png\"}。";
inline constexpr const char* missingAction = "缺少 action 字段。";
inline constexpr const char* unknownActionPrefix = "未知 action：";
// The upper bound is the count itself, so 3 displays give "1...3"; a count of 0 still yields the
// text "1...0".
inline std::string badDisplay(std::size_t count) {
  return "display 必须是 list_displays 返回的编号（1..." + std::to_string(count) + "）。";
}
inline constexpr const char* badWait = "wait 需要 duration（秒），范围 0...30。";
inline constexpr const char* debugUnavailable = "debug 参数只在调试构建中可用。";
inline std::string appNotRunning(const std::string& app) { return "没有找到正在运行的 App：" + app + "。"; }
inline constexpr const char* noFrontmostApp = "没有前台 App。";
inline constexpr const char* badOCR = "ocr 只能是 \"auto\"、true 或 false。";
inline constexpr const char* badHeldModifiers =
    "text 是点击或滚动时按住的修饰键，例如 \"shift\"、\"cmd\"、\"cmd+shift\"。";
inline constexpr const char* badDragStart = "left_click_drag 需要 start 和 coordinate，均为截图坐标 [x, y]。";
inline constexpr const char* badScrollAmount = "amount 范围 1...50。";
inline constexpr const char* badScrollDirection = "direction 必须是 up、down、left 或 right。";
inline constexpr const char* keyNeedsText = "key 需要 text，例如 \"cmd+c\"、\"Return\"。";
// The name is inserted exactly as given, with no quoting, ahead of the fixed list of accepted
// spellings.
inline std::string unknownKey(const std::string& name) {
  return "不认识的键名：" + name + "。支持 xdotool 写法，例如 Return、Tab、Escape、BackSpace、Delete、Up、F5、cmd+shift+s。";
}
// Unlike `unknownKey`, the name leads the sentence with a space after it.
inline std::string notModifier(const std::string& name) { return name + " 不是修饰键；组合键写成 修饰键+主键，例如 cmd+c。"; }
inline constexpr const char* emptyKeyText = "key 的 text 为空。";
inline constexpr const char* typeNeedsText = "type 需要非空的 text。";
inline constexpr const char* typeTooLong = "text 超过 4000 个字符，请分段输入。";
inline constexpr const char* badElement = "element 必须是 elements 列表里的 id。";
inline constexpr const char* noSnapshot = "还没有元素快照。先调用 screenshot（elements: true）或 elements。";
inline constexpr const char* unknownSnapshot = "snapshot 不存在。请使用最近一次截图返回的 snapshot。";
// Same closed-range wording as `badDisplay`: 12 elements give "1...12".
inline std::string elementOutOfRange(std::size_t count) {
  return "element 超出范围（1..." + std::to_string(count) + "）。";
}
// Ranges are written half-open with "0..<", so a 1280×800 screenshot gives "0..<1280, 0..<800",
// meaning the largest valid x is 1279 and y is 799.
inline std::string badCoordinate(std::int64_t width, std::int64_t height) {
  return "coordinate 必须是截图坐标 [x, y]，范围 0..<" + std::to_string(width) + ", 0..<" + std::to_string(height) +
         "。";
}
inline constexpr const char* setTextNeedsText = "set_text 需要 text。";
inline constexpr const char* setTextTooLong = "text 超过 4000 个字符。";
inline constexpr const char* notATextField = "这个元素不是输入框，不支持 set_text。请用 left_click 后 type。";
inline constexpr const char* screenshotNeedsPath = "screenshot 需要 path 字段（绝对路径，.png 结尾）。";
inline constexpr const char* pathNotAbsolute = "path 必须是绝对路径。";
inline constexpr const char* pathHasNul = "path 不能包含 NUL 字符。";
inline constexpr const char* pathTooLong = "path 过长。";
inline constexpr const char* pathDotSegments = "path 不能包含 . 或 .. 路径段。";
inline constexpr const char* pathNotPNG = "path 必须以 .png 结尾。";
// The parent path is placed verbatim between the two fixed phrases.
inline std::string parentMissing(const std::string& parent) {
  return "父目录不存在：" + parent + "。gateway 不会创建目录。";
}
inline constexpr const char* pathIsSymlink = "path 是符号链接，拒绝写入。";
inline constexpr const char* pathExists = "目标已存在且不是 PNG 文件，拒绝覆盖。";
inline constexpr const char* staleElement = "界面已变化，这个编号已失效。请重新截图（elements: true）后再选。";
inline constexpr const char* displayChanged = "显示器尺寸或位置已变化，旧截图坐标失效。请重新截图。";
// The numbered form names the display through its number; `displayChanged` above is the same
// sentence without one.
inline std::string displayChangedNumbered(std::int64_t number) {
  return "显示器 " + std::to_string(number) + " 的尺寸或位置已变化，旧截图坐标失效。请重新截图。";
}
inline constexpr const char* userActive = "用户正在操作电脑，Tarrow 已暂停。请稍后重试，或询问用户是否继续。";
inline constexpr const char* userAborted = "用户已中止 Tarrow 的控制。请停止操作并询问用户；不要尝试重新开启。";
inline constexpr const char* elementsFailedPrefix = "读取界面元素失败：";
inline constexpr const char* screenshotFailedPrefix = "截图失败：";
inline constexpr const char* inputFailed = "注入事件失败。";
inline constexpr const char* recordingFailed = "录制失败。";
// Prefix and suffix carry no spaces, so the permission names between them sit directly against
// both.
inline constexpr const char* permissionMissingPrefix = "缺少";
inline constexpr const char* permissionMissingSuffix =
    "权限。请让用户在 系统设置 → 隐私与安全性 中为 Tarrow 打开，不要替用户操作。";
inline constexpr const char* permissionAccessibility = "辅助功能";
inline constexpr const char* permissionScreenRecording = "屏幕录制";
// A full-width enumeration comma, the separator for the two permission names listed above.
inline constexpr const char* permissionSeparator = "、";
inline constexpr const char* abortChannelUnavailable = "无法监听用户的 ESC 中止键，已拒绝控制。请报告用户。";
inline constexpr const char* overlayUnavailable = "控制提示无法显示，已拒绝控制。请报告用户。";
inline constexpr const char* displayUnavailable = "没有可用的显示器。";
// The session offers no desktop at all (Linux without a usable X server).
inline std::string desktopUnavailable(const std::string& detail) {
  // The detail comes first, followed by the fixed statement of what a usable X11 session needs.
  return "桌面不可用：" + detail +
         "。Deskwarden 在 Linux 上需要 X11 会话：DISPLAY 指向带 RANDR 1.5、XTEST、XInputExtension 2.2 和 SHAPE "
         "扩展的 X 服务器（Wayland 暂不支持）。请报告用户，不要替用户操作。";
}
// A complete log line with no placeholder, unlike the prefixed log texts above.
inline constexpr const char* logDesktopLost = "qel-agent computer-use: X 服务器连接已断开，无法继续控制";

}  // namespace tarrow::deskwarden::texts
