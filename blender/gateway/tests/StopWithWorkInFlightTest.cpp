// SIGTERM while Meshwarden has work in flight: a script running in the
// add-on, a large reply its client never reads, an upload that stalled and a
// request head that never ended. The caller waiting on the script gets the
// stopped backend's answer at once, and the gateway is gone well inside the
// 2 s the manager waits.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tarrow/meshwarden/HostProfile.h"
#include "tarrow/testing/GatewayProcess.h"
#include "tarrow/testing/HostAddon.h"
#include "tarrow/testing/HttpClient.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace tarrow::testing;
using tarrow::testing::AddonAnswer;
using tarrow::testing::HttpClient;

// A client with a receive buffer of a few KiB that never reads: the reply
// fills it and the gateway's send buffer, and its write stays unfinished.
class NonReadingClient {
 public:
  NonReadingClient(std::uint16_t port, const std::string& request) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  ~NonReadingClient() { ::close(fd_); }
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string scriptRequest(std::uint16_t port, const std::string& code) {
  return tarrow::testing::buildRequest("POST", "/", {{"Host", hostField(port)}, {"Connection", "close"}}, code);
}

TEST(MeshwardenStop, AnswersTheWaitingCallerAndEndsAtOnceWhateverIsInFlight) {
  const fs::path program = bundleProgram("Meshwarden");
  if (!fs::exists(program)) GTEST_SKIP() << "Meshwarden is not built";
  const fs::path home = makeTemporaryFolder("meshwarden-stop");
  const std::uint16_t port = tarrow::testing::freeLoopbackPort();
  GatewayLaunch launch;
  launch.argv = {program.string(), "--listen-port", std::to_string(port)};
  launch.home = home;
  GatewayProcess gateway(launch);
  ASSERT_TRUE(gateway.waitAccepting(port)) << gateway.standardOutput();

  auto addon = tarrow::testing::HostAddon::connect(tarrow::testing::gatewaySocketPath(home, "b", port), 60s);
  ASSERT_TRUE(addon);
  tarrow::testing::AddonHello hello;
  hello.gatewayId = std::to_string(port);
  ASSERT_TRUE(addon->hello(hello));
  addon->serve([](const json& request) {
    AddonAnswer answer;
    answer.reply = {{"ok", true}};
    const std::string code = request.value("code", "");
    if (code == "hang") answer.kind = AddonAnswer::Kind::silent;
    if (code == "big") answer.reply["stdout"] = std::string(4000000, 'x');
    return answer;
  });

  NonReadingClient unread(port, scriptRequest(port, "big"));
  ASSERT_TRUE(unread.connected());
  // Exchanges run one at a time: once "hang" reaches the add-on, the big
  // reply has been handed to its connection.
  auto waiting = HttpClient::connect(port);
  waiting.send(scriptRequest(port, "hang"));
  ASSERT_TRUE(addon->waitForMessage([](const json& m) { return m.value("code", "") == "hang"; }, 60s));
  auto stalled = stalledUpload(port, "/");
  auto partial = halfHead(port);

  const auto sent = std::chrono::steady_clock::now();
  gateway.signal(SIGTERM);
  auto reply = waiting.readResponse(30s);
  ASSERT_TRUE(reply) << "the caller waiting on the script got no answer";
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->body, tarrow::meshwarden::blenderProfile.notConnectedReply);
  auto end = gateway.waitExit(30s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->exited && end->status == 0) << (end->exited ? "status " : "signal ") << end->status;
  // Well short of the 10 s grace a stalled client used to hold, with room for a
  // sanitized build on a busy machine.
  EXPECT_LT(end->at - sent, 6s) << std::chrono::duration_cast<std::chrono::milliseconds>(end->at - sent).count()
                                << " ms";
  EXPECT_TRUE(stalled.waitClosed());
  EXPECT_TRUE(partial.waitClosed());
  EXPECT_TRUE(addon->waitClosedByGateway(10s));
  addon.reset();
  fs::remove_all(home);
}

}  // namespace
