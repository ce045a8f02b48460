// The four loopback gateways as a local client meets them: real executables
// on free ports, real sockets. Clients that stall, crowd or leave requests
// unfinished must neither keep /health from answering nor keep a gateway
// from ending promptly on SIGTERM (the manager waits 2 s, then gives up).
#include "tarrow/testing/GatewayProcess.h"
#include "tarrow/testing/HttpClient.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tarrow::testing;
using tarrow::testing::HttpClient;
using tarrow::testing::HttpResponse;

// The manager sends one SIGTERM and waits 2 s; an idle machine sees these stops
// end in a few hundred milliseconds. What must never come back is a stop that
// sits out the 10 s grace for a client that will not finish, so the bound lies
// between the two, wide enough for a sanitized build on a machine with every
// core busy.
constexpr auto kStopBound = 6s;

struct Gateway {
  const char* program;
  const char* serviceId;
  // A route served on the HTTP workers besides /health.
  const char* workerPath;
  std::function<std::vector<std::string>(std::uint16_t port, const fs::path& home)> arguments;
};

void PrintTo(const Gateway& gateway, std::ostream* out) { *out << gateway.program; }

std::vector<std::string> shellwardenArguments(std::uint16_t port, const fs::path& home) {
  fs::create_directories(home / "work");
  fs::create_directories(home / "tools");
  const fs::path policy = home / "policy.json";
  std::ofstream(policy) << nlohmann::json{{"workspace", (home / "work").string()},
                                          {"homes", {{(home / "work").string(), (home / "tools").string()}}}}
                               .dump();
  // The inventory probe runs "node" once at start; a program that just
  // exits is enough for what is tested here.
  return {"--listen-port", std::to_string(port), "--node", "/bin/true", "--runner", policy.string(),
          "--policy", policy.string()};
}

const Gateway kGateways[] = {
    {"Meshwarden", "blender", "/",
     [](std::uint16_t port, const fs::path&) { return std::vector<std::string>{"--listen-port", std::to_string(port)}; }},
    {"Framewarden", "aftereffects", "/health",
     [](std::uint16_t port, const fs::path& home) {
       return std::vector<std::string>{"--port", std::to_string(port), "--runtime", (home / "runtime").string(),
                                       "--instances", "none"};
     }},
    {"Shellwarden", "terminal", "/tasks", shellwardenArguments},
    {"Deskwarden", "computer-use", "/",
     [](std::uint16_t port, const fs::path&) { return std::vector<std::string>{"--listen-port", std::to_string(port)}; }},
};

class GatewayUnderStress : public ::testing::TestWithParam<Gateway> {
 protected:
  void SetUp() override {
    if (!fs::exists(bundleProgram(GetParam().program))) GTEST_SKIP() << GetParam().program << " is not built";
    home = makeTemporaryFolder("gateway-stress");
  }
  void TearDown() override {
    gateway.reset();
    if (!home.empty()) fs::remove_all(home);
  }

  // Starts the gateway and returns its first accepted connection.
  HttpClient start(std::optional<std::pair<std::uint64_t, std::uint64_t>> descriptorLimit = std::nullopt) {
    port = tarrow::testing::freeLoopbackPort();
    GatewayLaunch launch;
    launch.argv = {bundleProgram(GetParam().program).string()};
    for (auto& a : GetParam().arguments(port, home)) launch.argv.push_back(a);
    launch.home = home;
    launch.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    launch.descriptorLimit = descriptorLimit;
    gateway = std::make_unique<GatewayProcess>(launch);
    auto first = gateway->waitAccepting(port);
    if (!first) ADD_FAILURE() << GetParam().program << " never listened: " << gateway->standardOutput()
                              << gateway->standardError();
    return first ? std::move(*first) : HttpClient::connect(port);
  }

  HttpResponse get(const std::string& path) {
    return tarrow::testing::get(port, path, {}, 30s);
  }

  void expectHealthy(const std::string& when) {
    HttpResponse health = get("/health");
    EXPECT_EQ(health.status, 200) << when;
    auto body = nlohmann::json::parse(health.body, nullptr, false);
    EXPECT_EQ(body.is_object() ? body.value("serviceId", "") : "", GetParam().serviceId) << when;
  }

  // SIGTERM, then the exit: status 0 and, where `promptly`, well inside the
  // manager's wait.
  void expectGracefulStop(bool promptly = true) {
    const auto sent = std::chrono::steady_clock::now();
    gateway->signal(SIGTERM);
    auto end = gateway->waitExit(30s);
    ASSERT_TRUE(end) << GetParam().program << " still runs 30 s after SIGTERM";
    EXPECT_TRUE(end->exited) << "ended by signal " << end->status;
    EXPECT_EQ(end->exited ? end->status : -1, 0);
    if (promptly) {
      EXPECT_LT(end->at - sent, kStopBound)
          << "stopped after " << std::chrono::duration_cast<std::chrono::milliseconds>(end->at - sent).count() << " ms";
    }
  }

  fs::path home;
  std::uint16_t port = 0;
  std::unique_ptr<GatewayProcess> gateway;
};

// The signal can arrive the instant a client could connect: it must start
// the graceful stop, not end the process by the signal.
TEST_P(GatewayUnderStress, SignalAsSoonAsThePortOpensStopsGracefully) {
  HttpClient first = start();
  expectGracefulStop();
}

// Uploads that never finish hold no worker: /health and the other routes
// answer however many there are, and SIGTERM does not wait for them.
TEST_P(GatewayUnderStress, StalledUploadsNeitherBlockRoutesNorDelayTheStop) {
  HttpClient first = start();
  std::vector<HttpClient> stalled;
  for (int i = 0; i < 24; ++i) stalled.push_back(stalledUpload(port, "/"));
  expectHealthy("with 24 stalled uploads");
  EXPECT_EQ(get(GetParam().workerPath).status, 200) << GetParam().workerPath;
  HttpClient partial = halfHead(port);
  HttpClient idle = HttpClient::connect(port);
  ASSERT_TRUE(idle.roundTrip("GET /health HTTP/1.1\r\nHost: " + hostField(port) + "\r\n\r\n", 30s));
  expectGracefulStop();
}

// The soft descriptor limit a parent hands on is raised to the hard one,
// and when slow clients use up what there is, a health check still gets
// through (the quietest of them makes room).
TEST_P(GatewayUnderStress, HealthOutlastsSlowClientsThatUseUpTheDescriptors) {
  {
    HttpClient first = start(std::make_pair(std::uint64_t{200}, std::uint64_t{1024}));
    auto limit = gateway->descriptorLimit();
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->first, 1024u);
    expectGracefulStop();
  }
  HttpClient first = start(std::make_pair(std::uint64_t{160}, std::uint64_t{160}));
  std::vector<HttpClient> slow;
  for (int i = 0; i < 220; ++i) slow.push_back(halfHead(port));
  expectHealthy("with 220 slow clients and 160 descriptors");
  expectHealthy("again");
  // How fast the stop is, the other tests judge; here it only has to be graceful.
  expectGracefulStop(false);
}

INSTANTIATE_TEST_SUITE_P(Gateways, GatewayUnderStress, ::testing::ValuesIn(kGateways),
                         [](const ::testing::TestParamInfo<Gateway>& info) { return std::string(info.param.program); });

}  // namespace
