/*
 * Runs the Framewarden executable as a child process against a temporary runtime folder and drives
 * it over HTTP on a free loopback port. A fake panel program, started from a fake bundle, plays
 * the application. The fixture gives each child the temporary folder as home and a pipe on its
 * input. It waits until the gateway answers GET /, then reads /health and the files in the folder
 * to observe state. The tests cover a script run, routing and body limits, a second gateway, the
 * reset line on input, stopping by signal, withdrawal, slow scripts, rejected results and a crash
 * mid-script.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "FakeAfterEffects.h"
#include "TempFolder.h"
#include "tarrow/testing/GatewayProcess.h"
#include "tarrow/testing/HttpClient.h"
#include "tarrow/testing/WaitUntil.h"

namespace tarrow::framewarden {
namespace {

using namespace test;
using namespace std::chrono_literals;
using tarrow::testing::GatewayLaunch;
using tarrow::testing::GatewayProcess;
using tarrow::testing::HttpClient;
using tarrow::testing::HttpResponse;
using tarrow::testing::waitUntil;
namespace fs = std::filesystem;

// Generous: the stand-in panel and the gateway may be slow to meet on a busy machine.
constexpr auto meetingBound = 90s;

// An unset variable reads as empty, so a missing build path makes SetUp's existence checks fail.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Connection: close makes each request a single round trip. Only POST gets a Content-Length, so a
// body given to GET is sent without one.
std::string request(const std::string& method, const std::string& path, int port, const std::string& body = "",
                    const std::string& extraHeaders = "") {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nConnection: close\r\n" + extraHeaders;
  if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// One request on a fresh connection; nullopt when nobody answers.
std::optional<HttpResponse> roundTrip(int port, const std::string& bytes) {
  // A connection or read error means nobody answered, and becomes nullopt.
  try {
    return HttpClient::connect(static_cast<std::uint16_t>(port)).roundTrip(bytes, meetingBound);
  } catch (const tarrow::testing::HttpClientError&) {
    return std::nullopt;
  }
}

// Gives an empty string when there was no reply or no such header.
std::string header(const std::optional<HttpResponse>& reply, const char* name) {
  return reply ? reply->header(name).value_or("") : "";
}

class FramewardenEnd2EndBase : public ::testing::Test {
 protected:
  TempFolder tmp;
  std::string mailbox = tmp / "runtime";
  std::string program = env("TARROW_BUNDLE_MACOS") + "/Framewarden";
  std::string panelProgram = env("TARROW_BINARY_DIR") + "/tests/aepanel";
  int port = tarrow::testing::freeLoopbackPort();
  std::unique_ptr<GatewayProcess> gateway;
  std::unique_ptr<GatewayProcess> afterEffects;

  void SetUp() override {
    ASSERT_TRUE(fs::exists(program)) << program;
    ASSERT_TRUE(fs::exists(panelProgram)) << panelProgram;
  }

  // A child with the test's folder as its home and a pipe on its input.
  std::unique_ptr<GatewayProcess> start(std::vector<std::string> argv, const std::string& name) {
    GatewayLaunch launch;
    launch.argv = std::move(argv);
    launch.home = tmp.path();
    launch.name = name;
    launch.inputPipe = true;
    return std::make_unique<GatewayProcess>(launch);
  }

  // Starts Framewarden and waits until it answers GET /.
  void startGateway(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {program, "--port", std::to_string(port), "--runtime", mailbox};
    args.insert(args.end(), extra.begin(), extra.end());
    gateway = start(args, "gateway");
    // Accepting connections is not enough: the loop also waits for a 200 on GET /. It stops early
    // if the gateway exits, so its standard error is shown.
    ASSERT_TRUE(gateway->waitAccepting(static_cast<std::uint16_t>(port), meetingBound)) << gateway->standardError();
    ASSERT_TRUE(waitUntil([&] {
      auto reply = roundTrip(port, request("GET", "/", port));
      return gateway->hasExited() || (reply && reply->status == 200);
    }, meetingBound)) << gateway->standardError();
    ASSERT_FALSE(gateway->hasExited()) << gateway->standardError();
  }

  // Starts the fake After Effects (the stand-in panel run from its bundle).
  void startAfterEffects(const std::string& mode = "normal") {
    const std::string exe = makeFakeAfterEffects(tmp.path(), panelProgram);
    // The panel runs in the given mode with a 200 ms beat interval, sharing the gateway's runtime
    // folder.
    afterEffects = start({exe, "--runtime", mailbox, "--mode", mode, "--beat-ms", "200"}, "panel");
  }

  // How a child ended, waiting at most `bound`; -1 while it still runs.
  static int exitCode(GatewayProcess& child, std::chrono::milliseconds bound = 30s) {
    auto end = child.waitExit(bound);
    // code() is read only when the child ended within the bound.
    return end ? end->code() : -1;
  }

  std::string health() {
    auto reply = roundTrip(port, request("GET", "/health", port));
    return reply ? reply->body : "";
  }

  bool connected() { return health().find("\"backend\":\"connected\"") != std::string::npos; }

  // symlink_status is used instead of status, so an entry counts even if it is a link to nothing.
  bool has(const std::string& name) { return fs::exists(fs::symlink_status(mailbox + "/" + name)); }
};

using FramewardenEndToEnd = FramewardenEnd2EndBase;

TEST_F(FramewardenEndToEnd, RunsAScriptInTheStandInAfterEffects) {
  startGateway();
  startAfterEffects();
  ASSERT_TRUE(waitUntil([&] { return connected(); })) << health();

  auto reply = roundTrip(port, request("POST", "/", port, "\n write hello\nwrite world\n fail-not\n",
                                      "Content-Type: text/plain\r\n"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "hello\nworld\n fail-not");
  EXPECT_EQ(header(reply, "Content-Type"), "text/plain; charset=utf-8");
  // The request id is uppercase hex in groups of 8-4-4-4-12.
  EXPECT_TRUE(std::regex_match(header(reply, "X-Qel-Request-Id"),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));

  // A failing script gives 500 with the error code, the message and then the output written before
  // the failure.
  auto failed = roundTrip(port, request("POST", "/", port, R"({"code":"write partial\nfail boom"})",
                                       "Content-Type: application/json\r\n"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "AE_SCRIPT_ERROR\nboom\npartial\n");

  // The user presses Stop in the panel; After Effects stays open.
  afterEffects->signal(SIGUSR1);
  // SIGUSR1 makes the fake panel act as if Stop was pressed. Health then shows the stopped state,
  // and POST / is refused without submitting.
  EXPECT_TRUE(waitUntil([&] { return health().find("已停止") != std::string::npos; })) << health();
  auto refused = roundTrip(port, request("POST", "/", port, "write x"));
  EXPECT_EQ(refused->body, "AE_NOT_CONNECTED\n请在 AE 面板点 Start。这次未提交。\n");

  // After Effects quits: nothing is left to clean, so the stop's state stays.
  afterEffects->signal(SIGTERM);
  ASSERT_EQ(exitCode(*afterEffects), 0);
  // Once the panel process has quit, the refusal changes to the one about no single main instance
  // running.
  auto gone = roundTrip(port, request("POST", "/", port, "write x"));
  EXPECT_EQ(gone->body, "AE_NOT_CONNECTED\n需要明确运行一个 After Effects 主进程。这次未提交。\n");

  gateway->signal(SIGTERM);
  EXPECT_EQ(exitCode(*gateway), 0);
  // A normal run must leave standard error empty.
  EXPECT_EQ(gateway->standardError(), "") << "Framewarden prints nothing";
}

TEST_F(FramewardenEndToEnd, RoutesGuardAndBodyLimits) {
  // With --instances none the instance answer is fixed, so POST / reaches the not-connected check
  // without any panel.
  startGateway({"--instances", "none"});
  struct Row {
    const char* name;
    std::string bytes;
    int status;
    std::string body;
  };
  // 262144 bytes is exactly 256 KiB, the largest script accepted. One byte more gives 413, and a
  // body over 2 MiB (2097153 bytes) is not read at all, giving 400.
  const std::string big(262144, 'a');
  // An Origin header, even an empty one, gives 403 on any path. A Host whose port differs from the
  // listening port is also refused.
  const std::vector<Row> rows = {
      {"root", request("GET", "/", port), 200, "qel-agent framewarden\n"},
      {"reset", request("POST", "/reset", port), 202, "requestReset accepted\n"},
      {"GET /reset", request("GET", "/reset", port), 404, "Not Found\n"},
      {"POST /health", request("POST", "/health", port, "x"), 404, "Not Found\n"},
      {"origin on an unrouted path", request("GET", "/nothing", port, "", "Origin: \r\n"), 403,
       "已拒绝：请求带有 Origin，视为来自网页。请用 curl 等 HTTP 客户端直接调用。\n"},
      {"foreign port",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:18767\r\nConnection: close\r\n\r\n", 403,
       "已拒绝：Host 必须是 127.0.0.1:" + std::to_string(port) + " 或 localhost:" + std::to_string(port) + "。\n"},
      {"blank script", request("POST", "/", port, " \n\r\n "), 400, "AE_INVALID_REQUEST\n脚本为空。\n"},
      {"json code number", request("POST", "/", port, R"({"code":1})", "Content-Type: application/json\r\n"), 400,
       "AE_INVALID_REQUEST\n请求需要 text/plain 或 JSON code 字段。\n"},
      {"invalid utf-8", request("POST", "/", port, "\xff\xfe"), 400,
       "AE_INVALID_REQUEST\n请求需要 text/plain 或 JSON code 字段。\n"},
      {"exactly 256 KiB passes the route", request("POST", "/", port, big), 503,
       "AE_NOT_CONNECTED\n需要明确运行一个 After Effects 主进程。这次未提交。\n"},
      {"one byte more", request("POST", "/", port, big + "a"), 413, "AE_REQUEST_TOO_LARGE\n脚本超过 256 KiB。\n"},
      {"body over 2 MiB", request("POST", "/", port, std::string(2097153, 'a')), 400,
       "AE_INVALID_REQUEST\n无法读取请求体。\n"},
  };
  for (const Row& row : rows) {
    auto reply = roundTrip(port, row.bytes);
    ASSERT_TRUE(reply) << row.name;
    EXPECT_EQ(reply->status, row.status) << row.name;
    EXPECT_EQ(reply->body, row.body) << row.name;
    // None of these replies carries a request id, including the 503 for a script that was never
    // submitted.
    EXPECT_FALSE(reply->header("X-Qel-Request-Id")) << row.name;
  }
  auto tooLarge = roundTrip(port, request("POST", "/", port, big + "a"));
  EXPECT_EQ(tooLarge->reason, "Content Too Large");
  auto health = roundTrip(port, request("GET", "/health", port));
  EXPECT_EQ(header(health, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(health->body.find("\"serviceId\":\"aftereffects\"") != std::string::npos, true) << health->body;
}

TEST_F(FramewardenEndToEnd, SecondGatewayOnTheSameFolderEndsAtOnce) {
  startGateway({"--instances", "none"});
  auto second =
      start({program, "--port", std::to_string(tarrow::testing::freeLoopbackPort()), "--runtime", mailbox}, "second");
  EXPECT_EQ(exitCode(*second), 1);
  EXPECT_EQ(second->standardError(), "通信目录已被网关占用，或锁文件无效\n");
  // The mailbox folder comes first in the start, the port only when the service is built.
  auto badPort = start({program, "--port", "0", "--runtime", mailbox}, "badport");
  EXPECT_EQ(exitCode(*badPort), 1);
  EXPECT_EQ(badPort->standardError(), "通信目录已被网关占用，或锁文件无效\n");
  EXPECT_EQ(roundTrip(port, request("GET", "/", port))->status, 200) << "the first keeps serving";
}

TEST_F(FramewardenEndToEnd, ResetLineOnStandardInput) {
  // A leftover inflight.json together with --instances unknown is the state in which the reset
  // line turns health to the stuck message. Health must not show that message before the line
  // arrives.
  fs::create_directories(mailbox);
  fs::permissions(mailbox, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(mailbox + "/inflight.json") << "{}";
  startGateway({"--instances", "unknown"});
  EXPECT_EQ(health().find("已卡死"), std::string::npos);
  // The first line has a leading space and is ignored; the second, ending in CRLF, triggers the
  // reset.
  ASSERT_TRUE(gateway->writeInput(" requestReset\nrequestReset\r\n"));
  EXPECT_TRUE(waitUntil([&] { return health().find("AE 已卡死或 Stop 点不了。请保存并退出 AE。") != std::string::npos; }))
      << health();
}

// SIGTERM (what the manager sends) and SIGINT end the gateway alike.
class FramewardenStop : public FramewardenEnd2EndBase, public ::testing::WithParamInterface<int> {};

// The script hangs after writing, so the request is still in flight when the signal arrives. The
// caller still gets 502 delivery unknown, the gateway exits 0 within 10 s, inflight.json is
// removed and session.json stays.
TEST_P(FramewardenStop, EndsAWaitingScriptWithinABound) {
  startGateway();
  startAfterEffects();
  ASSERT_TRUE(waitUntil([&] { return connected(); })) << health();
  auto client = HttpClient::connect(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(client.send(request("POST", "/", port, "write started\nhang")));
  // inflight.json present and request.json gone shows the panel has claimed the request.
  ASSERT_TRUE(waitUntil([&] { return has("inflight.json") && !has("request.json"); }));

  auto stopAt = std::chrono::steady_clock::now();
  gateway->signal(GetParam());
  auto reply = client.readResponse(meetingBound);
  client.close();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 502);
  EXPECT_EQ(reply->body, "AE_DELIVERY_UNKNOWN\n任务可能已经执行，但没有可用结果。请核对工程。\n");
  EXPECT_EQ(exitCode(*gateway), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(10));
  EXPECT_FALSE(has("inflight.json"));
  EXPECT_TRUE(has("session.json"));
}

INSTANTIATE_TEST_SUITE_P(Signals, FramewardenStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Names each instance after its signal, for readable test names.
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST_F(FramewardenEndToEnd, DisconnectedCallerIsWithdrawnAtOnce) {
  startGateway({"--timeout", "600"});
  startAfterEffects("silent");  // beats, never claims
  ASSERT_TRUE(waitUntil([&] { return connected(); })) << health();
  auto client = HttpClient::connect(static_cast<std::uint16_t>(port));
  // request.json appears once the gateway has placed the request in the folder.
  ASSERT_TRUE(client.send(request("POST", "/", port, "write never")));
  ASSERT_TRUE(waitUntil([&] { return has("request.json"); }));
  // Closing the connection before any claim must withdraw request.json long before the 600 s
  // timeout.
  client.close();
  EXPECT_TRUE(waitUntil([&] { return !has("request.json"); }, std::chrono::seconds(20)))
      << "withdrawn long before its 600 s deadline";
  EXPECT_FALSE(has("inflight.json"));
}

TEST_F(FramewardenEndToEnd, SlowScriptOutlivesTheClaimDeadline) {
  // A 0.2 s timeout with a 700 ms sleep still answers 200, because the timeout bounds only the
  // claim, not the run.
  startGateway({"--timeout", "0.2"});
  startAfterEffects();
  ASSERT_TRUE(waitUntil([&] { return connected(); })) << health();
  auto reply = roundTrip(port, request("POST", "/", port, "sleep 700\nwrite late"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->body, "late\n");
}

TEST_F(FramewardenEndToEnd, WrongResultBlocksUntilThePanelStops) {
  startGateway();
  // In oversized mode the panel returns a result the gateway rejects. The reply still carries a
  // request id, and later POSTs are refused as busy until the panel stops. After that,
  // response.json and inflight.json are gone.
  startAfterEffects("oversized");
  ASSERT_TRUE(waitUntil([&] { return connected(); })) << health();
  auto reply = roundTrip(port, request("POST", "/", port, "write x"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 502);
  EXPECT_EQ(reply->body, "AE_RESULT_INVALID\n结果格式或身份错误；先核对工程，再用 Stop 收口。\n");
  EXPECT_FALSE(header(reply, "X-Qel-Request-Id").empty());
  auto busy = roundTrip(port, request("POST", "/", port, "write y"));
  EXPECT_EQ(busy->body, "AE_BUSY\n前一条尚未收尾。这次未提交。\n");

  afterEffects->signal(SIGUSR1);  // the panel's Stop, with After Effects still open
  EXPECT_TRUE(waitUntil([&] { return health().find("已停止") != std::string::npos; })) << health();
  EXPECT_FALSE(has("response.json"));
  EXPECT_FALSE(has("inflight.json"));
}

TEST_F(FramewardenEndToEnd, AfterEffectsCrashingMidScriptIsCleanedUp) {
  startGateway();
  startAfterEffects();
  ASSERT_TRUE(waitUntil([&] { return connected(); })) << health();
  // crash makes the panel die mid-script. The caller gets 502, inflight.json and status.json are
  // removed, and health returns to ready.
  auto reply = roundTrip(port, request("POST", "/", port, "write a\ncrash"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 502);
  EXPECT_EQ(reply->body, "AE_DELIVERY_UNKNOWN\n任务可能已经执行，但没有可用结果。请核对工程。\n");
  EXPECT_FALSE(has("inflight.json"));
  EXPECT_FALSE(has("status.json"));
  EXPECT_TRUE(waitUntil([&] { return health().find("服务已准备好") != std::string::npos; })) << health();
}

}  // namespace
}  // namespace tarrow::framewarden
