/*
 * Support for the manager tests. It picks a free loopback port and builds a fake app bundle
 * holding a catalog and a terminal runtime of scripts that simply exit. It creates a
 * ManagerContext rooted in a temporary home, with an in-memory pasteboard and no desktop capture.
 * It writes catalog JSON for gateway entries launched from TARROW_FAKE_GATEWAY. It also wraps the
 * asynchronous ServerRuntime operations so they run to completion within kWaitMs.
 * settleWhenServingOrEnded must be applied to a context before gateways start, because it replaces
 * the settle step that decides when a launch is over.
 */
#include "TestSupport.h"
#include "LoopbackSocket.h"
#include "tarrow/manager/GatewayPorts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <unistd.h>

namespace tarrow::manager::testing {

namespace {

// Binds and closes at once, so the answer is only a snapshot: another process may take the port
// before the caller binds it.
bool bindable(int port) {
  int fd = bindLoopback(port, false);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The first port of the kernel's range for outgoing connections.
int ephemeralStart() {
  // Read from Linux procfs. When the file is missing or unreadable, the usual start of the range,
  // 32768, is used.
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low ? low : 32768;
}

}  // namespace

int freePort() {
  // Below the range the kernel hands out to outgoing connections: a port from there
  // may be taken by any connection of the tests running beside this one between this
  // check and the gateway's bind.
  static std::mt19937 random(std::random_device{}());
  // With the range starting at 32768, ports are drawn from 10000 to 32767. If the range started at
  // 10001 or lower, there would be nothing below it, and the random search would be skipped.
  int high = ephemeralStart() - 1;
  if (high > 10000) {
    std::uniform_int_distribution<int> pick(10000, high);
    for (int attempt = 0; attempt < 1000; ++attempt) {
      int port = pick(random);
      if (bindable(port)) return port;
    }
  }
  // Fallback when nothing below the range was bindable after 1000 tries: the kernel picks a port
  // for a bind to 0, and portOf reads it back.
  int fd = bindLoopback(0, false);
  int port = portOf(fd);
  ::close(fd);
  return port;
}

FakeBundle makeFakeBundle(const fs::path& root, const std::string& catalogJson) {
  FakeBundle bundle;
  bundle.bundleFolder = root / "Tarrow.app";
  // Contents/MacOS is created empty, so the folder has the shape of an app bundle.
  fs::create_directories(bundle.bundleFolder / "Contents" / "MacOS");
  bundle.servicesRoot = bundle.bundleFolder / "Contents" / "Resources" / "tarrows";
  writeFile(bundle.servicesRoot / "catalog.json", catalogJson);
  bundle.terminalRuntime = bundle.servicesRoot / "terminal";
  // The runtime's node and riskwarden are shell scripts that exit 0 at once. They need owner
  // execute permission to be launched.
  auto executable = fs::perms::owner_all;
  writeFile(bundle.terminalRuntime / "bin" / "node", "#!/bin/sh\nexit 0\n", executable);
  writeFile(bundle.terminalRuntime / "bin" / "riskwarden", "#!/bin/sh\nexit 0\n", executable);
  writeFile(bundle.terminalRuntime / "runner" / "run.mjs", "// stand-in\n");
  writeFile(bundle.terminalRuntime / "runner" / "node_modules" / "@qel" / "terminal-sandbox" / "package.json", "{}\n");
  return bundle;
}

std::shared_ptr<ManagerContext> makeContext(const fs::path& home, const fs::path& bundleFolder) {
  auto context = std::make_shared<ManagerContext>();
  context->homeFolder = home;
  // An empty environment keeps the host's variables out of the manager under test.
  context->environment = {};
  context->bundle = AppBundle{bundleFolder};
  context->defaults = std::make_shared<UserDefaults>(UserDefaults::standardLocation(home));
  context->pasteboard = std::make_shared<MemoryPasteboard>();
  context->screenCapture = std::make_shared<NoDesktopScreenCapture>();
  // Both tools point at paths inside home that nothing here creates, so lookups for them find
  // nothing.
  context->tools.xcodeSelect = home / "no-xcode-select";
  context->tools.homebrewPrefix = home / "no-homebrew";
  return context;
}

void settleWhenServingOrEnded(ManagerContext& context) {
  context.timings.settle = [](const std::shared_ptr<ChildProcess>& child, const QUrl& url,
                              std::function<void()> settled) {
    // The poll timer is parented to the application object. It stops and deletes itself once the
    // gateway has settled.
    auto* poll = new QTimer(QCoreApplication::instance());
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(poll, &QTimer::timeout, [poll, since, child, url, settled] {
      bool ready = !child->isRunning() || isAcceptingConnections(url);
      // Ready means the child has ended or the URL accepts connections. Until kWaitMs has passed,
      // the timer keeps polling every 5 ms.
      if (!ready && since->elapsed() < kWaitMs) return;
      // On timeout the failure is recorded but settled still runs, so the operation waiting on it
      // finishes instead of hanging.
      if (!ready) ADD_FAILURE() << "the gateway neither served on " << url.toString().toStdString()
                                << " nor ended within " << kWaitMs << " ms";
      poll->stop();
      poll->deleteLater();
      settled();
    });
    poll->start(5);
  };
}

std::shared_ptr<bool> exitNoticeDelivered(const std::shared_ptr<ChildProcess>& child) {
  auto delivered = std::make_shared<bool>(false);
  // The connection is queued, so the flag turns true only when the event loop delivers the exited
  // signal, not at the moment it is emitted.
  QObject::connect(child.get(), &ChildProcess::exited, child.get(), [delivered] { *delivered = true; },
                   Qt::QueuedConnection);
  return delivered;
}

std::string fakeEntry(const std::string& id, const std::string& api, int port, const std::vector<std::string>& extraArgs,
                      const std::string& pluginKind) {
  // The fake gateway receives --service-id with the entry's id, followed by any extra arguments.
  // The manager supplies the port through --listen-port.
  std::string argv = "\"" + std::string(TARROW_FAKE_GATEWAY) + "\", \"--service-id\", \"" + id + "\"";
  for (const auto& arg : extraArgs) argv += ", \"" + arg + "\"";
  std::string entry = "{\"id\": \"" + id + "\", \"displayName\": \"" + id + "\", \"api\": \"" + api +
                      "\", \"runtime\": \"managed-process\", \"baseURL\": \"http://127.0.0.1:" + std::to_string(port) +
                      "/\", \"start\": {\"argv\": [" + argv + "], \"portArgument\": \"--listen-port\"}";
  // A plugin object, with the payload "p", is added only when a plugin kind is given.
  if (!pluginKind.empty()) entry += ", \"plugin\": {\"kind\": \"" + pluginKind + "\", \"payload\": \"p\"}";
  return entry + "}";
}

std::string catalogOf(const std::vector<std::string>& entries) {
  std::string text = "{\"servers\": [";
  // Entries are joined with ", ", with no separator before the first.
  for (size_t i = 0; i < entries.size(); ++i) text += (i ? ", " : "") + entries[i];
  return text + "]}";
}

void killRunningGateways(const ServerManager& manager) {
  for (auto* runtime : manager.servers()) {
    // Only processes still running are killed. Each is waited on for up to 5000 ms, so none
    // outlive the test.
    if (runtime->process() && runtime->process()->isRunning()) {
      ::kill(runtime->process()->pid(), SIGKILL);
      runtime->process()->waitForExit(5000);
    }
  }
}

bool startGateway(ServerManager& manager, ServerRuntime* runtime) {
  // Each wrapper returns runOperation's result, which reports whether the operation finished
  // within kWaitMs.
  return runOperation([&](auto done) { runtime->startGateway(&manager, done); }, kWaitMs);
}

bool stopGateway(ServerRuntime* runtime) {
  return runOperation([&](auto done) { runtime->stopGateway(done); }, kWaitMs);
}

bool refreshStatus(ServerRuntime* runtime) {
  return runOperation([&](auto done) { runtime->refreshStatus(done); }, kWaitMs);
}

}  // namespace tarrow::manager::testing
