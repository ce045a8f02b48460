// The computer-use service's permission card and safety card, shown by its guided
// setup: the permission card in the permissions step, the safety card at the top of
// the gateway step.
//
// The permission card shows the Accessibility and Screen Recording privileges as last
// tested, asks for a missing one (the system's prompt, the settings at its list and
// the drag helper beside them), resets the manager's privacy entries, and offers to
// quit and reopen the manager, which a new Screen Recording grant needs. While it is
// on screen it tests both privileges every 2 s on its clock and tells its owner
// whether both are present: on the first pass always, afterwards on a change only.
// When no desktop serves the session both privileges are missing and the card says
// what the session lacks.
//
// Main thread only; the reset tool runs on a background thread the card waits for.
#pragma once

#include "tarrow/manager/StatusPills.h"
#include "tarrow/manager/setup/computeruse/DesktopSession.h"
#include "tarrow/manager/setup/computeruse/PermissionCommands.h"

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;

namespace tarrow::manager::kit {
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::setup {

class ComputerUsePermissionsCard : public QWidget {
  Q_OBJECT
 public:
  ComputerUsePermissionsCard(PermissionsEnvironment environment, std::function<void(bool)> onPermissionsChange,
                             QWidget* parent = nullptr);
  // On the running manager's desktop session, shared drag helper and commands.
  explicit ComputerUsePermissionsCard(std::function<void(bool)> onPermissionsChange, QWidget* parent = nullptr)
      : ComputerUsePermissionsCard(PermissionsEnvironment::system(), std::move(onPermissionsChange), parent) {}
  ~ComputerUsePermissionsCard() override;

  bool accessibility() const { return accessibility_; }
  bool screenRecording() const { return screenRecording_; }
  bool isPolling() const { return polling_; }

  // The operations behind the card's buttons.
  void requestAccessibilityPermission();
  void requestScreenRecordingPermission(std::function<void()> done = {});
  // Resets what is missing now, then asks again; `done` runs when the flow has asked.
  void resetPermissions(std::function<void()> done = {});
  void relaunch();

  // The card's parts, for tests and the setup view.
  QAbstractButton* accessibilityButton() const;
  QAbstractButton* screenRecordingButton() const;
  QAbstractButton* relaunchButton() const;
  QAbstractButton* resetButton() const;
  QWidget* resetNotice() const;
  // What each row's pill says: the list's name, the status word and its kind.
  StatusPillItem accessibilityStatus() const;
  StatusPillItem screenRecordingStatus() const;
  // The line that says what the session lacks; hidden while there is nothing to say.
  kit::TextLabel* explanation() const;

  static constexpr std::chrono::milliseconds pollInterval{2000};

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Parts;
  void pollPermissions();
  void scheduleNextPass();
  void stopPolling();
  void apply();
  void setExplanation(const std::optional<QString>& text);

  PermissionsEnvironment environment_;
  std::function<void(bool)> onPermissionsChange_;
  bool accessibility_ = false;
  bool screenRecording_ = false;
  std::optional<QString> desktopProblem_;
  std::optional<QString> openProblem_;
  bool polling_ = false;
  bool firstPassDone_ = false;
  kit::NoticeClock::Token pollToken_;
  std::unique_ptr<Parts> parts_;
  // Outlives the card in background flows so that they know it is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The safety card: how the user stops the agent at any time, and what stops it for
// good. It has no controls.
class ComputerUseSafetyCard : public QWidget {
  Q_OBJECT
 public:
  explicit ComputerUseSafetyCard(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The card surface both cards share: the card background in a rounded rectangle of
// radius 10, its hairline outline and the card shadow.
void paintPermissionCardSurface(QWidget& card);

}  // namespace tarrow::manager::setup
