/*
 * Runs a real LoopbackFrame on a free loopback port and talks to it over sockets. The tests check
 * that the guard screens every request before routes and the catch-all 404, that a refused upload
 * is answered without its body being read, and that a bind failure comes out of run. The fixture
 * registers an inline GET / and a worker-pool POST / that collects up to 4 MiB. It starts run on
 * another thread and waits for the running hook before each test begins.
 */
#include "tarrow/loopback/LoopbackFrame.h"
#include "tarrow/testing/HttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace tarrow;
using namespace tarrow::loopback;
using namespace tarrow::testing;
using namespace std::chrono_literals;
namespace Guard = tarrow::loopback::LocalRequestGuard;

namespace {

http::ServerConfig testSettings() {
  http::ServerConfig c;
  // Signal handling is off here, so the tests end the server only through stop().
  c.handleSignals = false;
  return c;
}

// A frame with one GET and one POST route, running on a free port.
class LoopbackFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freeLoopbackPort();
    frame = std::make_unique<LoopbackFrame>(port, Guard::Texts::Chinese,
                                            http::Response::text(404, "Not Found\n"), testSettings());
    frame->server().routeInline(http::Method::Get, "/", [](http::Exchange ex) {
      ex.respond(http::Response::text(200, "root\n"));
    });
    frame->server().route(http::Method::Post, "/", [this](http::Exchange ex) {
      // Counts entries into the POST route; a refused upload must leave this at 0.
      bodyRoutes++;
      // The limit is 4 << 20 = 4194304 bytes. A body longer than that leaves body.ok() false and
      // is answered with 413.
      ex.collectBody(4 << 20, [ex](http::BodyResult body) mutable {
        ex.respond(http::Response::text(body.ok() ? 200 : 413, std::to_string(body.body.size())));
      });
    });
    frame->onRunning([this] { running.set_value(); });
    done = std::async(std::launch::async, [this] { frame->run(); });
    // Without this wait a test could connect before the server listens. 10 s bounds a server that
    // never starts.
    ASSERT_EQ(running.get_future().wait_for(10s), std::future_status::ready);
  }
  void TearDown() override {
    frame->stop();
    // Waits for run's thread to return; get also rethrows anything run threw.
    done.get();
  }

  std::uint16_t port = 0;
  std::unique_ptr<LoopbackFrame> frame;
  std::promise<void> running;
  std::future<void> done;
  // Atomic because the POST route runs on a worker thread while the test reads the count.
  std::atomic<int> bodyRoutes{0};
};

TEST_F(LoopbackFrameTest, GuardScreensEveryRequestBeforeRoutesAndCatchAlls) {
  const std::string hostOk = "127.0.0.1:" + std::to_string(port);
  struct Row {
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  };
  const std::string origin = "已拒绝：请求带有 Origin，视为来自网页。请用 curl 等 HTTP 客户端直接调用。\n";
  // The DELETE row has no route, yet it gets the Host refusal, because the guard runs before
  // routing. PUT with a valid Host reaches the 404 reply.
  const std::vector<Row> rows = {
      {"GET", "/", {{"Host", hostOk}}, 200, "root\n"},
      {"GET", "/nowhere", {{"Host", hostOk}}, 404, "Not Found\n"},
      {"POST", "/nowhere", {{"Host", hostOk}, {"Content-Length", "0"}}, 404, "Not Found\n"},
      {"GET", "/nowhere", {{"Host", hostOk}, {"Origin", "http://evil"}}, 403, origin},
      {"POST", "/nowhere", {{"Host", hostOk}, {"Origin", ""}, {"Content-Length", "0"}}, 403, origin},
      {"PUT", "/", {{"Host", hostOk}, {"Content-Length", "0"}}, 404, "Not Found\n"},
      {"DELETE", "/x", {{"Host", "evil.example"}}, 403,
       "已拒绝：Host 必须是 127.0.0.1:" + std::to_string(port) + " 或 localhost:" + std::to_string(port) + "。\n"},
      {"GET", "/", {}, 200, "root\n"},  // HTTP/1.1 without Host still passes the guard
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.target);
    auto client = HttpClient::connect(port);
    client.send(buildRequest(row.method, row.target, row.headers));
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, row.status);
    EXPECT_EQ(r->body, row.body);
    if (row.status == 403) {
      EXPECT_EQ(r->reason, "Forbidden");
      EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r->header("content-length"), std::to_string(row.body.size()));
    }
  }
  // HTTP/1.0 without Host.
  auto client = HttpClient::connect(port);
  // An HTTP/1.0 request with no Host passes the guard just as the HTTP/1.1 row does.
  client.send("GET / HTTP/1.0\r\n\r\n");
  auto r = client.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(LoopbackFrameTest, RefusedUploadIsAnsweredWithoutItsBodyBeingRead) {
  auto client = HttpClient::connect(port);
  client.send("POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nSec-Fetch-Site: cross-site\r\nContent-Length: 52428800\r\n\r\n");
  // Only 256 KiB of the declared 52428800 bytes (50 MiB) is sent; the refusal must come without
  // the rest.
  client.send(std::string(256 * 1024, 'x'));  // a small part of the 50 MB
  auto r = client.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "已拒绝：请求来自网页（Sec-Fetch-Site: cross-site）。请用 curl 等 HTTP 客户端直接调用。\n");
  // The server closes the connection instead of reading the unsent remainder of the body.
  EXPECT_TRUE(client.waitClosed());
  // The route was never entered, so the guard answered before any body collection began.
  EXPECT_EQ(bodyRoutes.load(), 0);

  // A local upload of the same route still works.
  auto ok = post(port, "/", std::string(4 << 20, 'y'));
  // Exactly 4 << 20 bytes fits the limit; one byte more below yields 413.
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, std::to_string(4 << 20));
  auto big = post(port, "/", std::string((4 << 20) + 1, 'y'));
  EXPECT_EQ(big.status, 413);
}

TEST(LoopbackFrame, BindFailureThrowsAndSkipsTheRunningHook) {
  const auto port = freeLoopbackPort();
  http::Server holder([&] {
    http::ServerConfig c = testSettings();
    c.port = port;
    return c;
  }());
  // The holder binds the port first, so the frame's own bind on it must fail.
  holder.start();
  LoopbackFrame frame(port, Guard::Texts::English, http::Response::text(404, "{}"), testSettings());
  bool ran = false;
  frame.onRunning([&] { ran = true; });
  // The bind error comes out of run, and the running hook is never called.
  EXPECT_THROW(frame.run(), http::BindError);
  EXPECT_FALSE(ran);
}

}  // namespace
