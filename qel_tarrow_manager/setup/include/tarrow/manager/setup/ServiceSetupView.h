// The guided setup of one service, the page the control center shows for every
// service with a setup timeline: a header, the After Effects notice with its reset
// button while Framewarden reports trouble, a status panel (a side column on wide
// panes, an inline panel above the steps otherwise), the timeline of setup steps with
// each step's controls, the terminal service's extra cards, and the "更多设置"
// section with the port and the service's further settings.
//
// The view observes its runtime, the manager and the runtime's three installer
// controllers and redraws on their `changed()`. Its own state is which step is
// open, the computer-use privileges it last saw, the port text being typed and
// whether the settings section is open. While shown it scans the service's host
// versions once and, for the computer-use service, checks the privileges every 2 s
// (also asking the gateway's health while it runs). Main thread only.
#pragma once

#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/setup/ServiceSetupSteps.h"
#include "tarrow/manager/setup/ServiceTimeline.h"
#include "tarrow/manager/setup/computeruse/PermissionCommands.h"
#include "tarrow/manager/windows/ControlCenter.h"

#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace tarrow::manager::kit {
class CardNoticeLayer;
class ChromeButton;
class ChromeIcon;
class NoticeClock;
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::windows {
class GatewayPortSetting;
}

namespace tarrow::manager::setup {

namespace terminal {
class FolderChooser;
}

// What the page takes from its surroundings.
struct ServiceSetupEnvironment {
  // Required: every action that talks to the manager or starts a task needs it.
  ServerManager* manager = nullptr;
  // The desktop session, drag helper and commands of the permissions card; unset
  // parts are the running manager's.
  PermissionsEnvironment permissions;
  // The two privileges Deskwarden works with, as the manager sees them for itself.
  // Unset: the desktop session's privilege report.
  std::function<bool()> accessibilityTrusted;
  std::function<bool()> screenCapturePreflight;
  // Where the folders card picks folders; unset: the folder dialog.
  terminal::FolderChooser* folderChooser = nullptr;
  // Timers of the privilege poll and the notices; the event loop's when unset.
  kit::NoticeClock* clock = nullptr;
  // The service's overflow menu beside the title; `onCopySkill` is what its copy
  // command runs. Unset: no menu.
  std::function<QWidget*(ServerRuntime& server, std::function<void()> onCopySkill, QWidget* parent)>
      makeOverflowMenu;
};

class ServiceSetupView : public QWidget {
  Q_OBJECT
 public:
  ServiceSetupView(ServiceSetupEnvironment environment, ServerRuntime* server, bool showsSidebar,
                   std::optional<ServiceSetupStepID> initialStep = std::nullopt, QWidget* parent = nullptr);
  ~ServiceSetupView() override;

  static constexpr std::chrono::milliseconds privilegePollInterval{2000};
  static constexpr int sidebarWidth = 205;

  ServerRuntime* server() const { return server_; }
  ServerManager* manager() const { return env_.manager; }
  // Progress as of now.
  ServiceSetupSteps steps() const { return ServiceSetupSteps(*server_, permissionsGranted_); }

  bool showsSidebar() const { return showsSidebar_; }
  // The wide layout follows the width the page is given; the view keeps its state.
  void setShowsSidebar(bool shows);
  std::optional<ServiceSetupStepID> expandedStep() const { return expandedStep_; }
  void expandSetupStep(ServiceSetupStepID step);
  void toggleSetupStep(ServiceSetupStepID step);
  bool permissionsGranted() const { return permissionsGranted_; }
  // The permissions card reports a change at once, without waiting for the poll.
  void setPermissionsGranted(bool granted);
  const QString& portText() const { return portText_; }
  bool settingsExpanded() const { return settingsExpanded_; }
  void setSettingsExpanded(bool expanded);

  // The three action tasks of the page.
  void refresh();
  void stop();
  void restart();
  // The port setting's apply action.
  void applyPort();

  // Views, for tests and pictures.
  ServiceTimeline* timeline() const { return timeline_; }
  ServiceTimelineStep* timelineStep(ServiceSetupStepID step) const;
  QWidget* readyNotice() const { return readyNotice_; }
  QWidget* inlineStatusPanel() const { return inlinePanel_; }
  QWidget* statusSidebar() const { return sidebar_; }
  QWidget* afterEffectsNotice() const { return aeNotice_; }
  kit::ChromeButton* resetButton() const { return resetButton_; }
  QString statusTitle() const;
  QString tipTitle() const;
  QString tipText() const;
  // The status rows of the sidebar card: label, value, good.
  struct StatusRow {
    QString label;
    QString value;
    bool good = false;
  };
  std::vector<StatusRow> statusRows() const;
  QString settingsSubtitle() const;
  QAbstractButton* settingsToggle() const { return settingsToggle_; }
  QWidget* settingsContent() const { return settingsContent_; }
  windows::GatewayPortSetting* portSetting() const { return portSetting_; }
  kit::CardNoticeLayer* portNotice() const { return portNotice_; }
  kit::NoticeClock& clock() const { return *clock_; }
  const PermissionsEnvironment& permissionsEnvironment() const { return env_.permissions; }
  terminal::FolderChooser* folderChooser() const { return env_.folderChooser; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void build();
  QWidget* buildHeader();
  QWidget* buildAfterEffectsNotice();
  QWidget* buildSettings();
  void sync();
  void syncSteps(const ServiceSetupSteps& steps);
  void syncStatus(const ServiceSetupSteps& steps);
  void syncSettings();
  void react(const ServiceSetupSteps& steps);
  void startScan();
  void startPrivilegePoll();
  void privilegePass();
  bool readPrivileges() const;

  ServiceSetupEnvironment env_;
  kit::NoticeClock* clock_;
  ServerRuntime* server_;
  bool showsSidebar_;
  std::optional<ServiceSetupStepID> expandedStep_;
  bool permissionsGranted_ = false;
  QString portText_;
  bool settingsExpanded_ = false;
  std::optional<ServiceSetupStepID> initialStep_;

  // The last values seen, so that a change (not the first value) starts a reaction.
  struct Seen {
    std::optional<ServiceSetupStepID> currentStep;
    std::optional<QString> installerWarning;
    qint64 port = 0;
    int installedCount = 0;
    bool backendConnected = false;
    std::optional<QString> errorMessage;
    GatewayState gatewayState = GatewayState::notRunning;
  } seen_;
  bool syncing_ = false;
  std::shared_ptr<void> pollTimer_;
  std::shared_ptr<bool> scanAlive_;

  ServiceTimeline* timeline_ = nullptr;
  QWidget* readyNotice_ = nullptr;
  std::map<ServiceSetupStepID, ServiceTimelineStep*> stepViews_;
  QWidget* aeNotice_ = nullptr;
  kit::TextLabel* aeMessage_ = nullptr;
  kit::ChromeButton* resetButton_ = nullptr;
  QWidget* inlinePanel_ = nullptr;
  QWidget* sidebar_ = nullptr;
  class SetupStatusPanel* inlineStatus_ = nullptr;
  class SetupStatusPanel* sidebarStatus_ = nullptr;
  kit::ChromeIcon* infoIcon_ = nullptr;
  kit::ChromeIcon* trailChevron_ = nullptr;
  kit::TextLabel* tipTitle_ = nullptr;
  kit::TextLabel* tipText_ = nullptr;
  QAbstractButton* settingsToggle_ = nullptr;
  QWidget* settingsContent_ = nullptr;
  windows::GatewayPortSetting* portSetting_ = nullptr;
  kit::CardNoticeLayer* portNotice_ = nullptr;
};

// The control center's maker of guided-setup pages: each page is a ServiceSetupView
// of `environment` with no initial step.
windows::ServiceDetailFactory serviceDetailFactory(ServiceSetupEnvironment environment);

// The content of one step when it opens.
QWidget* makeSetupStepContent(ServiceSetupView& view, ServiceSetupStepID step);
// The terminal service's cards below the timeline.
std::vector<QWidget*> terminalSetupCards(ServiceSetupView& view);
// The service's further settings inside "更多设置", below the port and its hints.
std::vector<QWidget*> furtherSettingsCards(ServiceSetupView& view, QWidget* parent);

}  // namespace tarrow::manager::setup
