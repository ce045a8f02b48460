// Helpers of the manager core tests: the Qt application, a fake application bundle,
// free ports and catalogs (temporary folders, files and waits: ManagerTestSupport.h).
#pragma once

#include "tarrow/manager/ManagerContext.h"
#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/testing/ManagerTestSupport.h"

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tarrow::manager::testing {

namespace fs = std::filesystem;

// A port on 127.0.0.1 that nothing listens on right now.
int freePort();

// A bundle in `root`: Contents/MacOS (empty) and Contents/Resources/tarrows with a
// catalog, and a terminal runtime folder whose files are stand-ins.
struct FakeBundle {
  fs::path bundleFolder;
  fs::path servicesRoot;
  fs::path terminalRuntime;
};
FakeBundle makeFakeBundle(const fs::path& root, const std::string& catalogJson);

std::shared_ptr<ManagerContext> makeContext(const fs::path& home, const fs::path& bundleFolder);

// The waits of the tests: generous, so that a busy machine only makes a test slower.
inline constexpr int kWaitMs = 60000;

// Lets a start settle once its child serves on the gateway address or has ended,
// instead of after a fixed time a slow stand-in may outlast; reports a failure when
// neither happens within kWaitMs.
void settleWhenServingOrEnded(ManagerContext& context);

// Whether the exit notice of `child` has reached its runtime: a queued slot connected
// now (before the event loop could announce the exit) runs after the runtime's own.
std::shared_ptr<bool> exitNoticeDelivered(const std::shared_ptr<ChildProcess>& child);

// A catalog entry for the fake gateway with the given id, api and port.
std::string fakeEntry(const std::string& id, const std::string& api, int port,
                      const std::vector<std::string>& extraArgs = {}, const std::string& pluginKind = "");
std::string catalogOf(const std::vector<std::string>& entries);
// Kills (SIGKILL) and reaps every gateway child the manager's runtimes still run.
void killRunningGateways(const ServerManager& manager);

// A runtime's start, stop and status refresh, each awaited for up to kWaitMs; false
// when it never finished.
bool startGateway(ServerManager& manager, ServerRuntime* runtime);
bool stopGateway(ServerRuntime* runtime);
bool refreshStatus(ServerRuntime* runtime);

}  // namespace tarrow::manager::testing
