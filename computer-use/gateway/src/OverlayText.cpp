/*
 * Holds the overlay's user-facing strings in a Chinese and an English table. The table is picked
 * once per process from the first preferred language in the environment. The format helper fills a
 * single "%@" placeholder. missing uses it to join permission names with the table's own list
 * separator into the missing-permission message.
 */
#include "tarrow/deskwarden/OverlayText.h"

#include <cstdlib>

#include "tarrow/text/Text.h"

namespace tarrow::deskwarden {

// Values are given positionally, so their order must match OverlayText's field order exactly.
const OverlayText& OverlayText::chinese() {
  static const OverlayText t{
      "您的电脑正在被 Tarrow 控制",
      "您的 Agent 可以读取屏幕并操作您的电脑。\n您可以按 ESC 或点击“停止”，随时中止 Tarrow 的控制。",
      "停止",
      "Tarrow 正在控制您的电脑 · 按 ESC 中止",
      "检测到您在操作，Tarrow 已暂停 · 按 ESC 中止",
      "已中止 Tarrow 的控制。如需继续，请在 Tarrow 中重新启动 Computer Use。",
      "Tarrow 未就绪：%@",
      "辅助功能",
      "屏幕录制",
      "、",
      "缺少%@权限",
      "无法监听 ESC 中止键",
      "控制提示无法显示",
  };
  return t;
}

const OverlayText& OverlayText::english() {
  static const OverlayText t{
      "Tarrow is controlling your computer",
      "Your agent can read the screen and operate your computer.\nPress Esc or click Stop at any time to end "
      "Tarrow's control.",
      "Stop",
      "Tarrow is controlling your computer · Press Esc to stop",
      "You're using the computer, so Tarrow has paused · Press Esc to stop",
      "Tarrow's control has ended. To continue, restart Computer Use in Tarrow.",
      "Tarrow is not ready: %@",
      "Accessibility",
      "Screen Recording",
      ", ",
      "missing permission: %@",
      "cannot listen for the Esc key",
      "the control notice cannot be shown",
  };
  return t;
}

// Only the first preferred language counts. Any value starting with "zh" in any case, such as
// "zh_CN.UTF-8", selects Chinese; anything else, or an empty list, selects English.
const OverlayText& OverlayText::choose(const std::vector<std::string>& preferredLanguages) {
  if (!preferredLanguages.empty() && text::asciiLower(preferredLanguages.front()).rfind("zh", 0) == 0) {
    return chinese();
  }
  return english();
}

// LANGUAGE wins when it holds at least one non-empty colon-separated entry. Otherwise the first
// usable of LC_ALL, LC_MESSAGES and LANG is returned alone. Unset, empty, "C" and "POSIX" values
// are skipped, and an empty list results when nothing is usable.
std::vector<std::string> OverlayText::preferredLanguages() {
  std::vector<std::string> list;
  auto usable = [](const char* value) {
    return value && *value && std::string(value) != "C" && std::string(value) != "POSIX";
  };
  if (const char* language = std::getenv("LANGUAGE"); usable(language)) {
    std::string all = language, item;
    // The appended ":" flushes the last entry, so "zh_CN:en" yields ["zh_CN", "en"] and empty
    // entries from "::" are dropped.
    for (char c : all + ":") {
      if (c == ':') {
        if (!item.empty()) list.push_back(item);
        item.clear();
      } else {
        item += c;
      }
    }
    if (!list.empty()) return list;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name); usable(value)) return {value};
  }
  return list;
}

// Evaluated once on first call; later changes to the environment do not switch the language.
const OverlayText& OverlayText::current() {
  static const OverlayText& chosen = choose(preferredLanguages());
  return chosen;
}

// Replaces only the first "%@"; a format without one is returned unchanged.
std::string OverlayText::format(const std::string& format, const std::string& argument) {
  std::string out = format;
  if (auto at = out.find("%@"); at != std::string::npos) out.replace(at, 2, argument);
  return out;
}

// Any value other than accessibility is named as screen recording. With the English table,
// [accessibility, screenRecording] gives "missing permission: Accessibility, Screen Recording".
std::string OverlayText::missing(const std::vector<Permission>& permissions) const {
  std::string joined;
  for (std::size_t i = 0; i < permissions.size(); ++i) {
    if (i) joined += listSeparator;
    joined += permissions[i] == Permission::accessibility ? accessibility : screenRecording;
  }
  return format(missingPermissions, joined);
}

}  // namespace tarrow::deskwarden
