// The one-line summary of the terminal settings ("命令行设置") with its "调整" button,
// which the embedding view answers by opening the full settings. It follows the
// runtime's settings. Main thread only.
#pragma once

#include "tarrow/manager/TerminalSandboxSettings.h"
#include "tarrow/manager/setup/terminal/TerminalCardFrame.h"

#include <cstdint>
#include <functional>

namespace tarrow::manager {
class ServerRuntime;
}  // namespace tarrow::manager

namespace tarrow::manager::kit {
class ChromeButton;
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::setup::terminal {

// "高风险命令：已允许 3 项，其余 15 项拦截".
QString riskItemsSummaryText(std::int64_t allowed, std::int64_t total);
// "工具环境：所有目录共用" or "工具环境：每个目录独立".
QString homeModeSummaryText(TerminalHomeMode mode);
// The three parts joined by " · "; ids outside the risk table do not count.
QString terminalSettingsSummaryLine(const TerminalSandboxSettings& settings);

class TerminalSettingsSummary : public TerminalCardFrame {
  Q_OBJECT
 public:
  TerminalSettingsSummary(ServerRuntime* server, std::function<void()> onAdjust, QWidget* parent = nullptr);
  QString shownLine() const;
  kit::ChromeButton* adjustButton() const { return adjust_; }

 private:
  void sync();

  ServerRuntime* server_;
  QWidget* heading_ = nullptr;
  kit::ChromeButton* adjust_;
  QString line_;
};

}  // namespace tarrow::manager::setup::terminal
