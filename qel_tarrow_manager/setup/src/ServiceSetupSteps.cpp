#include "tarrow/manager/setup/ServiceSetupSteps.h"

#include "tarrow/manager/installers/AfterEffectsInstallController.h"
#include "tarrow/manager/installers/BlenderInstallController.h"
#include "tarrow/manager/installers/PluginActionController.h"
#include "tarrow/manager/setup/SetupTexts.h"

#include "SetupWidgets.h"

namespace tarrow::manager::setup {

using Step = ServiceSetupStepID;

namespace {


}  // namespace

InstallerControllerBase* installerController(const ServerRuntime& server) {
  const ServerDefinition& definition = server.definition();
  if (definition.isBlender()) return server.blenderInstaller();
  if (definition.isAfterEffects()) return server.afterEffectsInstaller();
  return server.pluginActions();
}

int installedPluginCount(const ServerRuntime& server) { return installerController(server)->installedCount(); }

std::optional<QString> installerWarning(const ServerRuntime& server) {
  const InstallerControllerBase* controller = installerController(server);
  if (controller->resultIsWarning()) return controller->resultMessage();
  return std::nullopt;
}

ServiceSetupSteps::ServiceSetupSteps(const ServerRuntime& server, bool permissionsGranted)
    : server_(server), permissionsGranted_(permissionsGranted) {
  const ServerDefinition& definition = server.definition();
  inputs_.kind = serviceSetupKind(definition);
  inputs_.isAfterEffects = definition.isAfterEffects();
  inputs_.hasInstalledPlugin = installedPluginCount(server) >= 1;
  inputs_.hostSetupConfirmed = server.hostSetupConfirmed();
  inputs_.isGatewayRunning = server.gatewayState() == GatewayState::running;
  inputs_.isBackendConnected = server.backendState() == BackendState::connected;
  auto control = server.controlState();
  inputs_.isControlReady =
      control == ComputerUseControlState::active || control == ComputerUseControlState::paused;
  inputs_.permissionsGranted = permissionsGranted;
  inputs_.hasWorkspace = !server.terminalWorkspacePaths().empty();
  inputs_.isPromptCopied = server.skillPromptCopied();
  plan_ = setupPlan(inputs_);
}

std::optional<Step> ServiceSetupSteps::currentStep() const {
  const Step* current = plan_.currentStep();
  return current != nullptr ? std::optional(*current) : std::nullopt;
}

int ServiceSetupSteps::completedCount() const {
  int count = 0;
  for (Step step : plan_.steps) count += isComplete(step) ? 1 : 0;
  return count;
}

ServiceTimelineStepState ServiceSetupSteps::state(Step step) const {
  if (isComplete(step)) return ServiceTimelineStepState::complete;
  if (currentStep() == step) return ServiceTimelineStepState::current;
  return ServiceTimelineStepState::pending;
}

QString ServiceSetupSteps::title(Step step) const {
  const ServerDefinition& definition = server_.definition();
  switch (step) {
    case Step::pluginInstalled: return q(texts::installPluginTitle);
    case Step::hostSetup: return q("在 ") + q(definition.displayName) + q(" 中启用插件");
    case Step::permissions: return q(texts::permissionsTitle);
    case Step::workspace: return q(texts::workspaceTitle);
    case Step::gatewayRunning:
      return q(definition.api == api_ids::computerUse ? texts::startGatewayManuallyTitle : texts::startGatewayTitle);
    case Step::promptCopied: return q(texts::promptTitle);
  }
  return {};
}

QString ServiceSetupSteps::summary(Step step) const {
  const ServerDefinition& definition = server_.definition();
  switch (step) {
    case Step::pluginInstalled: {
      int installed = installedPluginCount(server_);
      if (installed < 1) return q(texts::pluginNotInstalled);
      return q("已安装到 ") + QString::number(installed) + q(" 个版本 · 展开管理");
    }
    case Step::hostSetup: return q(isComplete(step) ? texts::hostConfirmed : texts::hostPending);
    case Step::permissions: return q(permissionsGranted_ ? texts::permissionsGranted : texts::permissionsPending);
    case Step::workspace: {
      const auto& folders = server_.terminalWorkspacePaths();
      if (folders.empty()) return q(texts::workspacePending);
      if (folders.size() == 1) return q(folders.front());
      return q(folders.front()) + q(" 等 ") + QString::number(folders.size()) + q(" 个目录");
    }
    case Step::gatewayRunning:
      if (isComplete(step)) {
        bool connectedPlugin = definition.hasPluginInstaller() && !definition.isAfterEffects();
        return q(connectedPlugin ? texts::gatewayRunningConnected : texts::gatewayRunningPlain);
      }
      if (server_.controlState() == ComputerUseControlState::aborted) return q(texts::controlAborted);
      if (server_.gatewayState() == GatewayState::running) {
        return q(definition.hasPluginInstaller() ? texts::waitingForPlugin : texts::waitingForControl);
      }
      return q(texts::gatewayStopped);
    case Step::promptCopied: return q(server_.skillPromptCopied() ? texts::promptCopied : texts::promptPending);
  }
  return {};
}

QString ServiceSetupSteps::introText() const {
  const ServerDefinition& definition = server_.definition();
  if (definition.api == api_ids::computerUse) return q(texts::computerUseIntro);
  if (definition.api == api_ids::terminalExec) return q(texts::terminalIntro);
  return q("连接当前 ") + q(definition.displayName) + q(" 会话，让 Agent 帮你完成创作。");
}

bool ServiceSetupSteps::isReady() const {
  if (server_.gatewayState() != GatewayState::running) return false;
  if (server_.definition().hasPluginInstaller()) return server_.backendState() == BackendState::connected;
  if (server_.definition().api == api_ids::computerUse) return inputs_.isControlReady;
  return true;
}

}  // namespace tarrow::manager::setup
