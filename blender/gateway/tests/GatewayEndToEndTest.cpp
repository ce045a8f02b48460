// The real Meshwarden and Nodewarden executables with a temporary home, a
// free port and the stand-in add-on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support.h"
#include "tarrow/meshwarden/HostProfile.h"
#include "tarrow/testing/HostAddon.h"
#include "tarrow/testing/GatewayProcess.h"
#include "tarrow/testing/HttpClient.h"

namespace meshwarden_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using tarrow::meshwarden::HostProfile;
using tarrow::testing::AddonAnswer;
using tarrow::testing::bundleProgram;
using tarrow::testing::GatewayProcess;
using tarrow::testing::HttpClient;
using tarrow::testing::HttpResponse;

// Pairs an executable name in the bundle with the profile whose strings that executable is
// expected to produce. The profile is held by reference, so it must outlive every Program.
struct Program {
  std::string executable;
  const HostProfile& profile;
};

// Each call opens a fresh connection. Host is put first and Connection: close last, so one request
// gets one reply. A missing response is recorded as a test failure, and a default HttpResponse is
// returned so the caller's checks still run.
HttpResponse request(std::uint16_t port, const std::string& method, const std::string& target,
                     std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& body = "") {
  headers.insert(headers.begin(), {"Host", "127.0.0.1:" + std::to_string(port)});
  headers.emplace_back("Connection", "close");
  auto client = HttpClient::connect(port);
  client.send(tarrow::testing::buildRequest(method, target, headers, body));
  auto response = client.readResponse(60s);
  EXPECT_TRUE(response) << method << " " << target;
  return response.value_or(HttpResponse{});
}

// A program started with `home` as its home; its output goes to files named
// after `name` there.
std::unique_ptr<GatewayProcess> startProgram(std::vector<std::string> argv, const fs::path& home,
                                             std::string name = "gateway") {
  tarrow::testing::GatewayLaunch launch;
  launch.argv = std::move(argv);
  launch.home = home;
  launch.name = std::move(name);
  return std::make_unique<GatewayProcess>(launch);
}

// How a program ended, waiting at most a generous bound; -1 while it still runs.
int exitCode(GatewayProcess& process) {
  auto end = process.waitExit(60s);
  return end ? end->code() : -1;
}

// A gateway started with a temporary home on a free port.
class RunningGateway {
 public:
  // The port is picked in the initializer list, and home_ is constructed before the body starts
  // the process. With withPort false, no --listen-port is passed and port_ only names the socket
  // path, so callers can supply their own, possibly refused, arguments.
  RunningGateway(const Program& program, std::vector<std::string> arguments = {}, bool withPort = true)
      : program_(program), port_(tarrow::testing::freeLoopbackPort()) {
    std::vector<std::string> argv = {bundleProgram(program.executable).string()};
    if (withPort) {
      argv.push_back("--listen-port");
      argv.push_back(std::to_string(port_));
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_ = startProgram(argv, home_.path());
  }

  std::uint16_t port() const { return port_; }
  const fs::path& home() const { return home_.path(); }
  GatewayProcess& process() { return *process_; }
  fs::path socketPath() const {
    // Built from the home, the profile's socket prefix and the port, the same way the tests that
    // need no RunningGateway build it.
    return tarrow::testing::gatewaySocketPath(home_.path(), std::string(program_.profile.socketPrefix), port_);
  }
  bool waitListening() {
    // Both the listening marker in standard output and the socket file must be present before this
    // returns true. After that, HostAddon::connect can be called at once.
    return waitUntil([&] {
      return process_->standardOutput().find("插件通道已监听 ") != std::string::npos && fs::exists(socketPath());
    });
  }

 private:
  const Program& program_;
  TempHome home_;
  std::uint16_t port_;
  std::unique_ptr<GatewayProcess> process_;
};

class GatewayEndToEnd : public ::testing::TestWithParam<Program> {};

TEST_P(GatewayEndToEnd, ScriptsRunInTheConnectedAddon) {
  const HostProfile& profile = GetParam().profile;
  RunningGateway gateway(GetParam());
  // On failure, the output so far is printed to show why the gateway never listened.
  ASSERT_TRUE(gateway.waitListening()) << gateway.process().standardOutput();
  const std::uint16_t port = gateway.port();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  // Only the first line of standard output is compared: the profile's start line wrapped around
  // host:port.
  EXPECT_EQ(gateway.process().standardOutput().substr(0, gateway.process().standardOutput().find('\n')),
            std::string(profile.startLineBefore) + address + std::string(profile.startLineAfter));

  // Without an add-on.
  HttpResponse root = request(port, "GET", "/");
  // Before any add-on connects, the root page reports the not-connected state and health reports
  // not_connected while the listener is up. A script POST gets 503 with the profile's reply.
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, std::string(profile.rootFirstLine) + std::string(profile.stateNotConnected) + "\n");
  HttpResponse health = request(port, "GET", "/health");
  EXPECT_EQ(health.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(json::parse(health.body), json({{"serviceId", profile.serviceId}, {"backend", "not_connected"}, {"listener", "listening"}}));
  HttpResponse orphan = request(port, "POST", "/", {}, "print(1)");
  EXPECT_EQ(orphan.status, 503);
  EXPECT_EQ(orphan.body, profile.notConnectedReply);

  // The add-on connects and runs what it is sent.
  auto addon = tarrow::testing::HostAddon::connect(gateway.socketPath(), 10s);
  ASSERT_TRUE(addon);
  tarrow::testing::AddonHello hello;
  hello.service = std::string(profile.serviceId);
  // The hello carries the service id and the port as text. Scripts are sent only after the reply
  // says ok is true.
  hello.gatewayId = std::to_string(port);
  auto accepted = addon->hello(hello);
  ASSERT_TRUE(accepted && (*accepted)["ok"] == true);
  // Non-execute requests get a bare ok. An execute echoes its code after "ran:", except the code
  // "raise", which fails with RuntimeError and gives the 500 row below.
  addon->serve([](const json& request) {
    AddonAnswer answer;
    answer.reply = {{"ok", true}};
    if (request["type"] != "execute") return answer;
    std::string code = request["code"];
    if (code == "raise") answer.reply = {{"ok", false}, {"error", "RuntimeError"}};
    else answer.reply["stdout"] = "ran:" + code;
    return answer;
  });
  // Polled rather than checked once, since health need not report connected the instant hello
  // returns.
  ASSERT_TRUE(waitUntil([&] { return json::parse(request(port, "GET", "/health").body)["backend"] == "connected"; }));
  EXPECT_EQ(request(port, "GET", "/").body, std::string(profile.rootFirstLine) + std::string(profile.stateConnected) + "\n");

  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
    std::string text;
  };
  // Content-Type is matched case-insensitively. JSON is unpacked only when declared, so the third
  // row runs its body verbatim. A body that is only a newline counts as empty. 4194305 is one byte
  // past 4 MiB (4 × 1048576 = 4194304).
  const std::vector<Row> rows = {
      {"raw script", {}, "\n\nprint(1)", 200, "ran:\n\nprint(1)"},
      {"json script", {{"Content-Type", "Application/JSON; charset=utf-8"}}, "{\"code\":\"print(2)\"}", 200, "ran:print(2)"},
      {"json without content type", {}, "{\"code\":\"x\"}", 200, "ran:{\"code\":\"x\"}"},
      {"failing script", {}, "raise", 500, "RuntimeError"},
      {"empty", {}, "\n", 400, "脚本为空\n"},
      {"code not a string", {{"Content-Type", "application/json"}}, "{\"code\":5}", 400, "JSON 需要 code 字段\n"},
      // Sent in full although the gateway refuses it on its declared length alone.
      {"body too large", {}, std::string(4194305, 'x'), 413, "请求体超过 4 MiB\n"},
      {"largest body", {}, std::string(4194304, '"'), 413, "请求体超过 4 MiB\n"},
  };
  // The last row passes the HTTP limit, but its execute line would not fit in
  // 4 MiB once the quotes are escaped: refused as too large, and the add-on
  // stays connected (the health check below still finds it).
  for (const Row& row : rows) {
    HttpResponse reply = request(port, "POST", "/", row.headers, row.body);
    EXPECT_EQ(reply.status, row.status) << row.name;
    EXPECT_EQ(reply.body, row.text) << row.name;
    // Every reply, success or error, comes back as plain text.
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8") << row.name;
  }
  EXPECT_EQ(json::parse(request(port, "GET", "/health").body)["backend"], "connected");
  // Counts what the add-on has received so far. None of the requests below may reach it, so the
  // count must stay the same.
  std::size_t executes = addon->received().size();
  EXPECT_EQ(request(port, "GET", "/elsewhere").body, "Not Found\n");
  EXPECT_EQ(request(port, "POST", "/elsewhere", {}, "print(1)").status, 404);
  EXPECT_EQ(request(port, "PUT", "/", {}, "print(1)").status, 404);
  // An Origin header alone turns an otherwise valid script POST into 403.
  EXPECT_EQ(request(port, "POST", "/", {{"Origin", "http://example.com"}}, "print(1)").status, 403);
  EXPECT_EQ(addon->received().size(), executes);

  // A graceful stop ends with status 0 and takes the socket file away.
  kill(gateway.process().pid(), SIGTERM);
  EXPECT_EQ(exitCode(gateway.process()), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(gateway.socketPath())));
  EXPECT_TRUE(addon->waitClosedByGateway(10s));
  // The log lives under the temporary home, so only this run's lines are searched. Each logged
  // line is matched after its "] " prefix.
  std::string log = readFile(gateway.home() / "Library/Logs/qel-tarrow" / (std::string(profile.logName) + ".log"));
  EXPECT_NE(log.find("] " + std::string(profile.startLineBefore) + address), std::string::npos);
  EXPECT_NE(log.find("] 插件已连接\n"), std::string::npos);
}

TEST_P(GatewayEndToEnd, RefusedCommandLineExitsWithStatus2) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{"--listen-port", "1023"}, "Invalid argument: --listen-port\n"},
      {{"--listen-port=18769"}, "Invalid argument: --listen-port=18769\n"},
      {{"--port", "18769"}, "Invalid argument: --port\n"},
      {{"--listen-port"}, "Invalid argument: --listen-port\n"},
  };
  for (const auto& [arguments, message] : rows) {
    // No port is added, so the row's arguments are the whole command line.
    RunningGateway gateway(GetParam(), arguments, false);
    EXPECT_EQ(exitCode(gateway.process()), 2) << message;
    EXPECT_EQ(gateway.process().standardError(), message);
    EXPECT_EQ(gateway.process().standardOutput(), "");
    // A refused command line exits before creating anything under the home's Library folder.
    EXPECT_FALSE(fs::exists(gateway.home() / "Library"));
  }
}

TEST_P(GatewayEndToEnd, BusyPortExitsWithStatus1WithoutASocket) {
  // started stays null until a bind succeeds. Up to 20 ports are tried, since another process can
  // take a port between freeLoopbackPort and bind.
  RunningGateway* started = nullptr;
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // SO_REUSEADDR lets the blocker bind a port that is lately in TIME_WAIT.
  setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Hold the port the gateway will ask for.
  std::unique_ptr<RunningGateway> gateway;
  for (int attempt = 0; attempt < 20 && !started; ++attempt) {
    std::uint16_t port = tarrow::testing::freeLoopbackPort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed bind leaves the socket unbound, so the next attempt can try another port.
    if (bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) continue;
    listen(blocker, 1);
    gateway = std::make_unique<RunningGateway>(GetParam(), std::vector<std::string>{"--listen-port", std::to_string(port)}, false);
    started = gateway.get();
  }
  ASSERT_TRUE(started);
  EXPECT_EQ(exitCode(gateway->process()), 1);
  std::string out = gateway->process().standardOutput();
  EXPECT_EQ(countOccurrences(out, "\n"), 2u) << out;  // the start line and the failure
  // The busy port ends the gateway before anything under Library/Application Support is created.
  EXPECT_FALSE(fs::exists(gateway->home() / "Library/Application Support"));
  close(blocker);
}

TEST_P(GatewayEndToEnd, EndsWhenItsParentEnds) {
  // Orphans come to this process instead of init, so the gateway's exit status can be read.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempHome home;
  std::uint16_t port = tarrow::testing::freeLoopbackPort();
  std::string program = bundleProgram(GetParam().executable).string();
  auto shell =
      startProgram({"/bin/sh", "-c", "\"$0\" --listen-port \"$1\" & wait", program, std::to_string(port)}, home.path());
  fs::path socket = tarrow::testing::gatewaySocketPath(home.path(), std::string(GetParam().profile.socketPrefix), port);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }));
  pid_t gatewayPid = 0;
  {
    // Linux lists the children of the shell's main thread here. The shell has started one child,
    // the gateway.
    std::ifstream children("/proc/" + std::to_string(shell->pid()) + "/task/" + std::to_string(shell->pid()) + "/children");
    children >> gatewayPid;
  }
  ASSERT_GT(gatewayPid, 0);

  // Killing the shell orphans the gateway, which this process can then reap thanks to the
  // subreaper flag. The gateway must notice on its own and exit with status 0 within 30 s.
  shell->signal(SIGKILL);
  shell->waitExit(60s);
  int status = 0;
  bool ended = waitUntil([&] { return waitpid(gatewayPid, &status, WNOHANG) == gatewayPid; }, 30s);
  // Killed by hand so that a hung gateway does not outlive the test.
  if (!ended) kill(gatewayPid, SIGKILL);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

TEST_P(GatewayEndToEnd, HealthWaitsForARunningScript) {
  RunningGateway gateway(GetParam());
  ASSERT_TRUE(gateway.waitListening());
  auto addon = tarrow::testing::HostAddon::connect(gateway.socketPath(), 10s);
  ASSERT_TRUE(addon);
  tarrow::testing::AddonHello hello;
  hello.service = std::string(GetParam().profile.serviceId);
  hello.gatewayId = std::to_string(gateway.port());
  ASSERT_TRUE(addon->hello(hello));
  addon->serve([](const json& request) {
    AddonAnswer answer;
    answer.reply = {{"ok", true}, {"stdout", "done"}};
    // Only the execute reply is delayed, by 500 ms. Other requests are answered at once.
    if (request["type"] == "execute") answer.delay = 500ms;  // a script that takes a while
    return answer;
  });
  ASSERT_TRUE(waitUntil([&] { return json::parse(request(gateway.port(), "GET", "/health").body)["backend"] == "connected"; }));

  std::thread script([&] { EXPECT_EQ(request(gateway.port(), "POST", "/", {}, "slow()").body, "done"); });
  // Waiting until the add-on has seen the execute guarantees the health request goes out while the
  // script is still running.
  ASSERT_TRUE(addon->waitForMessage([](const json& m) { return m.value("type", "") == "execute"; }, 10s));
  auto asked = std::chrono::steady_clock::now();
  HttpResponse health = request(gateway.port(), "GET", "/health");
  auto waited = std::chrono::steady_clock::now() - asked;
  script.join();
  // Had the ping gone out beside the script, one of the two would have read the other's reply.
  EXPECT_EQ(json::parse(health.body)["backend"], "connected");
  // Health took at least half of the 500 ms delay, so its ping was queued behind the script rather
  // than sent at once.
  EXPECT_GE(waited, 250ms);
}

TEST_P(GatewayEndToEnd, BlockedSocketPathStillServesHttp) {
  // A regular file where the socket belongs, before the gateway starts.
  TempHome home;
  std::uint16_t port = tarrow::testing::freeLoopbackPort();
  fs::path socket = tarrow::testing::gatewaySocketPath(home.path(), std::string(GetParam().profile.socketPrefix), port);
  fs::create_directories(socket.parent_path());
  { std::ofstream(socket) << "not a socket"; }
  auto process = startProgram({bundleProgram(GetParam().executable).string(), "--listen-port", std::to_string(port)},
                              home.path());
  // The gateway reports pathOccupied and keeps retrying instead of exiting. HTTP still answers,
  // with the listener reported as unavailable.
  ASSERT_TRUE(process->waitForOutput("pathOccupied"));
  EXPECT_NE(process->standardOutput().find("插件通道监听失败，将重试：pathOccupied\n"), std::string::npos);
  EXPECT_EQ(json::parse(request(port, "GET", "/health").body)["listener"], "unavailable");
  // The regular file is untouched both while the gateway runs and after a graceful stop, so
  // cleanup on stop does not remove it.
  EXPECT_EQ(readFile(socket), "not a socket");
  process->signal(SIGTERM);
  EXPECT_EQ(exitCode(*process), 0);
  EXPECT_EQ(readFile(socket), "not a socket");
}

TEST_P(GatewayEndToEnd, StandInAddonProgram) {
  RunningGateway gateway(GetParam());
  ASSERT_TRUE(gateway.waitListening());
  // The separate add-on program connects by port and service id. With --echo it answers an execute
  // with the code itself, as the body check below shows.
  auto addon = startProgram({HOSTADDON_PROGRAM, "--port", std::to_string(gateway.port()), "--service",
                             std::string(GetParam().profile.serviceId), "--echo"},
                            gateway.home(), "addon");
  ASSERT_TRUE(waitUntil([&] { return json::parse(request(gateway.port(), "GET", "/health").body)["backend"] == "connected"; }));
  HttpResponse reply = request(gateway.port(), "POST", "/", {{"Content-Type", "application/json"}}, "{\"code\":\"print('hi')\"}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "print('hi')");
  kill(gateway.process().pid(), SIGINT);  // Ctrl-C ends it as gracefully as SIGTERM
  EXPECT_EQ(exitCode(gateway.process()), 0);
  // The add-on program is expected to end with status 0 once the gateway has stopped.
  EXPECT_EQ(exitCode(*addon), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(gateway.socketPath())));
}

// Each test runs once per profile and is named after the executable, so every expected string
// comes from the profile under test.
INSTANTIATE_TEST_SUITE_P(Profiles, GatewayEndToEnd,
                         ::testing::Values(Program{"Meshwarden", tarrow::meshwarden::blenderProfile},
                                           Program{"Nodewarden", tarrow::meshwarden::houdiniProfile}),
                         [](const auto& info) { return info.param.executable; });

}  // namespace
}  // namespace meshwarden_test
