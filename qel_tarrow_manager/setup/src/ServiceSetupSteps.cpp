/*
 * Turns one service's published runtime state into what the guided setup shows.
 * `ServiceSetupFacts::of` copies the runtime's values, including the installed count of whichever
 * installer controller fits the service. The `ServiceSetupSteps` constructor reduces those facts
 * to `ServiceSetupInputs` and passes them to `setupPlan`. The resulting plan's step list,
 * completed set and current step then decide the counts, the timeline states and the title and
 * summary texts. An object is never updated after it is built, so each read of new state builds a
 * fresh one.
 */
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

// The Blender test runs before the After Effects test. Every other definition falls through to
// `pluginActions`, including services that have no plug-in installer. Both helpers below
// dereference the result without checking it.
InstallerControllerBase* installerController(const ServerRuntime& server) {
  const ServerDefinition& definition = server.definition();
  if (definition.isBlender()) return server.blenderInstaller();
  if (definition.isAfterEffects()) return server.afterEffectsInstaller();
  return server.pluginActions();
}

int installedPluginCount(const ServerRuntime& server) { return installerController(server)->installedCount(); }

// A message is returned only when `resultIsWarning` holds, so a non-warning outcome gives nullopt
// even if it has text.
std::optional<QString> installerWarning(const ServerRuntime& server) {
  const InstallerControllerBase* controller = installerController(server);
  if (controller->resultIsWarning()) return controller->resultMessage();
  return std::nullopt;
}

// Captures one moment's values. `permissionsGranted` is the caller's flag and is never read from
// the system here.
ServiceSetupFacts ServiceSetupFacts::of(const ServerRuntime& server, bool permissionsGranted) {
  ServiceSetupFacts facts;
  facts.definition = server.definition();
  facts.installedPluginCount = setup::installedPluginCount(server);
  facts.hostSetupConfirmed = server.hostSetupConfirmed();
  facts.gatewayState = server.gatewayState();
  facts.backendState = server.backendState();
  facts.controlState = server.controlState();
  facts.permissionsGranted = permissionsGranted;
  facts.workspacePaths = server.terminalWorkspacePaths();
  facts.skillPromptCopied = server.skillPromptCopied();
  return facts;
}

// `isControlReady` holds for both active and paused control. An unset `controlState` compares
// unequal to both, so it counts as not ready. `hasInstalledPlugin` needs a count of at least 1.
ServiceSetupSteps::ServiceSetupSteps(ServiceSetupFacts facts) : facts_(std::move(facts)) {
  const ServerDefinition& definition = facts_.definition;
  inputs_.kind = serviceSetupKind(definition);
  inputs_.isAfterEffects = definition.isAfterEffects();
  inputs_.hasInstalledPlugin = facts_.installedPluginCount >= 1;
  inputs_.hostSetupConfirmed = facts_.hostSetupConfirmed;
  inputs_.isGatewayRunning = facts_.gatewayState == GatewayState::running;
  inputs_.isBackendConnected = facts_.backendState == BackendState::connected;
  inputs_.isControlReady = facts_.controlState == ComputerUseControlState::active ||
                           facts_.controlState == ComputerUseControlState::paused;
  inputs_.permissionsGranted = facts_.permissionsGranted;
  inputs_.hasWorkspace = !facts_.workspacePaths.empty();
  inputs_.isPromptCopied = facts_.skillPromptCopied;
  plan_ = setupPlan(inputs_);
}

// A null current step means every planned step is done. The view shows the ready notice in that
// case.
std::optional<Step> ServiceSetupSteps::currentStep() const {
  const Step* current = plan_.currentStep();
  return current != nullptr ? std::optional(*current) : std::nullopt;
}

// Counts only the plan's own steps, so a completed entry that is not in `plan_.steps` does not
// raise the count.
int ServiceSetupSteps::completedCount() const {
  int count = 0;
  for (Step step : plan_.steps) count += isComplete(step) ? 1 : 0;
  return count;
}

// Completion is checked first, so a step that is both complete and current reports complete.
ServiceTimelineStepState ServiceSetupSteps::state(Step step) const {
  if (isComplete(step)) return ServiceTimelineStepState::complete;
  if (currentStep() == step) return ServiceTimelineStepState::current;
  return ServiceTimelineStepState::pending;
}

QString ServiceSetupSteps::title(Step step) const {
  const ServerDefinition& definition = facts_.definition;
  switch (step) {
    case Step::pluginInstalled: return q(texts::installPluginTitle);
    // The host step's title embeds the service's display name, so it differs between services.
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
  const ServerDefinition& definition = facts_.definition;
  switch (step) {
    case Step::pluginInstalled: {
      int installed = facts_.installedPluginCount;
      if (installed < 1) return q(texts::pluginNotInstalled);
      // For example, an installed count of 3 gives "已安装到 3 个版本 · 展开管理".
      return q("已安装到 ") + QString::number(installed) + q(" 个版本 · 展开管理");
    }
    case Step::hostSetup: return q(isComplete(step) ? texts::hostConfirmed : texts::hostPending);
    case Step::permissions: return q(facts_.permissionsGranted ? texts::permissionsGranted : texts::permissionsPending);
    case Step::workspace: {
      const auto& folders = facts_.workspacePaths;
      if (folders.empty()) return q(texts::workspacePending);
      // One folder shows its path as it stands. With three folders, the first path is followed by
      // " 等 3 个目录".
      if (folders.size() == 1) return q(folders.front());
      return q(folders.front()) + q(" 等 ") + QString::number(folders.size()) + q(" 个目录");
    }
    case Step::gatewayRunning:
      // The checks run in a fixed order. Completion comes first. Aborted control comes next, so it
      // wins even while the gateway runs. Then a running gateway that is still waiting, and last
      // the stopped text.
      if (isComplete(step)) {
        // Only services with a plug-in installer that are not After Effects claim a connected
        // plug-in.
        bool connectedPlugin = definition.hasPluginInstaller() && !definition.isAfterEffects();
        return q(connectedPlugin ? texts::gatewayRunningConnected : texts::gatewayRunningPlain);
      }
      if (facts_.controlState == ComputerUseControlState::aborted) return q(texts::controlAborted);
      if (facts_.gatewayState == GatewayState::running) {
        return q(definition.hasPluginInstaller() ? texts::waitingForPlugin : texts::waitingForControl);
      }
      return q(texts::gatewayStopped);
    case Step::promptCopied: return q(facts_.skillPromptCopied ? texts::promptCopied : texts::promptPending);
  }
  return {};
}

QString ServiceSetupSteps::introText() const {
  const ServerDefinition& definition = facts_.definition;
  if (definition.api == api_ids::computerUse) return q(texts::computerUseIntro);
  if (definition.api == api_ids::terminalExec) return q(texts::terminalIntro);
  return q("连接当前 ") + q(definition.displayName) + q(" 会话，让 Agent 帮你完成创作。");
}

// A stopped gateway is never ready. Plug-in services also need a connected backend, and the
// computer-use service needs active or paused control. Any other running service counts as ready.
bool ServiceSetupSteps::isReady() const {
  if (facts_.gatewayState != GatewayState::running) return false;
  if (facts_.definition.hasPluginInstaller()) return facts_.backendState == BackendState::connected;
  if (facts_.definition.api == api_ids::computerUse) return inputs_.isControlReady;
  return true;
}

}  // namespace tarrow::manager::setup
