// The manager's model of one managed gateway: its catalog entry, the states the views
// show, the child process of the current run and what belongs to that run (the
// terminal policy file, Framewarden's standard-input pipe).
//
// A QObject living on the main thread and used only there. Every published field is a
// Q_PROPERTY with its own change signal, and every change is also announced through
// `changed()`. Operations that wait for the network or a
// timer return at once and finish later on the event loop; their optional `done`
// callback runs when they have finished (never, if the runtime is destroyed first).
#pragma once

#include "tarrow/manager/HealthCheck.h"
#include "tarrow/manager/ManagerContext.h"
#include "tarrow/manager/ServerDefinition.h"
#include "tarrow/manager/StatusPills.h"
#include "tarrow/manager/TerminalDeveloperToolsController.h"
#include "tarrow/manager/TerminalSandboxSettings.h"
#include "tarrow/manager/installers/InstallerWorks.h"
#include "tarrow/manager/platform/ChildProcess.h"

#include <QObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tarrow::manager {

class ServerManager;

enum class GatewayState { notRunning, running };
enum class BackendState { notConnected, connected };
enum class ComputerUseControlState { active, paused, aborted, blocked };

// The status words the views show ("未运行", "运行中", "未连接", "已连接").
QString rawValue(GatewayState state);
QString rawValue(BackendState state);
std::optional<ComputerUseControlState> controlStateFromRaw(const std::string& raw);

class ServerRuntime : public QObject {
  Q_OBJECT
  Q_PROPERTY(tarrow::manager::GatewayState gatewayState READ gatewayState NOTIFY gatewayStateChanged)
  Q_PROPERTY(tarrow::manager::BackendState backendState READ backendState NOTIFY backendStateChanged)
  Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage NOTIFY errorMessageChanged)
  Q_PROPERTY(bool occupancyIsOurProgram READ occupancyIsOurProgram NOTIFY occupancyIsOurProgramChanged)
  Q_PROPERTY(bool hasProcess READ hasProcess NOTIFY processChanged)
  Q_PROPERTY(bool isStopping READ isStopping NOTIFY isStoppingChanged)
  Q_PROPERTY(bool isLaunching READ isLaunching NOTIFY isLaunchingChanged)
  Q_PROPERTY(std::optional<QString> healthMessage READ healthMessage NOTIFY healthMessageChanged)
  Q_PROPERTY(std::optional<tarrow::manager::ComputerUseControlState> controlState READ controlState NOTIFY
                 controlStateChanged)
  Q_PROPERTY(std::optional<QString> portValidationMessage READ portValidationMessage NOTIFY
                 portValidationMessageChanged)
  Q_PROPERTY(qint64 port READ port NOTIFY portChanged)
  Q_PROPERTY(QStringList terminalWorkspacePaths READ terminalWorkspacePathList NOTIFY terminalWorkspacePathsChanged)
  Q_PROPERTY(std::optional<QString> terminalConfigurationMessage READ terminalConfigurationMessage NOTIFY
                 terminalConfigurationMessageChanged)
  Q_PROPERTY(tarrow::manager::TerminalSandboxSettings terminalSettings READ terminalSettings NOTIFY
                 terminalSettingsChanged)
  Q_PROPERTY(std::optional<QString> terminalSettingsMessage READ terminalSettingsMessage NOTIFY
                 terminalSettingsMessageChanged)
  Q_PROPERTY(std::optional<qint64> terminalHomesSize READ terminalHomesSize NOTIFY terminalHomesSizeChanged)
  Q_PROPERTY(bool hostSetupConfirmed READ hostSetupConfirmed WRITE setHostSetupConfirmed NOTIFY
                 hostSetupConfirmedChanged)
  Q_PROPERTY(bool skillPromptCopied READ skillPromptCopied NOTIFY skillPromptCopiedChanged)
  Q_PROPERTY(bool canStart READ canStart NOTIFY canStartChanged)
  Q_PROPERTY(bool canStop READ canStop NOTIFY canStopChanged)
  Q_PROPERTY(bool canChangeSettings READ canChangeSettings NOTIFY canChangeSettingsChanged)

 public:
  using Done = std::function<void()>;

  ServerRuntime(ServerDefinition definition, qint64 port, std::shared_ptr<const ManagerContext> context,
                QObject* parent = nullptr);
  ~ServerRuntime() override;

  const ServerDefinition& definition() const { return definition_; }
  // The plug-in installer controllers, children of the runtime, made for every service
  // whatever its kind and never replaced; the views of a service drive its runtime's.
  PluginActionController* pluginActions() const { return installers_.pluginActions; }
  HoudiniMouseKeysController* mouseKeys() const { return installers_.mouseKeys; }
  AfterEffectsInstallController* afterEffectsInstaller() const { return installers_.afterEffectsInstaller; }
  BlenderInstallController* blenderInstaller() const { return installers_.blenderInstaller; }
  // The developer-tools card's controller; the runtime itself never calls it.
  TerminalDeveloperToolsController* terminalTools() const { return terminalTools_; }

  GatewayState gatewayState() const { return gatewayState_; }
  BackendState backendState() const { return backendState_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  bool occupancyIsOurProgram() const { return occupancyIsOurProgram_; }
  const std::shared_ptr<ChildProcess>& process() const { return process_; }
  bool hasProcess() const { return process_ != nullptr; }
  bool isStopping() const { return isStopping_; }
  bool isLaunching() const { return isLaunching_; }
  const std::optional<QString>& healthMessage() const { return healthMessage_; }
  std::optional<ComputerUseControlState> controlState() const { return controlState_; }
  const std::optional<QString>& portValidationMessage() const { return portValidationMessage_; }
  qint64 port() const { return port_; }
  const std::vector<std::string>& terminalWorkspacePaths() const { return terminalWorkspacePaths_; }
  QStringList terminalWorkspacePathList() const;
  const std::optional<QString>& terminalConfigurationMessage() const { return terminalConfigurationMessage_; }
  const TerminalSandboxSettings& terminalSettings() const { return terminalSettings_; }
  const std::optional<QString>& terminalSettingsMessage() const { return terminalSettingsMessage_; }
  std::optional<qint64> terminalHomesSize() const { return terminalHomesSize_; }
  bool hostSetupConfirmed() const { return hostSetupConfirmed_; }
  bool skillPromptCopied() const { return skillPromptCopied_; }
  const std::optional<std::filesystem::path>& terminalPolicyURL() const { return terminalPolicyURL_; }
  bool hasStandardInput() const { return standardInput_ != nullptr; }

  bool canStart() const;
  bool canStop() const;
  // No gateway process runs and no start or stop is under way: what a gateway reads
  // at its start (its port, the terminal settings and folders) may change now.
  bool canChangeSettings() const;
  // The status pills of the service: its gateway, its host add-on when it has one,
  // and the computer-use control state while that gateway runs.
  std::vector<StatusPillItem> statusPillItems() const;

  // The views clear a shown error; anything but "端口已被占用" (none included) also
  // clears occupancyIsOurProgram.
  void setErrorMessage(std::optional<QString> message);
  // The runtime card's notice clears a shown port refusal when dismissed.
  void setPortValidationMessage(std::optional<QString> message);

  void setHostSetupConfirmed(bool confirmed);
  void setSkillPromptCopied(bool copied);

  // Start, watch, stop.
  void startGateway(ServerManager* manager, Done done = {});
  void refreshStatus(Done done = {});
  void fetchHealth(std::function<void(std::optional<HealthPayload>)> done);
  void stopGateway(Done done = {});
  void handleTermination(const std::shared_ptr<ChildProcess>& ended);
  void failLaunch(const QString& message);
  void removeTerminalPolicyFile();
  void requestAfterEffectsReset();
  // The quit sequence's part for this runtime: when the child runs, marks the stop as
  // pending, sends SIGTERM and answers the child; otherwise changes nothing.
  std::shared_ptr<ChildProcess> terminateForQuit();

  // Ports.
  bool applyPort(const QString& text);
  void reportPortOccupied(Done done = {});
  void terminateOccupyingGateway(Done done = {});

  // Terminal settings and folders (refused unless this is the terminal service and
  // its gateway is idle).
  bool beginTerminalSettingsChange();
  bool setRiskItem(const std::string& itemId, bool allowed);
  // The other three settings, each behind the same guard; a change that passes is
  // stored at once. False when refused (the reason stands in terminalSettingsMessage).
  bool setTerminalHomeMode(TerminalHomeMode mode);
  bool setAllowsSSHAgent(bool allowed);
  bool setAllowsBrewInstall(bool allowed);
  // The cards' notices clear the refusal they show when the user closes them.
  void dismissTerminalSettingsMessage();
  bool beginWorkspaceChange();
  void setWorkspacePaths(const std::vector<std::string>& paths);
  bool removeWorkspace(const std::string& path);
  void setTerminalConfigurationMessage(std::optional<QString> message);
  void refreshTerminalHomesSize(Done done = {});
  void clearTerminalHomes(Done done = {});

 signals:
  // Any published property changed; emitted after that property's own signal. Views
  // that show only a few properties follow the specific signals instead, so that
  // they redo only what the change touched.
  void changed();
  void gatewayStateChanged();
  void backendStateChanged();
  void errorMessageChanged();
  void occupancyIsOurProgramChanged();
  void processChanged();
  void isStoppingChanged();
  void isLaunchingChanged();
  void healthMessageChanged();
  void controlStateChanged();
  void portValidationMessageChanged();
  void portChanged();
  void terminalWorkspacePathsChanged();
  void terminalConfigurationMessageChanged();
  void terminalSettingsChanged();
  void terminalSettingsMessageChanged();
  void terminalHomesSizeChanged();
  void hostSetupConfirmedChanged();
  void skillPromptCopiedChanged();
  // The derived flags, announced when a change of what they derive from turns them.
  void canStartChanged();
  void canStopChanged();
  void canChangeSettingsChanged();

 private:
  bool isTerminalService() const;
  // Runs the guard, then `change` on a copy of the settings, publishes and stores it.
  bool changeTerminalSettings(const std::function<void(TerminalSandboxSettings&)>& change);
  void setTerminalSettings(const TerminalSandboxSettings& settings);
  bool isRunningProcess() const;
  void setGatewayState(GatewayState state);
  void setBackendState(BackendState state);
  void setOccupancyIsOurProgram(bool ours);
  void setProcess(std::shared_ptr<ChildProcess> process);
  void setIsStopping(bool stopping);
  void setIsLaunching(bool launching);
  void setHealthMessage(std::optional<QString> message);
  void setControlState(std::optional<ComputerUseControlState> state);
  void setTerminalSettingsMessage(std::optional<QString> message);
  void setTerminalHomesSize(std::optional<qint64> size);
  // Gateway not running, no control state, back end not connected.
  void showStopped();
  // Announces one property's change, then the derived flags it turned, then
  // changed().
  void publish(void (ServerRuntime::*signal)());

  void continueStartAfterPortCheck(ServerManager* manager, Done done);
  void continueStartWithCommand(ServerManager* manager, std::vector<std::string> extraArguments, Done done);
  void settleLaunch(std::shared_ptr<ChildProcess> launched, Done done);
  // Checks the port as before a start; `done` receives whether something answers.
  void probePort(std::function<void(bool)> done);
  // The occupancy report for the health reply (or none) of what holds the port.
  void showPortOccupied(const std::optional<HealthPayload>& occupant);
  // Removes the policy file of a start that a newer one has superseded.
  void removeAbandonedPolicyFile(const std::optional<std::filesystem::path>& policy);

  ServerDefinition definition_;
  std::shared_ptr<const ManagerContext> context_;
  QNetworkAccessManager* network_;
  InstallerControllers installers_;
  TerminalDeveloperToolsController* terminalTools_;

  GatewayState gatewayState_ = GatewayState::notRunning;
  BackendState backendState_ = BackendState::notConnected;
  std::optional<QString> errorMessage_;
  bool occupancyIsOurProgram_ = false;
  std::shared_ptr<ChildProcess> process_;
  bool isStopping_ = false;
  std::optional<QString> healthMessage_;
  std::optional<ComputerUseControlState> controlState_;
  std::optional<QString> portValidationMessage_;
  qint64 port_;
  std::vector<std::string> terminalWorkspacePaths_;
  std::optional<QString> terminalConfigurationMessage_;
  TerminalSandboxSettings terminalSettings_;
  std::optional<QString> terminalSettingsMessage_;
  std::optional<qint64> terminalHomesSize_;
  bool hostSetupConfirmed_ = false;
  bool skillPromptCopied_ = false;
  std::optional<std::filesystem::path> terminalPolicyURL_;
  std::unique_ptr<InputPipe> standardInput_;
  bool isLaunching_ = false;
  // The derived flags as last announced.
  bool publishedCanStart_ = false;
  bool publishedCanStop_ = false;
  bool publishedCanChangeSettings_ = true;
  // Counts the starts, so that a start's late callbacks can tell whether a newer one
  // has begun since.
  std::uint64_t launchCount_ = 0;
};

}  // namespace tarrow::manager
