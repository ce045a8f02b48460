/*
 * Works out which setup steps a service needs and which of them are done, and names each step with
 * a fixed string. serviceSetupKind turns a server definition into a kind. setupPlan builds the
 * ordered steps for that kind from ServiceSetupInputs and marks each step done from those flags.
 * currentStep then returns the first unfinished step.
 */
#include "tarrow/manager/ServiceSetupStep.h"

namespace tarrow::manager {

using Step = ServiceSetupStepID;

// Returns an empty string for a value outside the listed cases.
const char* rawValue(Step step) {
  switch (step) {
    case Step::pluginInstalled: return "pluginInstalled";
    case Step::hostSetup: return "hostSetup";
    case Step::permissions: return "permissions";
    case Step::workspace: return "workspace";
    case Step::gatewayRunning: return "gatewayRunning";
    case Step::promptCopied: return "promptCopied";
  }
  return "";
}

// Returns the first step, in plan order, not yet in completed, or nullptr once all are done. The
// pointer points into steps, so it is valid only while this plan lives unchanged.
const ServiceSetupStepID* ServiceSetupPlan::currentStep() const {
  for (const auto& step : steps) {
    if (completed.count(step) == 0) return &step;
  }
  return nullptr;
}

// A plugin installer wins over the computer-use api. Every other definition counts as terminal.
ServiceSetupKind serviceSetupKind(const ServerDefinition& definition) {
  if (definition.hasPluginInstaller()) return ServiceSetupKind::plugin;
  if (definition.api == api_ids::computerUse) return ServiceSetupKind::computerUse;
  return ServiceSetupKind::terminal;
}

// For After Effects, the gateway comes before host setup. Host setup there is done only when the
// gateway runs with a connected backend. Other plugins accept a confirmation instead. promptCopied
// is always added last.
ServiceSetupPlan setupPlan(const ServiceSetupInputs& in) {
  using Kind = ServiceSetupKind;
  ServiceSetupPlan plan;
  auto add = [&plan](Step step, bool done) {
    plan.steps.push_back(step);
    if (done) plan.completed.insert(step);
  };
  bool connectedGateway = in.isGatewayRunning && in.isBackendConnected;
  switch (in.kind) {
    case Kind::plugin:
      add(Step::pluginInstalled, in.hasInstalledPlugin);
      if (in.isAfterEffects) {
        add(Step::gatewayRunning, in.isGatewayRunning);
        add(Step::hostSetup, connectedGateway);
      } else {
        add(Step::hostSetup, in.hostSetupConfirmed || connectedGateway);
        add(Step::gatewayRunning, connectedGateway);
      }
      break;
    case Kind::computerUse:
      add(Step::permissions, in.permissionsGranted);
      add(Step::gatewayRunning, in.isGatewayRunning && in.isControlReady);
      break;
    case Kind::terminal:
      add(Step::workspace, in.hasWorkspace);
      add(Step::gatewayRunning, in.isGatewayRunning);
      break;
  }
  add(Step::promptCopied, in.isPromptCopied);
  return plan;
}

}  // namespace tarrow::manager
