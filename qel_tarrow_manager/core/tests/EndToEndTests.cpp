// The manager core driving the real gateway executables of the bundle: each is
// started on a free port with a temporary home, seen running (and connected or not),
// and stopped. A gateway that this build leaves out (TARROW_SKIP) is skipped with the
// reason; one that the build has but the bundle lacks is a failure.
#include "TestSupport.h"
#include "tarrow/manager/GatewayPorts.h"
#include "tarrow/manager/ManagerTexts.h"
#include "tarrow/manager/ServerManager.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarrow::manager {
namespace {

using testing::runOperation;
using testing::runUntil;
using testing::TempDir;

QString q(const char* text) { return QString::fromUtf8(text); }

fs::path realExecutables() {
  const char* folder = std::getenv("TARROW_BUNDLE_MACOS");
  return folder != nullptr ? fs::path(folder) : fs::path();
}

// Whether this build has the gateway: the build names the ones it made.
bool inBuild(const std::string& name) {
  return ("," + std::string(TARROW_BUILT_GATEWAYS)).find("," + name + ",") != std::string::npos;
}

fs::path sourceDir() {
  const char* folder = std::getenv("TARROW_SOURCE_DIR");
  return folder != nullptr ? fs::path(folder) : fs::path(TARROW_SOURCE_DIR_FOR_TESTS);
}

// A bundle in a temporary folder: the shipped catalog, the real gateways linked into
// Contents/MacOS, and a terminal runtime made of the real pieces where they exist.
class GatewayEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureApplication();
    home = dir / "home";
    fs::create_directories(home);
    previousHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);  // the gateways inherit the manager's environment

    bundle = dir / "Tarrow.app";
    fs::path macos = bundle / "Contents" / "MacOS";
    fs::create_directories(macos);
    for (const char* name : {"Meshwarden", "Nodewarden", "Framewarden", "Shellwarden", "Deskwarden"}) {
      if (fs::exists(realExecutables() / name)) fs::create_symlink(realExecutables() / name, macos / name);
    }
    fs::path services = bundle / "Contents" / "Resources" / "tarrows";
    fs::create_directories(services);
    fs::copy_file(sourceDir() / "resources" / "tarrows" / "catalog.json", services / "catalog.json");
    fs::path terminal = services / "terminal";
    fs::path builtTerminal = realExecutables().parent_path() / "Resources" / "tarrows" / "terminal";
    fs::create_directories(terminal / "bin");
    fs::create_symlink("/usr/bin/node", terminal / "bin" / "node");
    if (fs::exists(builtTerminal / "bin" / "riskwarden")) {
      fs::create_symlink(builtTerminal / "bin" / "riskwarden", terminal / "bin" / "riskwarden");
    } else {
      testing::writeFile(terminal / "bin" / "riskwarden", "#!/bin/sh\necho '{\"allowed\":false}'\n", fs::perms::owner_all);
    }
    testing::writeFile(terminal / "runner" / "run.mjs", testing::readFile(sourceDir() / "terminal" / "runner" / "run.mjs"));
    testing::writeFile(terminal / "runner" / "node_modules" / "@qel" / "terminal-sandbox" / "package.json", "{}\n");

    context = testing::makeContext(home, bundle);
    // Starts settle once the gateway serves; stops and the quit wait as long as a busy
    // machine needs for a gateway to end.
    testing::settleWhenServingOrEnded(*context);
    context->timings.stopCheckMs = testing::kWaitMs / 20;
    context->timings.quitCheckMs = testing::kWaitMs / 20;
    nlohmann::json ports;
    for (const char* id : {"houdini", "blender", "aftereffects", "computer-use", "terminal"}) ports[id] = testing::freePort();
    context->defaults->setValue(kGatewayPortsKey, ports);
    manager = std::make_unique<ServerManager>(context);
    ASSERT_EQ(manager->servers().size(), 5u) << manager->configurationMessage().value_or("").toStdString();
  }

  void TearDown() override {
    if (manager) {
      for (auto* runtime : manager->servers()) {
        if (runtime->process() && runtime->process()->isRunning()) {
          ::kill(runtime->process()->pid(), SIGKILL);
          runtime->process()->waitForExit(5000);
        }
      }
    }
    ::setenv("HOME", previousHome.c_str(), 1);
  }

  // Whether the gateway can be driven: false when this build leaves it out; a failure
  // when the build has it but the bundle does not.
  bool hasGateway(const char* name) {
    if (!inBuild(name)) return false;
    bool there = fs::exists(realExecutables() / name);
    EXPECT_TRUE(there) << name << " is part of this build but missing from " << realExecutables();
    return there;
  }

  bool start(ServerRuntime* runtime) { return testing::startGateway(*manager, runtime); }
  bool stop(ServerRuntime* runtime) { return testing::stopGateway(runtime); }
  bool refresh(ServerRuntime* runtime) { return testing::refreshStatus(runtime); }

  // Starts, expects it running with the given back-end state, stops it cleanly.
  void startAndStop(const std::string& id, BackendState expectedBackend) {
    auto* runtime = manager->server(id);
    ASSERT_TRUE(start(runtime));
    ASSERT_EQ(runtime->gatewayState(), GatewayState::running) << runtime->errorMessage().value_or("").toStdString();
    EXPECT_FALSE(runtime->errorMessage());
    ASSERT_TRUE(refresh(runtime));
    EXPECT_EQ(runtime->backendState(), expectedBackend);
    EXPECT_EQ(runtime->gatewayState(), GatewayState::running);
    ASSERT_TRUE(stop(runtime));
    EXPECT_EQ(runtime->gatewayState(), GatewayState::notRunning);
    EXPECT_FALSE(runtime->errorMessage()) << runtime->errorMessage().value_or("").toStdString();
    EXPECT_FALSE(runtime->hasProcess());
    EXPECT_FALSE(runtime->isStopping());
  }

  TempDir dir;
  fs::path home;
  fs::path bundle;
  std::string previousHome;
  std::shared_ptr<ManagerContext> context;
  std::unique_ptr<ServerManager> manager;
};

TEST_F(GatewayEndToEnd, MeshwardenAndNodewardenRunWithoutAHost) {
  if (!hasGateway("Meshwarden") || !hasGateway("Nodewarden")) GTEST_SKIP() << "Meshwarden/Nodewarden not in this build";
  startAndStop("blender", BackendState::notConnected);
  startAndStop("houdini", BackendState::notConnected);
}

TEST_F(GatewayEndToEnd, LeftoverGatewayOfTheSameServiceIsEnded) {
  if (!hasGateway("Meshwarden")) GTEST_SKIP() << "Meshwarden not in this build";
  auto* blender = manager->server("blender");
  ASSERT_TRUE(start(blender));
  ASSERT_EQ(blender->gatewayState(), GatewayState::running);
  // A second manager (as after a crash of the first) finds the port held by Meshwarden.
  ServerManager second(context);
  auto* again = second.server("blender");
  ASSERT_TRUE(testing::startGateway(second, again));
  EXPECT_EQ(again->errorMessage(), q(texts::portOccupied));
  EXPECT_TRUE(again->occupancyIsOurProgram());
  ASSERT_TRUE(runOperation([&](auto done) { again->terminateOccupyingGateway(done); }, testing::kWaitMs));
  EXPECT_FALSE(again->errorMessage());
  ASSERT_TRUE(runUntil([&] { return blender->errorMessage() == q(texts::unexpectedExit); }, testing::kWaitMs));
}

TEST_F(GatewayEndToEnd, FramewardenTakesTheResetLine) {
  if (!hasGateway("Framewarden")) GTEST_SKIP() << "Framewarden not in this build";
  auto* ae = manager->server("aftereffects");
  ASSERT_TRUE(start(ae));
  ASSERT_EQ(ae->gatewayState(), GatewayState::running) << ae->errorMessage().value_or("").toStdString();
  EXPECT_EQ(ae->backendState(), BackendState::notConnected);
  ae->requestAfterEffectsReset();
  EXPECT_EQ(ae->healthMessage(), q(texts::resetRequested));
  ASSERT_TRUE(refresh(ae));
  EXPECT_EQ(ae->gatewayState(), GatewayState::running);
  EXPECT_NE(ae->healthMessage(), q(texts::resetRequested));
  ASSERT_TRUE(stop(ae));
  EXPECT_FALSE(ae->errorMessage());
  ae->requestAfterEffectsReset();
  EXPECT_EQ(ae->healthMessage(), q(texts::startAfterEffectsFirst));
}

TEST_F(GatewayEndToEnd, ShellwardenAcceptsTheManagersPolicy) {
  if (!hasGateway("Shellwarden")) GTEST_SKIP() << "Shellwarden not in this build";
  auto* terminal = manager->server("terminal");
  fs::create_directories(dir / "project");
  ASSERT_TRUE(manager->addTerminalWorkspace(terminal, dir / "project"))
      << terminal->terminalConfigurationMessage().value_or("").toStdString();
  ASSERT_TRUE(start(terminal));
  ASSERT_EQ(terminal->gatewayState(), GatewayState::running) << terminal->errorMessage().value_or("").toStdString();
  ASSERT_TRUE(terminal->terminalPolicyURL());
  fs::path policy = *terminal->terminalPolicyURL();
  EXPECT_TRUE(fs::exists(policy));
  ASSERT_TRUE(refresh(terminal));
  EXPECT_EQ(terminal->backendState(), BackendState::connected);
  ASSERT_TRUE(stop(terminal));
  EXPECT_FALSE(terminal->errorMessage());
  EXPECT_FALSE(fs::exists(policy));
}

TEST_F(GatewayEndToEnd, QuitEndsEveryRunningGateway) {
  std::vector<ServerRuntime*> started;
  for (const auto& [id, name] : std::vector<std::pair<std::string, const char*>>{
           {"houdini", "Nodewarden"}, {"blender", "Meshwarden"}, {"aftereffects", "Framewarden"}}) {
    if (!hasGateway(name)) continue;
    auto* runtime = manager->server(id);
    ASSERT_TRUE(start(runtime));
    ASSERT_EQ(runtime->gatewayState(), GatewayState::running);
    started.push_back(runtime);
  }
  if (started.empty()) GTEST_SKIP() << "no script gateway in this build";
  manager->prepareForQuit();
  for (auto* runtime : started) {
    ASSERT_TRUE(runtime->process()) << runtime->definition().id;
    EXPECT_FALSE(runtime->process()->isRunning()) << runtime->definition().id;
  }
}

}  // namespace
}  // namespace tarrow::manager
