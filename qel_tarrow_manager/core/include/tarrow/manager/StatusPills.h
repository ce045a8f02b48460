// The status pills a service shows: a title in front of a short coloured status word.
// Value types; thread-safe.
#pragma once

#include <QString>

namespace tarrow::manager {

// off: grey (未运行, 未连接); run: green with a dot (运行中, 已连接); ok: green, settled
// (已安装); skip: amber caution (已暂停, 未识别的插件版本).
enum class StatusPillKind { off, run, ok, skip };

struct StatusPillItem {
  QString title;
  QString value;
  StatusPillKind kind = StatusPillKind::off;
  bool operator==(const StatusPillItem&) const = default;
};

}  // namespace tarrow::manager
