// The real Deskwarden executable: command line, --diagnose, the banner, a
// graceful stop, a port in use, and what it says on a machine without a
// desktop backend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tarrow/testing/HttpClient.h"

extern char** environ;

namespace fs = std::filesystem;
using tarrow::testing::HttpClient;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Deskwarden {
 public:
  Deskwarden(const std::vector<std::string>& arguments, const fs::path& folder)
      : out_(folder / "stdout.txt"), err_(folder / "stderr.txt") {
    std::vector<std::string> argv{(fs::path(std::getenv("TARROW_BUNDLE_MACOS")) / "Deskwarden").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env;
    // No desktop reaches these runs: the machine's own display stays out.
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
          entry.rfind("XDG_SESSION_TYPE=", 0) != 0) {
        env.emplace_back(*e);
      }
    }
    env.push_back("HOME=" + folder.string());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Deskwarden() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string out() const { return readFile(out_); }
  std::string err() const { return readFile(err_); }
  void signal(int number) { ::kill(pid_, number); }
  int waitExit() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits until standard output holds `text` (the child writes and flushes whole lines).
  bool waitForOutput(const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
      if (out().find(text) != std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return out().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

struct Process : ::testing::Test {
  fs::path dir;
  Process() {
    char pattern[] = "/tmp/deskwarden-process-XXXXXX";
    dir = ::mkdtemp(pattern);
  }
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
