// The guided setup's steps for one service and which of them are done. Pure; thread-safe.
#pragma once

#include <set>
#include <vector>

namespace tarrow::manager {

enum class ServiceSetupStepID { pluginInstalled, hostSetup, permissions, workspace, gatewayRunning, promptCopied };

const char* rawValue(ServiceSetupStepID step);

struct ServiceSetupInputs {
  enum class Kind { plugin, computerUse, terminal };
  Kind kind = Kind::terminal;
  bool isAfterEffects = false;
  bool pluginInstalled = false;
  bool hostSetupConfirmed = false;
  bool gatewayRunning = false;
  bool backendConnected = false;
  bool controlActiveOrPaused = false;
  bool permissionsGranted = false;
  bool hasWorkspace = false;
  bool promptCopied = false;
};

struct ServiceSetupPlan {
  std::vector<ServiceSetupStepID> steps;
  std::set<ServiceSetupStepID> completed;
  // The first step not completed; none when all are.
  const ServiceSetupStepID* currentStep() const;
};

ServiceSetupPlan setupPlan(const ServiceSetupInputs& inputs);

}  // namespace tarrow::manager
