// The real Deskwarden executable: command line, --diagnose, the banner, a
// graceful stop, a port in use, and what it says on a machine without a
// desktop backend.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tarrow/testing/GatewayProcess.h"
#include "tarrow/testing/HttpClient.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarrow::testing::GatewayProcess;
using tarrow::testing::HttpClient;

namespace {

// Deskwarden with `arguments` and `folder` as its home. No desktop reaches
// these runs: the machine's own display stays out.
class Deskwarden {
 public:
  Deskwarden(const std::vector<std::string>& arguments, const fs::path& folder) {
    tarrow::testing::GatewayLaunch launch;
    launch.argv = {tarrow::testing::bundleProgram("Deskwarden").string()};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.home = folder;
    launch.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", ""}};
    process_ = std::make_unique<GatewayProcess>(launch);
  }
  std::string out() const { return process_->standardOutput(); }
  std::string err() const { return process_->standardError(); }
  void signal(int number) { process_->signal(number); }
  // The exit status, or -1 when it did not end within a generous bound.
  int waitExit() {
    auto end = process_->waitExit(60s);
    return end ? end->code() : -1;
  }
  // Waits until standard output holds `text` (the child writes and flushes whole lines).
  bool waitForOutput(const std::string& text) { return process_->waitForOutput(text); }

 private:
  std::unique_ptr<GatewayProcess> process_;
};

struct Process : ::testing::Test {
  fs::path dir = tarrow::testing::makeTemporaryFolder("deskwarden-process");
  ~Process() override { fs::remove_all(dir); }
};

}  // namespace

TEST_F(Process, RefusedCommandLines) {
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Row& r : std::vector<Row>{{{"--listen-port", "1023"}, "Invalid argument: --listen-port\n"},
                                       {{"--listen-port"}, "Invalid argument: --listen-port\n"},
                                       {{"--diagnose", "--bogus"}, "Invalid argument: --bogus\n"}}) {
    Deskwarden d(r.args, dir);
    EXPECT_EQ(d.waitExit(), 2);
    EXPECT_EQ(d.err(), r.message);
    EXPECT_EQ(d.out(), "");
  }
}

TEST_F(Process, DiagnosePrintsTheReport) {
  Deskwarden d({"--diagnose"}, dir);
  EXPECT_EQ(d.waitExit(), 0);
  std::string text = d.out();
  auto report = nlohmann::json::parse(text);
  EXPECT_EQ(report["accessibility"], false);
  EXPECT_EQ(report["screenRecording"], false);
  EXPECT_GT(report["pid"].get<int>(), 0);
  EXPECT_EQ(fs::path(report["executable"].get<std::string>()).filename(), "Deskwarden");
  // Without a display the report names what Linux lacks.
  EXPECT_EQ(report["desktop"], (nlohmann::json{{"backend", "unavailable"},
                                               {"detail", "DISPLAY 未设置，没有可连接的 X 服务器"},
                                               {"usable", false}}));
  EXPECT_EQ(report.size(), 5u);
  EXPECT_EQ(text, report.dump(2) + "\n");  // pretty, keys sorted
}

TEST_F(Process, ServesWithoutADesktopAndStopsGracefully) {
  std::uint16_t port = tarrow::testing::freeLoopbackPort();
  Deskwarden d({"--listen-port", std::to_string(port)}, dir);
  std::string banner = "qel-agent deskwarden http://127.0.0.1:" + std::to_string(port) + "/\n";
  ASSERT_TRUE(d.waitForOutput(banner)) << d.out() << d.err();
  std::string host = "127.0.0.1:" + std::to_string(port);
  auto ask = [&](const std::string& method, const std::string& body) {
    auto client = HttpClient::connect(port);
    client.send(tarrow::testing::buildRequest(method, method == "GET" ? "/health" : "/", {{"Host", host}}, body));
    return client.readResponse().value();
  };
  auto health = nlohmann::json::parse(ask("GET", "").body);
  EXPECT_EQ(health["control"], "blocked");
  EXPECT_EQ(health["blocker"], "permission");
  EXPECT_EQ(health["backend"], "not_connected");
  EXPECT_EQ(health["desktop"]["backend"], "unavailable");
  auto refused = ask("POST", R"({"action":"screenshot","path":"/tmp/x.png"})");
  EXPECT_EQ(refused.status, 503);
  auto refusal = nlohmann::json::parse(refused.body);
  EXPECT_EQ(refusal["error"], "CU_PERMISSION_MISSING");
  // The refusal names the missing display, not a settings page of another system.
  std::string message = refusal["message"];
  EXPECT_EQ(message.rfind("桌面不可用：DISPLAY 未设置", 0), 0u) << message;
  EXPECT_EQ(message.find("系统设置"), std::string::npos) << message;

  // A second Deskwarden on the same port fails to start and never prints the banner.
  fs::create_directory(dir / "second");
  Deskwarden second({"--listen-port", std::to_string(port)}, dir / "second");
  EXPECT_EQ(second.waitExit(), 1);
  EXPECT_EQ(second.out().rfind("qel-agent deskwarden 启动失败：", 0), 0u) << second.out();
  EXPECT_EQ(second.out().find("http://"), std::string::npos);

  d.signal(SIGTERM);
  EXPECT_EQ(d.waitExit(), 0);
}
