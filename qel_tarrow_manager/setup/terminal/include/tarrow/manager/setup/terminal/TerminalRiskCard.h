// The card of the risk switches ("高风险命令"): one check box per risk item, grouped
// under "文件", "git" and "其他" in table order. A switch asks the runtime to allow or
// forbid its item; the runtime refuses while the gateway starts, runs or stops, and
// its refusal (also that of clearing the tool homes) shows as the card's notice.
// Main thread only.
#pragma once

#include "tarrow/manager/setup/terminal/TerminalCardFrame.h"

#include <map>
#include <string>

namespace tarrow::manager {
class ServerManager;
class ServerRuntime;
}  // namespace tarrow::manager

namespace tarrow::manager::setup::terminal {

class TerminalRiskCard : public TerminalCardFrame {
  Q_OBJECT
 public:
  TerminalRiskCard(ServerRuntime* server, kit::NoticeClock* clock = nullptr, QWidget* parent = nullptr);

  // The row of a risk item, or null for an id the table does not have.
  CheckRow* row(const std::string& itemId) const;
  // The group headings in the order shown.
  QStringList groupTitles() const { return groupTitles_; }

 private:
  void sync();

  ServerRuntime* server_;
  std::map<std::string, CheckRow*> rows_;
  QStringList groupTitles_;
};

}  // namespace tarrow::manager::setup::terminal
