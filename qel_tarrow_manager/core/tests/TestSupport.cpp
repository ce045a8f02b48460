#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace tarrow::manager::testing {

void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "tarrow_manager_tests";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);  // lives for the whole test run
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

FakeBundle makeFakeBundle(const fs::path& root, const std::string& catalogJson) {
  FakeBundle bundle;
  bundle.bundleFolder = root / "Tarrow.app";
  fs::create_directories(bundle.bundleFolder / "Contents" / "MacOS");
  bundle.servicesRoot = bundle.bundleFolder / "Contents" / "Resources" / "tarrows";
  writeFile(bundle.servicesRoot / "catalog.json", catalogJson);
  bundle.terminalRuntime = bundle.servicesRoot / "terminal";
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
  context->environment = {};
  context->bundle = AppBundle{bundleFolder};
  context->defaults = std::make_shared<UserDefaults>(UserDefaults::standardLocation(home));
  context->pasteboard = std::make_shared<MemoryPasteboard>();
  context->screenCapture = std::make_shared<NoDesktopScreenCapture>();
  context->tools.xcodeSelect = home / "no-xcode-select";
  context->tools.homebrewPrefix = home / "no-homebrew";
  return context;
}

std::string fakeEntry(const std::string& id, const std::string& api, int port, const std::vector<std::string>& extraArgs,
                      const std::string& pluginKind) {
  std::string argv = "\"" + std::string(TARROW_FAKE_GATEWAY) + "\", \"--service-id\", \"" + id + "\"";
  for (const auto& arg : extraArgs) argv += ", \"" + arg + "\"";
  std::string entry = "{\"id\": \"" + id + "\", \"displayName\": \"" + id + "\", \"api\": \"" + api +
                      "\", \"runtime\": \"managed-process\", \"baseURL\": \"http://127.0.0.1:" + std::to_string(port) +
                      "/\", \"start\": {\"argv\": [" + argv + "], \"portArgument\": \"--listen-port\"}";
  if (!pluginKind.empty()) entry += ", \"plugin\": {\"kind\": \"" + pluginKind + "\", \"payload\": \"p\"}";
  return entry + "}";
}

std::string catalogOf(const std::vector<std::string>& entries) {
  std::string text = "{\"servers\": [";
  for (size_t i = 0; i < entries.size(); ++i) text += (i ? ", " : "") + entries[i];
  return text + "]}";
}

void killRunningGateways(const ServerManager& manager) {
  for (auto* runtime : manager.servers()) {
    if (runtime->process() && runtime->process()->isRunning()) {
      ::kill(runtime->process()->pid(), SIGKILL);
      runtime->process()->waitForExit(5000);
    }
  }
}

}  // namespace tarrow::manager::testing
