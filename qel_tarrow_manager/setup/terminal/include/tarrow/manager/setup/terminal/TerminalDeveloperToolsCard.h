// The developer-tools card ("开发工具"): whether the command-line developer tools,
// Homebrew and the user's ssh-agent are there, the offer to install the first two
// with the progress of a running installation, and the switches for Homebrew
// installs and the SSH agent. It shows the developer-tools controller and the
// runtime's settings; the controller's outcome messages are its notice. It detects
// once each time it is shown and again on "重新检测". Main thread only.
#pragma once

#include "tarrow/manager/HomebrewPackageDownload.h"
#include "tarrow/manager/StatusPills.h"
#include "tarrow/manager/TerminalDeveloperToolsController.h"
#include "tarrow/manager/TerminalDeveloperToolsStatus.h"
#include "tarrow/manager/setup/terminal/TerminalCardFrame.h"

#include <functional>
#include <optional>

namespace tarrow::manager {
class ServerRuntime;
}  // namespace tarrow::manager

namespace tarrow::manager::kit {
class ChromeButton;
class StatusPill;
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::setup::terminal {

// What the card hands to the controller's installs and asks of the machine; each
// member left empty takes the real one. Tests replace them.
struct DeveloperToolsCardActions {
  TerminalDeveloperToolsController::LaunchInstaller launchCommandLineTools;
  HomebrewDownloadOperation downloadHomebrew;
  TerminalDeveloperToolsController::OpenInstaller openInstaller;
  std::function<bool()> isAppleSilicon;
  // The Homebrew project's web site, named where the one-click install is not offered.
  QString homebrewWebsiteHost;
};

// The texts of the tool rows and the ssh-agent line.
QString commandLineToolsPillText(const TerminalDeveloperToolsStatus& status);
QString sshAgentStateText(const TerminalDeveloperToolsStatus::SSHAgent& agent);

// A spinner and a text, with "停止等待" where the wait can be ended.
class WaitingLine : public QWidget {
  Q_OBJECT
 public:
  explicit WaitingLine(QWidget* parent = nullptr);
  void setLine(const QString& text, bool canStop);
  QString text() const;
  kit::ChromeButton* stopButton() const { return stop_; }
  QSize sizeHint() const override;

 signals:
  void stopRequested();

 private:
  ProgressSpinner* spinner_;
  kit::TextLabel* text_;
  kit::ChromeButton* stop_;
};

class TerminalDeveloperToolsCard : public TerminalCardFrame {
  Q_OBJECT
 public:
  TerminalDeveloperToolsCard(ServerRuntime* server, TerminalDeveloperToolsController* tools,
                             DeveloperToolsCardActions actions = {}, kit::NoticeClock* clock = nullptr,
                             QWidget* parent = nullptr);

  // What a tool row shows: its pill (none before the first detection) and its action side.
  struct ToolRowView {
    std::optional<QString> pillText;
    std::optional<StatusPillKind> pillKind;
    kit::ChromeButton* button;  // null when the row shows no button
    std::optional<QString> waitingText;
    kit::ChromeButton* stopButton;  // "停止等待", null when the wait cannot be ended here
    std::optional<QString> explanation;  // a text in place of a button
  };
  ToolRowView commandLineToolsRow() const;
  ToolRowView homebrewRow() const;
  kit::ChromeButton* detectButton() const { return detect_; }
  bool showsBrewInstallSection() const;
  CheckRow* brewInstallSwitch() const { return brewSwitch_; }
  CheckRow* sshAgentSwitch() const { return sshSwitch_; }
  // The colour the Homebrew warning is drawn in now.
  QColor brewWarningColor() const;
  // The ssh-agent line: its pill kind and text; none while hidden.
  std::optional<std::pair<StatusPillKind, QString>> sshAgentLine() const;
  bool showsRunningNotice() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct ToolRow {
    kit::StatusPill* pill;
    QString pillText;
    StatusPillKind pillKind = StatusPillKind::off;
    WaitingLine* waiting;
    kit::ChromeButton* button;
    kit::TextLabel* explanation;
  };
  ToolRow makeToolRow(const QString& title, const QString& description, const QString& buttonTitle);
  ToolRowView viewOf(const ToolRow& row) const;
  void sync();
  static void showPill(ToolRow& row, std::optional<std::pair<QString, StatusPillKind>> pill);
  static void showAction(ToolRow& row, std::optional<std::pair<QString, bool>> waiting, bool showsButton,
                         std::optional<QString> explanation);

  ServerRuntime* server_;
  TerminalDeveloperToolsController* tools_;
  DeveloperToolsCardActions actions_;
  kit::ChromeButton* detect_;
  ToolRow commandLineTools_;
  ToolRow homebrew_;
  QWidget* brewSection_;
  CheckRow* brewSwitch_;
  kit::TextLabel* brewWarning_;
  QColor (*brewWarningColor_)() = nullptr;
  CheckRow* sshSwitch_;
  QWidget* sshLine_;
  kit::StatusPill* sshPill_;
  StatusPillKind sshPillKind_ = StatusPillKind::off;
  kit::TextLabel* sshText_;
  kit::TextLabel* running_;
};

}  // namespace tarrow::manager::setup::terminal
