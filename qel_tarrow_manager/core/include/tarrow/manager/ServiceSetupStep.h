// The guided setup's steps for one service and which of them are done. Pure; thread-safe.
#pragma once

#include "tarrow/manager/ServerDefinition.h"

#include <set>
#include <vector>

namespace tarrow::manager {

enum class ServiceSetupStepID { pluginInstalled, hostSetup, permissions, workspace, gatewayRunning, promptCopied };

const char* rawValue(ServiceSetupStepID step);

// The kind of guide a service gets: a host plug-in to install, the desktop-control
// privileges, or (everything else) the terminal's folders.
enum class ServiceSetupKind { plugin, computerUse, terminal };
ServiceSetupKind serviceSetupKind(const ServerDefinition& definition);

// The facts the plan is computed from, read at the moment of computation.
struct ServiceSetupInputs {
  ServiceSetupKind kind = ServiceSetupKind::terminal;
  bool isAfterEffects = false;
  bool hasInstalledPlugin = false;
  bool hostSetupConfirmed = false;
  bool isGatewayRunning = false;
  bool isBackendConnected = false;
  // The desktop control is active or paused (not aborted, blocked or unknown).
  bool isControlReady = false;
  bool permissionsGranted = false;
  bool hasWorkspace = false;
  bool isPromptCopied = false;
};

struct ServiceSetupPlan {
  std::vector<ServiceSetupStepID> steps;
  std::set<ServiceSetupStepID> completed;
  // The first step not completed; none when all are.
  const ServiceSetupStepID* currentStep() const;
};

ServiceSetupPlan setupPlan(const ServiceSetupInputs& inputs);

}  // namespace tarrow::manager
