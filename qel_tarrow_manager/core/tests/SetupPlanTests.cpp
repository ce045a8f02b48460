/*
 * Checks, case by case, the step order, the set of completed steps and the current step that
 * setupPlan derives from ServiceSetupInputs for each setup kind. Each case pairs one set of inputs
 * with the three expected results. The loop compares them one after another. The cases show that
 * After Effects checks the gateway before host setup, while the other plugin hosts check host
 * setup first. The current step is the first step in that order that is not yet completed.
 */
#include "tarrow/manager/ServiceSetupStep.h"

#include <gtest/gtest.h>

namespace tarrow::manager {
namespace {

using Step = ServiceSetupStepID;
using Kind = ServiceSetupKind;

TEST(SetupPlan, OrdersAndCompletionsPerKind) {
  struct Case {
    const char* name;
    ServiceSetupInputs inputs;
    std::vector<Step> steps;
    std::set<Step> completed;
    std::optional<Step> current;
  };
  // Initialised by position, so the values follow the field order of ServiceSetupInputs. All flags
  // but one are set, and the expected steps are the plugin order without After Effects.
  ServiceSetupInputs everything{Kind::plugin, false, true, true, true, true, true, true, true, true};
  // Worked case, "houdini confirmed, gateway stopped": the order is pluginInstalled, hostSetup,
  // gatewayRunning, promptCopied. Only hostSetup is complete, so the current step is
  // pluginInstalled, the first step not completed, even though a later step is done.
  const std::vector<Case> cases = {
      {"after effects, panel not connected", {.kind = Kind::plugin, .isAfterEffects = true, .hasInstalledPlugin = true, .isGatewayRunning = true},
       {Step::pluginInstalled, Step::gatewayRunning, Step::hostSetup, Step::promptCopied},
       {Step::pluginInstalled, Step::gatewayRunning}, Step::hostSetup},
      {"after effects ignores the user's confirmation", {.kind = Kind::plugin, .isAfterEffects = true, .hostSetupConfirmed = true},
       {Step::pluginInstalled, Step::gatewayRunning, Step::hostSetup, Step::promptCopied}, {}, Step::pluginInstalled},
      {"houdini confirmed, gateway stopped", {.kind = Kind::plugin, .hostSetupConfirmed = true},
       {Step::pluginInstalled, Step::hostSetup, Step::gatewayRunning, Step::promptCopied}, {Step::hostSetup},
       Step::pluginInstalled},
      {"houdini installed and confirmed", {.kind = Kind::plugin, .hasInstalledPlugin = true, .hostSetupConfirmed = true},
       {Step::pluginInstalled, Step::hostSetup, Step::gatewayRunning, Step::promptCopied},
       {Step::pluginInstalled, Step::hostSetup}, Step::gatewayRunning},
      {"blender connected, nothing installed", {.kind = Kind::plugin, .isGatewayRunning = true, .isBackendConnected = true},
       {Step::pluginInstalled, Step::hostSetup, Step::gatewayRunning, Step::promptCopied},
       {Step::hostSetup, Step::gatewayRunning}, Step::pluginInstalled},
      {"computer use running without control", {.kind = Kind::computerUse, .isGatewayRunning = true, .permissionsGranted = true},
       {Step::permissions, Step::gatewayRunning, Step::promptCopied}, {Step::permissions}, Step::gatewayRunning},
      {"computer use paused", {.kind = Kind::computerUse, .isGatewayRunning = true, .isControlReady = true},
       {Step::permissions, Step::gatewayRunning, Step::promptCopied}, {Step::gatewayRunning}, Step::permissions},
      {"terminal with a folder", {.kind = Kind::terminal, .hasWorkspace = true},
       {Step::workspace, Step::gatewayRunning, Step::promptCopied}, {Step::workspace}, Step::gatewayRunning},
      {"everything done", everything, {Step::pluginInstalled, Step::hostSetup, Step::gatewayRunning, Step::promptCopied},
       {Step::pluginInstalled, Step::hostSetup, Step::gatewayRunning, Step::promptCopied}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Tags any failure with the case name, since every case runs inside the one test.
    SCOPED_TRACE(c.name);
    auto plan = setupPlan(c.inputs);
    EXPECT_EQ(plan.steps, c.steps);
    EXPECT_EQ(plan.completed, c.completed);
    // currentStep gives a pointer that is null once every step is completed. It is turned into an
    // optional so it can be compared with the nullopt in "everything done".
    const Step* current = plan.currentStep();
    EXPECT_EQ(current ? std::optional(*current) : std::nullopt, c.current);
  }
  // rawValue spells a step as the enumerator's own name.
  EXPECT_STREQ(rawValue(Step::gatewayRunning), "gatewayRunning");
}

}  // namespace
}  // namespace tarrow::manager
