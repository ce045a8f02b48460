// What the guided setup shows of one service's progress: the facts gathered from its
// runtime and installer controller, the plan with its current step and counts, and
// the texts that name and summarise each step, introduce the service and tell
// whether it is ready. Everything is computed afresh from the published state on
// every call, so a view that asks on each change follows the service at once.
// Main thread only (reads QObjects of the main thread).
#pragma once

#include "tarrow/manager/ServerRuntime.h"
#include "tarrow/manager/ServiceSetupStep.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace tarrow::manager::setup {

enum class ServiceTimelineStepState { complete, current, pending };

// The installer controller of a service: Blender's for a Blender service (tested
// first), After Effects' for an After Effects service, else the Houdini package's.
InstallerControllerBase* installerController(const ServerRuntime& server);
// How many scanned host versions hold this system's plug-in (0 before the first scan).
int installedPluginCount(const ServerRuntime& server);
// The last plug-in action's outcome when it was a warning.
std::optional<QString> installerWarning(const ServerRuntime& server);

// What the setup reads of one service at one moment.
struct ServiceSetupFacts {
  ServerDefinition definition;
  int installedPluginCount = 0;
  bool hostSetupConfirmed = false;
  GatewayState gatewayState = GatewayState::notRunning;
  BackendState backendState = BackendState::notConnected;
  std::optional<ComputerUseControlState> controlState;
  // The setup view's own flag, not a fresh query of the system.
  bool permissionsGranted = false;
  std::vector<std::string> workspacePaths;
  bool skillPromptCopied = false;

  static ServiceSetupFacts of(const ServerRuntime& server, bool permissionsGranted);
};

// One service's progress as the setup view sees it.
class ServiceSetupSteps {
 public:
  explicit ServiceSetupSteps(ServiceSetupFacts facts);
  ServiceSetupSteps(const ServerRuntime& server, bool permissionsGranted)
      : ServiceSetupSteps(ServiceSetupFacts::of(server, permissionsGranted)) {}

  const ServiceSetupInputs& inputs() const { return inputs_; }
  const ServiceSetupPlan& plan() const { return plan_; }
  std::optional<ServiceSetupStepID> currentStep() const;
  int completedCount() const;
  int totalCount() const { return static_cast<int>(plan_.steps.size()); }
  bool isComplete(ServiceSetupStepID step) const { return plan_.completed.count(step) != 0; }
  ServiceTimelineStepState state(ServiceSetupStepID step) const;
  QString title(ServiceSetupStepID step) const;
  QString summary(ServiceSetupStepID step) const;
  QString introText() const;
  bool isReady() const;

 private:
  ServiceSetupFacts facts_;
  ServiceSetupInputs inputs_;
  ServiceSetupPlan plan_;
};

}  // namespace tarrow::manager::setup
