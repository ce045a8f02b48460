// What the Skill prompts promise an agent, held against the gateways that
// keep the promise: each limit is read from the prompt text and tried on the
// real Meshwarden and Nodewarden (with a stand-in add-on), or compared with
// the limit Framewarden is built with.
#include "tarrow/framewarden/Framewarden.h"
#include "tarrow/manager/SkillPrompt.h"
#include "tarrow/meshwarden/HostProfile.h"
#include "tarrow/meshwarden/UnixDomainBackend.h"
#include "tarrow/testing/GatewayProcess.h"
#include "tarrow/testing/HostAddon.h"
#include "tarrow/testing/HttpClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace tarrow::testing;
using tarrow::meshwarden::HostProfile;
using tarrow::testing::AddonAnswer;
using tarrow::testing::HttpResponse;

// Passes nullopt for the port, so the prompt carries the service's default addresses.
std::string prompt(const std::string& serviceId) { return tarrow::manager::skillPrompt(serviceId, std::nullopt).toStdString(); }

// The first number that `pattern` (one capture group) finds in the prompt.
std::optional<std::uint64_t> stated(const std::string& text, const std::string& pattern) {
  std::smatch match;
  // The pattern is compiled on every call. With no match the caller gets nullopt, and the ASSERT
  // below then prints the whole prompt.
  if (!std::regex_search(text, match, std::regex(pattern))) return std::nullopt;
  // The capture holds digits only, so stoull fails only on a number too large for 64 bits, where
  // it throws out_of_range.
  return std::stoull(match[1].str());
}

// One gateway program, the host profile giving its service id and socket prefix, and the text that
// both the not-connected answer and the prompt must contain.
struct HostRelay {
  const char* program;
  const HostProfile& profile;
  const char* startStep;  // what the user does to connect the add-on
};

// Without this, gtest would print the parameter as raw bytes. With it, a failure names the
// program.
void PrintTo(const HostRelay& relay, std::ostream* out) { *out << relay.program; }

class HostRelayPrompt : public ::testing::TestWithParam<HostRelay> {};

TEST_P(HostRelayPrompt, StatesTheLimitsTheGatewayKeeps) {
  const HostRelay& relay = GetParam();
  const std::string text = prompt(std::string(relay.profile.serviceId));
  auto bodyLimit = stated(text, "请求体最大 4 MiB（([0-9]+) 字节）");
  auto codeLimit = stated(text, "转义后最多 ([0-9]+) 字节");
  auto seconds = stated(text, "每个请求最多执行 ([0-9]+) 秒");
  ASSERT_TRUE(bodyLimit && codeLimit && seconds) << text;
  // BackendTiming's default execute duration is compared in milliseconds, so the prompt's seconds
  // are scaled by 1000.
  EXPECT_EQ(*seconds * 1000, static_cast<std::uint64_t>(tarrow::meshwarden::BackendTiming{}.execute.count()));
  EXPECT_NE(text.find("/health 和 GET / 会排在它后面"), std::string::npos) << "the wait behind a running script";

  const fs::path program = bundleProgram(relay.program);
  // The limits read from the prompt are already checked above. Only the live part needs the built
  // program.
  if (!fs::exists(program)) GTEST_SKIP() << relay.program << " is not built";
  const fs::path home = makeTemporaryFolder("prompt-limits");
  const std::uint16_t port = tarrow::testing::freeLoopbackPort();
  GatewayLaunch launch;
  launch.argv = {program.string(), "--listen-port", std::to_string(port)};
  launch.home = home;
  GatewayProcess gateway(launch);
  ASSERT_TRUE(gateway.waitAccepting(port));
  // Every request carries a Host header built from the port and waits up to 60 seconds.
  auto post = [&](const std::string& body) {
    return tarrow::testing::post(port, "/", body, {{"Host", hostField(port)}}, 60s);
  };

  // What the not-connected answer asks the user to do, the prompt asks too.
  HttpResponse unconnected = post("print(1)");
  // No add-on has connected yet, so the gateway refuses with 503.
  EXPECT_EQ(unconnected.status, 503);
  EXPECT_NE(unconnected.body.find(relay.startStep), std::string::npos) << unconnected.body;
  EXPECT_NE(text.find(relay.startStep), std::string::npos) << "the prompt lacks: " << relay.startStep;

  auto addon = tarrow::testing::HostAddon::connect(
      tarrow::testing::gatewaySocketPath(home, std::string(relay.profile.socketPrefix), port), 60s);
  ASSERT_TRUE(addon);
  tarrow::testing::AddonHello hello;
  hello.service = std::string(relay.profile.serviceId);
  hello.gatewayId = std::to_string(port);
  ASSERT_TRUE(addon->hello(hello));
  // The add-on answers each relayed request with the length of the code it received. Only requests
  // under the limits ever reach it.
  addon->serve([](const json& request) {
    AddonAnswer answer;
    answer.reply = {{"ok", true}, {"stdout", std::to_string(request.value("code", "").size())}};
    return answer;
  });

  struct Row {
    const char* name;
    std::string body;
    int status;
  };
  // The limit counts bytes after escaping. Each '"' becomes two bytes, so n/2 quotes escape to n
  // bytes (for example 500 quotes to 1000) and pass. n/2+1 quotes escape to n+2 bytes and are
  // refused.
  const std::size_t n = *codeLimit;
  const std::vector<Row> rows = {
      {"code at the stated limit", std::string(n, 'a'), 200},
      {"one byte more", std::string(n + 1, 'a'), 413},
      {"quotes that escape to the limit", std::string(n / 2, '"'), 200},
      {"quotes that escape past it", std::string(n / 2 + 1, '"'), 413},
      {"body one byte over its stated limit", std::string(*bodyLimit + 1, 'a'), 413},
  };
  for (const Row& row : rows) {
    HttpResponse reply = post(row.body);
    EXPECT_EQ(reply.status, row.status) << row.name;
  }
  // The refusals never touched the channel: the add-on is still there.
  auto health = json::parse(tarrow::testing::get(port, "/health", {{"Host", hostField(port)}}, 60s).body);
  // A refused request that had reached the add-on would show here as a lost backend.
  EXPECT_EQ(health["backend"], "connected");
  // The add-on disconnects before the gateway is asked to stop, and the temporary home is removed
  // only after the gateway has exited.
  addon.reset();
  gateway.signal(SIGTERM);
  EXPECT_TRUE(gateway.waitExit());
  fs::remove_all(home);
}

// The last argument names each instance after its program, so the test names read
// Gateways/HostRelayPrompt.StatesTheLimitsTheGatewayKeeps/Meshwarden.
INSTANTIATE_TEST_SUITE_P(Gateways, HostRelayPrompt,
                         ::testing::Values(HostRelay{"Meshwarden", tarrow::meshwarden::blenderProfile,
                                                     "qel-agent 面板中点击 Start"},
                                           HostRelay{"Nodewarden", tarrow::meshwarden::houdiniProfile,
                                                     "qel_tarrow_plugin_houdini.start()"}),
                         [](const ::testing::TestParamInfo<HostRelay>& info) { return std::string(info.param.program); });

TEST(AfterEffectsPrompt, StatesTheLimitsFramewardenKeeps) {
  namespace fw = tarrow::framewarden;
  const std::string text = prompt("aftereffects");
  auto script = stated(text, "请求体最大 ([0-9]+) KiB");
  auto body = stated(text, "整个 HTTP 请求体不能超过 ([0-9]+) MiB");
  auto claim = stated(text, "在 ([0-9]+) 秒内（默认）没有领取");
  ASSERT_TRUE(script && body && claim) << text;
  // The prompt gives the script limit in KiB and the body limit in MiB, so both are scaled to
  // bytes before being compared with Framewarden's constants.
  EXPECT_EQ(*script * 1024, fw::kScriptLimit);
  EXPECT_EQ(*body * 1024 * 1024, fw::kBodyLimit);
  // kDefaultTimeout is compared as a double, so the stated whole seconds are converted first.
  EXPECT_EQ(static_cast<double>(*claim), fw::kDefaultTimeout);
  // A claimed script waits as long as it runs: no promise of a limit on it.
  EXPECT_EQ(text.find("最多等待 120 秒"), std::string::npos);
  EXPECT_NE(text.find("没有时间上限"), std::string::npos);
}

}  // namespace
