/*
 * Exercises the HTTP server end to end over real sockets: each test registers inline or worker
 * routes and middleware on a Server, starts it on a kernel-chosen port, and drives it with raw
 * request bytes through HttpClient, so framing, limits and status codes are checked byte for byte.
 * Tests share a Latch for hand-offs between threads and the ServerTest fixture, which builds the
 * server in SetUp so a test may replace it with its own config before startServer. Later tests
 * cover the stop sequence, signal handling, descriptor accounting and making room at
 * maxConnections, where only connections holding no whole request give way.
 */
#include "tarrow/http/Server.h"
#include "tarrow/testing/HttpClient.h"
#include "tarrow/testing/WaitUntil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace tarrow::http;
using namespace tarrow::testing;
using namespace std::chrono_literals;

namespace {

// A one-shot event a test can wait on with a time-out.
class Latch {
 public:
  void set() {
    // Notified under the lock: a waiter that returns may destroy the latch.
    std::lock_guard lock(m_);
    set_ = true;
    cv_.notify_all();
  }
  // Returns false when the time-out passes first. The predicate makes a set that came before the
  // wait return at once, and a spurious wake-up goes back to waiting.
  bool wait(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return set_; });
  }
  // A check that does not block, used where a test must show the event has not happened yet.
  bool isSet() {
    std::lock_guard lock(m_);
    return set_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Port 0 lets the kernel pick a free port, which is read back through server->port(). Signal
// handling stays off except in the test that sends SIGTERM, and a 5s grace bounds every stop.
ServerConfig testConfig() {
  ServerConfig c;
  c.port = 0;
  c.handleSignals = false;
  c.shutdownGrace = 5s;
  return c;
}

std::string hostLine(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

class ServerTest : public ::testing::Test {
 protected:
  // The server is built here but not started, so a test that needs another config can replace it
  // before calling startServer.
  void SetUp() override { server = std::make_unique<Server>(testConfig()); }
  // The port is only known after start, because the config asks for port 0.
  void startServer() {
    server->start();
    port = server->port();
  }
  std::string simpleGet(std::string_view path, std::string_view extra = "") {
    return "GET " + std::string(path) + " HTTP/1.1\r\n" + hostLine(port) + std::string(extra) + "\r\n";
  }

  std::unique_ptr<Server> server;
  std::uint16_t port = 0;
};

TEST_F(ServerTest, KeepAliveFollowsVersionAndConnectionField) {
  server->routeInline(Method::Get, "/hello", [](Exchange ex) { ex.respond(Response::text(200, "hi\n")); });
  startServer();

  struct Row {
    const char* name;
    std::string request;
    bool keeps;
    std::optional<std::string> connectionField;
  };
  // connectionField is what the server must echo. A 1.1 default gets no field, any closing case
  // gets close, and keep-alive is echoed only for a 1.0 request that asked for it, since 1.0
  // closes by default.
  const std::vector<Row> rows = {
      {"1.1 default", "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", true, std::nullopt},
      {"1.1 close", "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, "close"},
      {"1.0 default", "GET /hello HTTP/1.0\r\n\r\n", false, "close"},
      {"1.0 keep-alive", "GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "keep-alive"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = HttpClient::connect(port);
    ASSERT_TRUE(client.send(row.request));
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->reason, "OK");
    EXPECT_EQ(r->body, "hi\n");
    // 3 is the size of "hi\n". The body is framed by length, not by the connection closing.
    EXPECT_EQ(r->header("content-length"), "3");
    EXPECT_EQ(r->header("connection"), row.connectionField);
    // A kept connection must serve a second request on the same socket; a closing one must see the
    // server hang up.
    if (row.keeps) {
      auto again = client.roundTrip(row.request);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->body, "hi\n");
    } else {
      EXPECT_TRUE(client.waitClosed());
    }
  }
}

TEST_F(ServerTest, PipelinedRequestsAreAllAnsweredInOrder) {
  server->route(Method::Get, "/n/:id", [](Exchange ex) {
    ex.respond(Response::text(200, std::string(ex.request().param("id"))));
  });
  server->route(Method::Post, "/echo", [](Exchange ex) {
    ex.collectBody(1000, [ex](BodyResult body) mutable { ex.respond(Response::text(200, body.body)); });
  });
  server->routeInline(Method::Post, "/inline", [](Exchange ex) {
    ex.collectBody(1000, [ex](BodyResult body) mutable { ex.respond(Response::text(200, "i:" + body.body)); });
  });
  startServer();
  auto client = HttpClient::connect(port);
  // Six requests go out in one write, mixing worker and inline routes, a sized body and a chunked
  // one. The server parses ahead, yet the answers must come back in request order, so a worker
  // reply can never be overtaken by a later inline one.
  std::string bytes = simpleGet("/n/1") + buildRequest("POST", "/inline", {{"Host", "x"}}, "in") +
                      buildRequest("POST", "/echo", {{"Host", "x"}}, "payload") + simpleGet("/n/2") +
                      buildRequest("POST", "/echo", {{"Host", "x"}, {"Transfer-Encoding", "chunked"}},
                                   "3\r\nabc\r\n0\r\n\r\n") +
                      simpleGet("/n/3");
  ASSERT_TRUE(client.send(bytes));
  for (const char* expected : {"1", "i:in", "payload", "2", "abc", "3"}) {
    auto r = client.readResponse();
    ASSERT_TRUE(r) << expected;
    EXPECT_EQ(r->body, expected);
  }
}

TEST_F(ServerTest, RouterMatchesMethodsParamsAndCatchAlls) {
  server->routeInline(Method::Get, "/tasks", [](Exchange ex) { ex.respond(Response::text(200, "list")); });
  server->route(Method::Get, "/tasks/:id", [](Exchange ex) {
    ex.respond(Response::text(200, "task " + std::string(ex.request().param("id"))));
  });
  server->route(Method::Post, "/files/**", [](Exchange ex) {
    ex.respond(Response::text(201, "rest=" + std::string(ex.request().param("**"))));
  });
  // HEAD needs its own route here. Its handler builds a body whose size is announced but never
  // sent.
  server->routeInline(Method::Head, "/tasks", [](Exchange ex) { ex.respond(Response::text(200, "list")); });
  // This catch-all covers GET only, so other methods on unmatched paths fall through to the
  // server's own 404 with the body "Not Found\n".
  server->routeInline(Method::Get, "/**", [](Exchange ex) { ex.respond(Response::text(404, "gateway 404\n")); });
  startServer();

  struct Row {
    const char* method;
    const char* target;
    int status;
    const char* body;
  };
  const std::vector<Row> rows = {
      {"GET", "/tasks", 200, "list"},
      {"GET", "/tasks?x=1", 200, "list"},
      {"GET", "/tasks/7", 200, "task 7"},
      {"GET", "/tasks/7/x", 404, "gateway 404\n"},
      {"GET", "/tasks/", 404, "gateway 404\n"},
      {"POST", "/files", 201, "rest="},
      {"POST", "/files/a/b", 201, "rest=a/b"},
      {"POST", "/tasks", 404, "Not Found\n"},
      {"PUT", "/tasks", 404, "Not Found\n"},
      {"DELETE", "/anything", 404, "Not Found\n"},
      {"HEAD", "/tasks", 200, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.target);
    auto client = HttpClient::connect(port);
    std::vector<std::pair<std::string, std::string>> headers = {{"Host", "x"}};
    // Gives POST and PUT an explicit empty body.
    if (std::string_view(row.method) == "POST" || std::string_view(row.method) == "PUT")
      headers.emplace_back("Content-Length", "0");
    ASSERT_TRUE(client.send(buildRequest(row.method, row.target, headers)));
    // The second argument is true for HEAD, so the client reads no body bytes despite
    // Content-Length 4.
    auto r = client.readResponse(10s, std::string_view(row.method) == "HEAD");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, row.status);
    EXPECT_EQ(r->body, row.body);
    if (std::string_view(row.method) == "HEAD") {
      // 4 is the length of "list", the body a GET would have carried.
      EXPECT_EQ(r->header("content-length"), "4");
      // No body bytes follow: the next response starts right away.
      ASSERT_TRUE(client.send(simpleGet("/tasks")));
      auto next = client.readResponse();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->body, "list");
    }
  }
}

TEST_F(ServerTest, OversizedHeadsGet431AndAClosedConnection) {
  std::atomic<int> reached{0};
  // Counts how many requests get past head parsing; a refused head must never reach it.
  server->use([&](const Request&) -> std::optional<Response> {
    ++reached;
    return std::nullopt;
  });
  server->route(Method::Get, "/", [](Exchange ex) { ex.respond(Response::text(200, "ok")); });
  startServer();

  // Builds count fields of the form "X-F<i>: <value>"; for example, many(2, 1) gives "X-F0:
  // v\r\nX-F1: v\r\n".
  auto many = [](int count, std::size_t valueSize) {
    std::string fields;
    for (int i = 0; i < count; ++i) fields += "X-F" + std::to_string(i) + ": " + std::string(valueSize, 'v') + "\r\n";
    return fields;
  };
  struct Row {
    const char* name;
    std::string extra;
    int status;
  };
  // "Host: x" counts 5 bytes and one field.
  const std::vector<Row> rows = {
      {"one field just fits", "X: " + std::string(81920 - 1 - 5 - 2, 'a') + "\r\n", 200},
      {"one field too large", "Xy: " + std::string(81920 - 1, 'a') + "\r\n", 431},
      {"whole list too large", many(20, 4200), 431},
      {"1000 fields", many(999, 1), 200},
      {"1001 fields", many(1000, 1), 431},
  };
  // Worked cases: 20 fields with 4200-byte values hold 84000 value bytes, which is past 81920 even
  // though each field alone fits, so the whole-list limit answers 431. many(999, 1) plus Host
  // makes 1000 fields and passes; many(1000, 1) plus Host makes 1001 and is refused. The first two
  // rows sit on either side of the single-field limit.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = HttpClient::connect(port);
    client.send("GET / HTTP/1.1\r\nHost: x\r\n" + row.extra + "\r\n");
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, row.status);
    // Every refused head is answered with Connection: close, and then the socket closes.
    if (row.status != 200) {
      EXPECT_TRUE(r->closes());
      EXPECT_TRUE(client.waitClosed());
    }
  }
  {
    SCOPED_TRACE("request target too long");
    auto client = HttpClient::connect(port);
    // The target alone is longer than 81920 bytes. It gets 414, not 431.
    client.send("GET /" + std::string(81920, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 414);
    EXPECT_TRUE(client.waitClosed());
  }
  // Only the two accepted rows reached middleware; the 431 and 414 cases stopped at the parser.
  EXPECT_EQ(reached.load(), 2);
}

TEST_F(ServerTest, MalformedRequestsGet400AndAClosedConnection) {
  std::atomic<int> reached{0};
  server->use([&](const Request&) -> std::optional<Response> {
    ++reached;
    return std::nullopt;
  });
  server->route(Method::Get, "/", [](Exchange ex) { ex.respond(Response::text(200, "ok")); });
  startServer();
  // Each request breaks the grammar in its own way: no target or version, an unknown version, a
  // field with no colon, a blank before the colon, a blank inside a name, two Host fields, both
  // Content-Length and chunked, and a length that is not a number.
  const std::vector<std::string> requests = {
      "GARBAGE\r\n\r\n",
      "GET / HTTP/9.9\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nNoColonHere\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nOrigin : x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nBad Field: y\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request);
    auto client = HttpClient::connect(port);
    client.send(request);
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(r->closes());
    EXPECT_TRUE(client.waitClosed());
  }
  // No malformed head may reach middleware.
  EXPECT_EQ(reached.load(), 0);

  // The same after a good request on a kept-alive connection.
  auto client = HttpClient::connect(port);
  auto first = client.roundTrip("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  // A bad request that follows a good one on the same connection is refused the same way, and the
  // connection is not kept.
  auto second = client.roundTrip("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 400);
  EXPECT_TRUE(client.waitClosed());
}

TEST_F(ServerTest, MiddlewareSeesEveryFieldAndMayAnswerWithoutReadingTheBody) {
  std::mutex m;
  std::vector<HeaderField> seen;
  std::optional<std::string> authority;
  std::atomic<bool> handlerRan{false};
  server->use([&](const Request& req) -> std::optional<Response> {
    std::lock_guard lock(m);
    seen = req.headers;
    authority = req.authority();
    // Answering from middleware skips the route, so the 52428800-byte declared body is never read.
    if (req.hasHeader("x-refuse")) return Response::text(403, "no\n");
    return std::nullopt;
  });
  server->route(Method::Post, "/up", [&](Exchange ex) {
    handlerRan = true;
    ex.respond(Response::text(200, "took it"));
  });
  startServer();

  auto client = HttpClient::connect(port);
  // Blanks around a value are not part of it (Host with a trailing blank, say).
  client.send("POST /up HTTP/1.1\r\nHost: 127.0.0.1:9 \t\r\nX-A:\t1  \r\nx-a: 2\r\nX-Empty: \r\nX-Refuse: yes\r\n"
              "Content-Length: 52428800\r\n\r\n" +
              std::string(100000, 'b'));
  // Only 100000 of the declared bytes are sent. The 403 must arrive anyway, and the connection
  // closes because the rest of the body is left unread.
  auto r = client.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "no\n");
  EXPECT_TRUE(r->closes());
  EXPECT_TRUE(client.waitClosed());
  EXPECT_FALSE(handlerRan.load());
  std::lock_guard lock(m);
  // Six fields, in arrival order: Host, X-A, x-a, X-Empty, X-Refuse and Content-Length. Names that
  // differ only in case stay separate entries and keep their own spelling.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[1].name, "X-A");
  // The leading tab and the trailing blanks of "\t1  " are stripped.
  EXPECT_EQ(seen[1].value, "1");
  EXPECT_EQ(seen[2].name, "x-a");
  EXPECT_EQ(seen[2].value, "2");
  EXPECT_EQ(seen[3].name, "X-Empty");
  EXPECT_EQ(seen[3].value, "");
  EXPECT_EQ(seen[4].name, "X-Refuse");
  // authority comes from Host, with its trailing blank and tab dropped.
  EXPECT_EQ(authority, "127.0.0.1:9");
}

TEST_F(ServerTest, BodyLimitIsChosenByTheHandler) {
  server->route(Method::Post, "/limit/:n", [](Exchange ex) {
    // stoul on the :n param lets the path choose the limit; for example, /limit/5 allows five
    // bytes.
    const auto limit = std::stoul(std::string(ex.request().param("n")));
    ex.collectBody(limit, [ex](BodyResult body) mutable {
      switch (body.status) {
        case BodyResult::Status::Complete: ex.respond(Response::text(200, body.body)); break;
        case BodyResult::Status::TooLarge: ex.respond(Response::text(413, "too large\n")); break;
        // The malformed-chunk case below lands in this branch: a broken body is reported as
        // Disconnected.
        case BodyResult::Status::Disconnected: ex.respond(Response::text(400, "broken\n")); break;
      }
    });
  });
  startServer();

  {
    SCOPED_TRACE("declared length at the limit");
    // Five declared bytes against a limit of five is still Complete.
    auto r = post(port, "/limit/5", "12345");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "12345");
  }
  {
    SCOPED_TRACE("declared length over the limit is refused before any byte is sent");
    auto client = HttpClient::connect(port);
    // Content-Length 5 against a limit of 4 is judged from the head alone.
    client.send("POST /limit/4 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n");
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(r->closes());
  }
  {
    // A client that sends its whole upload before it reads: the refusal must
    // still reach it, however much it sends, instead of a reset that would
    // discard the answer it has already received.
    SCOPED_TRACE("refused upload sent in full before reading");
    // 1 MiB times 96 pieces is 100663296 bytes, all sent before the client reads anything, so
    // every send must keep succeeding.
    constexpr std::size_t piece = 1u << 20, pieces = 96;
    auto client = HttpClient::connect(port);
    client.send("POST /limit/4 HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(piece * pieces) +
                "\r\n\r\n");
    const std::string bytes(piece, 'x');
    bool sentAll = true;
    for (std::size_t i = 0; i < pieces && sentAll; ++i) sentAll = client.send(bytes);
    EXPECT_TRUE(sentAll);
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->body, "too large\n");
    EXPECT_TRUE(r->closes());
    // Once the client is done, the server's side closes too.
    client.shutdownWrite();
    EXPECT_TRUE(client.waitClosed());
  }
  {
    SCOPED_TRACE("chunked body counted as it comes");
    auto client = HttpClient::connect(port);
    // 3 + 3 bytes fit the limit of 6; the 1-byte chunk sent next makes 7 and yields 413. The count
    // runs chunk by chunk, with no declared total to judge.
    client.send("POST /limit/6 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n");
    client.send("1\r\ng\r\n0\r\n\r\n");
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(client.waitClosed());
  }
  {
    SCOPED_TRACE("chunked body within the limit, keep-alive goes on");
    // Exactly 6 bytes fit, so the exchange ends cleanly and the same socket serves the request a
    // second time.
    auto client = HttpClient::connect(port);
    const std::string req = "POST /limit/6 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n";
    client.send(req);
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "abcdef");
    client.send(req);
    r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "abcdef");
  }
  {
    SCOPED_TRACE("malformed chunk");
    auto client = HttpClient::connect(port);
    // "zz" is not a hex chunk size. The handler sees Disconnected and answers 400 "broken".
    client.send("POST /limit/60 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n");
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "broken\n");
  }
}

// A refusal decided off the I/O thread, while the client keeps uploading: the
// server stops reading once it holds enough unread bytes, and the late answer
// must still find the connection.
TEST_F(ServerTest, LateRefusalReachesAClientWhoseUploadFilledTheBuffer) {
  // Holds the body callback until the upload has stalled, so the answer is decided only after the
  // server stopped reading.
  Latch release;
  server->routeInline(Method::Post, "/later", [&](Exchange ex) {
    ex.collectBody(16, [&release, ex](BodyResult body) mutable {
      release.wait();
      ex.respond(Response::text(body.ok() ? 200 : 413, "not now\n"));
    });
  });
  startServer();

  auto client = HttpClient::connect(port);
  // 64 MiB declared against a limit of 16 makes the body result TooLarge, which gives 413.
  constexpr std::size_t declared = 64u << 20;
  client.send("POST /later HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n");
  // Upload until the socket stays full: the server has stopped reading. (A
  // server that reads on only makes this test pass without proving much.)
  const std::string piece(64 * 1024, 'x');
  std::size_t sent = 0;
  // The loop stops short of the declared size, so the request never completes. It normally ends
  // through the break once the socket stays unwritable.
  while (sent + piece.size() < declared) {
    // A send that does not block, so a full socket shows up as EAGAIN instead of stalling the
    // test.
    const ssize_t n = ::send(client.fd(), piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "the server reset the upload";
    pollfd writable{client.fd(), POLLOUT, 0};
    // 500 ms with no room to write is taken to mean the server is no longer reading.
    if (::poll(&writable, 1, 500) == 0) break;
  }
  // The answer is released only now, after the server's buffer has filled.
  release.set();
  auto r = client.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->body, "not now\n");
  client.close();
}

TEST_F(ServerTest, ContinueIsSentOnlyWhenTheHandlerAsksForTheBody) {
  server->use([](const Request& req) -> std::optional<Response> {
    // Middleware refuses /refused before the route runs, so no 100 Continue is ever owed there.
    if (req.path == "/refused") return Response::text(403, "no\n");
    return std::nullopt;
  });
  server->route(Method::Post, "/take", [](Exchange ex) {
    ex.collectBody(100, [ex](BodyResult body) mutable { ex.respond(Response::text(body.ok() ? 200 : 413, body.body)); });
  });
  server->route(Method::Post, "/refused", [](Exchange ex) { ex.respond(Response::text(200, "")); });
  startServer();

  {
    SCOPED_TRACE("asked for");
    auto client = HttpClient::connect(port);
    // Four bytes is under the limit of 100. collectBody triggers the 100 Continue, and only after
    // seeing it does the client send the body.
    client.send("POST /take HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    ASSERT_TRUE(client.readUntil("\r\n\r\n"));
    EXPECT_EQ(client.pending(), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("abcd");
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "abcd");
  }
  for (const char* path : {"/refused", "/take"}) {
    SCOPED_TRACE(std::string("no 100 for ") + path);
    auto client = HttpClient::connect(port);
    client.send(std::string("POST ") + path +
                " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 400\r\n\r\n");
    ASSERT_TRUE(client.readUntil("\r\n\r\n"));
    // The 13 characters cover "HTTP/1.1 ", the status and the space after it. For /take, the 400
    // declared bytes exceed the limit of 100, so a final 413 is sent instead of the 100.
    EXPECT_EQ(client.pending().substr(0, 13), path == std::string("/take") ? "HTTP/1.1 413 " : "HTTP/1.1 403 ");
    EXPECT_TRUE(client.waitClosed());
  }
}

TEST_F(ServerTest, HandlerMayAnswerLaterFromAnotherThread) {
  std::mutex m;
  std::vector<Exchange> parked;
  Latch parkedOne;
  // Returns without answering but keeps a copy of the Exchange. The test expects no 500 before the
  // late 202, unlike /forgot further down, which drops its Exchange.
  server->route(Method::Get, "/later", [&](Exchange ex) {
    std::lock_guard lock(m);
    parked.push_back(ex);
    parkedOne.set();
  });
  server->routeInline(Method::Get, "/now", [](Exchange ex) { ex.respond(Response::text(200, "now")); });
  startServer();

  auto client = HttpClient::connect(port);
  client.send(simpleGet("/later"));
  ASSERT_TRUE(parkedOne.wait());
  // The parked request holds no worker and no I/O thread: others go on.
  EXPECT_EQ(get(port, "/now").body, "now");
  std::thread answerer([&] {
    std::lock_guard lock(m);
    // The first respond succeeds from a thread the server does not own. The second returns false,
    // so only one response is written.
    EXPECT_TRUE(parked.front().respond(Response::text(202, "done later")));
    EXPECT_FALSE(parked.front().respond(Response::text(500, "second")));
  });
  answerer.join();
  auto r = client.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 202);
  // The reason phrase is derived from the status code.
  EXPECT_EQ(r->reason, "Accepted");
  EXPECT_EQ(r->body, "done later");
}

TEST_F(ServerTest, WaitingHandlerLearnsAtOnceThatTheClientWentAway) {
  Latch parkedOne, gone;
  // Default-constructed here, then assigned inside the body callback so it outlives the handler.
  Exchange kept;
  server->route(Method::Post, "/wait", [&](Exchange ex) {
    // Collect the body first, as the waiting gateways do; then wait.
    ex.collectBody(1000, [&, ex](BodyResult body) mutable {
      EXPECT_TRUE(body.ok());
      // Registered after the body is in, while the connection is still open.
      ex.onDisconnect([&] { gone.set(); });
      kept = ex;
      parkedOne.set();
    });
  });
  startServer();
  {
    auto client = HttpClient::connect(port);
    client.send(buildRequest("POST", "/wait", {{"Host", "x"}}, "sleep 100"));
    ASSERT_TRUE(parkedOne.wait());
    EXPECT_FALSE(gone.isSet());
  }
  // The client was destroyed at the end of the block above. The server's notice of that hang-up
  // must fire gone without the handler doing anything.
  ASSERT_TRUE(gone.wait());
  EXPECT_TRUE(kept.clientGone());
  // A response after the client has left is refused.
  EXPECT_FALSE(kept.respond(Response::text(200, "too late")));
  // Registered after the fact: runs at once.
  bool ranNow = false;
  // A plain bool is enough, because the callback runs on this thread before onDisconnect returns.
  kept.onDisconnect([&] { ranNow = true; });
  EXPECT_TRUE(ranNow);
}

TEST(ServerDisconnect, NoticeReachesHandlersThatHoldEveryWorker) {
  ServerConfig config = testConfig();
  // Two workers and two blocking handlers leave no worker free, so the disconnect notice must
  // arrive without one.
  config.workerThreads = 2;
  Server server(config);
  std::atomic<int> waiting{0};
  std::atomic<int> woken{0};
  Latch allWaiting, bothWoken;
  server.route(Method::Get, "/block", [&](Exchange ex) {
    // Blocks its worker until the client goes away.
    auto gone = std::make_shared<Latch>();
    ex.onDisconnect([gone] { gone->set(); });
    if (++waiting == 2) allWaiting.set();
    // wait returns false after 20s, which leaves bothWoken unset and fails the test.
    if (gone->wait(20s) && ++woken == 2) bothWoken.set();
  });
  server.start();
  {
    auto a = HttpClient::connect(server.port());
    auto b = HttpClient::connect(server.port());
    a.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
    b.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(allWaiting.wait());
  }
  EXPECT_TRUE(bothWoken.wait());
}

TEST_F(ServerTest, AnswerForgottenByAHandlerBecomes500) {
  // Drops its only Exchange without answering.
  server->route(Method::Get, "/forgot", [](Exchange) {});
  // An exception that escapes the handler is also turned into a 500.
  server->route(Method::Get, "/throws", [](Exchange) -> void { throw std::runtime_error("boom"); });
  startServer();
  EXPECT_EQ(request(port, "GET", "/forgot").status, 500);
  EXPECT_EQ(get(port, "/throws").status, 500);
}

TEST_F(ServerTest, SlowClientDoesNotBlockOthers) {
  server->routeInline(Method::Get, "/x", [](Exchange ex) { ex.respond(Response::text(200, "x")); });
  server->route(Method::Post, "/up", [](Exchange ex) {
    ex.collectBody(1 << 20, [ex](BodyResult body) mutable {
      ex.respond(Response::text(200, std::to_string(body.body.size())));
    });
  });
  startServer();
  auto silent = HttpClient::connect(port);
  // Half a head, finished only at the end of the test.
  silent.send("GET /x HTTP/1.1\r\nHo");
  auto slowBody = HttpClient::connect(port);
  // Two of the ten declared body bytes; the rest trickle in below, one byte every 5 ms.
  slowBody.send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab");
  // Twenty requests complete while both slow connections sit unfinished.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(get(port, "/x").body, "x");
  ASSERT_TRUE(slowBody.sendSlowly("cdefghij", 1, 5ms));
  auto r = slowBody.readResponse();
  ASSERT_TRUE(r);
  // 2 + 8 = 10 bytes collected.
  EXPECT_EQ(r->body, "10");
  // Finishing the held head this late still gets a normal answer.
  silent.send("st: x\r\n\r\n");
  r = silent.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "x");
}

TEST_F(ServerTest, UpgradeIsNotSwitched) {
  server->routeInline(Method::Get, "/ws", [](Exchange ex) { ex.respond(Response::text(200, "plain")); });
  startServer();
  auto client = HttpClient::connect(port);
  // The route answers in plain HTTP, and the connection is then closed rather than kept for
  // another request.
  client.send("GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
  auto r = client.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "plain");
  EXPECT_TRUE(client.waitClosed());
  auto connect = HttpClient::connect(port);
  // CONNECT has no route, so the built-in 404 answers.
  connect.send("CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
  r = connect.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(ServerTest, GracefulStopFinishesRequestsInProgress) {
  Latch parkedOne, stopping;
  std::mutex m;
  std::optional<Exchange> kept;
  server->route(Method::Get, "/slow", [&](Exchange ex) {
    std::lock_guard lock(m);
    kept = ex;
    parkedOne.set();
  });
  server->routeInline(Method::Get, "/x", [](Exchange ex) { ex.respond(Response::text(200, "x")); });
  // Runs once the stop begins. It answers the parked exchange, which is how the busy client gets
  // its 503.
  server->onStopping([&] {
    stopping.set();
    // What a gateway does in its hook: wake the waiting handlers.
    std::lock_guard lock(m);
    if (kept) kept->respond(Response::text(503, "stopping\n"));
  });
  startServer();
  auto idle = HttpClient::connect(port);
  idle.send(simpleGet("/x"));
  ASSERT_TRUE(idle.readResponse());
  auto busy = HttpClient::connect(port);
  busy.send(simpleGet("/slow"));
  ASSERT_TRUE(parkedOne.wait());

  // wait blocks until the stop sequence ends, so it runs on its own thread while the test reads.
  std::thread waiter([&] { server->wait(); });
  server->stop();
  ASSERT_TRUE(stopping.wait());
  auto r = busy.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  // The answer given during the stop carries Connection: close.
  EXPECT_TRUE(r->closes());
  // The idle keep-alive connection holds no request, so it is dropped.
  EXPECT_TRUE(idle.waitClosed());
  waiter.join();
  // Once the stop is done, the listening socket is gone and a connect fails.
  EXPECT_THROW(HttpClient::connect(port), HttpClientError);
}

TEST_F(ServerTest, GraceEndsWithTheConnectionsClosed) {
  ServerConfig config = testConfig();
  // A 200 ms grace and a handler that never answers: the stop can only end by closing the
  // connection.
  config.shutdownGrace = 200ms;
  server = std::make_unique<Server>(config);
  Latch parkedOne;
  Exchange kept;
  server->route(Method::Get, "/never", [&](Exchange ex) {
    kept = ex;
    parkedOne.set();
  });
  startServer();
  auto client = HttpClient::connect(port);
  client.send(simpleGet("/never"));
  ASSERT_TRUE(parkedOne.wait());
  server->stop();
  server->wait();
  EXPECT_TRUE(client.waitClosed());
  // The forced close is reported to the Exchange as the client being gone.
  EXPECT_TRUE(kept.clientGone());
}

TEST_F(ServerTest, RunReturnsNormallyOnSigterm) {
  ServerConfig config = testConfig();
  config.handleSignals = true;
  server = std::make_unique<Server>(config);
  Latch running;
  server->onRunning([&] { running.set(); });
  // run blocks, so it goes on an async thread; onRunning reports when the server is ready for the
  // signal.
  auto done = std::async(std::launch::async, [&] { server->run(); });
  ASSERT_TRUE(running.wait());
  ::kill(::getpid(), SIGTERM);
  // SIGTERM goes to the whole process. With handleSignals on, the server turns it into a stop and
  // run returns without throwing.
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_NO_THROW(done.get());
}

TEST(ServerBind, PortInUseThrowsAndTheRunningHookNeverRuns) {
  ServerConfig config = testConfig();
  Server first(config);
  first.start();
  // Reuses the port the first server got, so the second bind must fail.
  config.port = first.port();
  Server second(config);
  bool ran = false;
  second.onRunning([&] { ran = true; });
  try {
    second.run();
    FAIL() << "run() should have thrown";
  } catch (const BindError& e) {
    // The message carries both the system error text and the port.
    EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(std::to_string(config.port)), std::string::npos) << e.what();
  }
  // The bind fails before any running hook is called.
  EXPECT_FALSE(ran);
}

TEST(ServerDescriptors, ManyConnectionsLeaveNoDescriptorBehind) {
  // Counted before the server exists, to show its own descriptors go too.
  const std::size_t before = openDescriptorCount();
  {
    Server server(testConfig());
    server.routeInline(Method::Get, "/x", [](Exchange ex) { ex.respond(Response::text(200, "x")); });
    server.route(Method::Post, "/y", [](Exchange ex) { ex.respond(Response::text(200, "y")); });
    server.start();
    const auto port = server.port();
    // Baseline with the server up, so the loop's connections are measured apart from the server's
    // own descriptors.
    const std::size_t running = openDescriptorCount();
    for (int i = 0; i < 300; ++i) {
      auto client = HttpClient::connect(port);
      // Four endings in turn, 75 of each over 300 connections. Each client is destroyed at the end
      // of its iteration.
      switch (i % 4) {
        case 0:  // keep-alive, then the client hangs up
          client.send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
          ASSERT_TRUE(client.readResponse());
          break;
        case 1:  // server closes
          client.send("GET /x HTTP/1.0\r\n\r\n");
          ASSERT_TRUE(client.readResponse());
          break;
        case 2:  // half a request
          client.send("GET /x HTT");
          break;
        case 3:  // body never read
          // The handler answers without reading the 100-byte body, of which only 2 bytes arrive.
          client.send("POST /y HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab");
          ASSERT_TRUE(client.readResponse());
          break;
      }
    }
    // The server closes its side as each hang-up is seen.
    tarrow::testing::waitUntil([&] { return openDescriptorCount() <= running; }, 20s);
    // No descriptor is left over from any of the 300 connections.
    EXPECT_EQ(openDescriptorCount(), running);
  }
  // Destroying the server brings the count back to its value from before.
  EXPECT_EQ(openDescriptorCount(), before);
}

// Uploads that never finish wait on the I/O threads: the only worker stays
// free for every other request.
TEST_F(ServerTest, StalledUploadsHoldNoWorker) {
  ServerConfig config = testConfig();
  // One worker and sixteen stalled uploads: if waiting for a body held a worker, the GETs below
  // would never be served.
  config.workerThreads = 1;
  server = std::make_unique<Server>(config);
  server->route(Method::Post, "/up", [](Exchange ex) {
    ex.collectBody(1000, [ex](BodyResult body) mutable { ex.respond(Response::text(200, body.body)); });
  });
  server->route(Method::Get, "/x", [](Exchange ex) { ex.respond(Response::text(200, "x")); });
  startServer();
  std::vector<HttpClient> stalled;
  for (int i = 0; i < 16; ++i) {
    stalled.push_back(HttpClient::connect(port));
    stalled.back().send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab");
  }
  // Each of these GETs runs on that single worker.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(get(port, "/x", {}, 10s).body, "x");
  // And each upload is still served once it completes.
  stalled.front().send(std::string(98, 'c'));
  auto r = stalled.front().readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ab" + std::string(98, 'c'));
}

// A stop answers the request in progress and drops, at once, every
// connection that holds no whole request: the grace is for answers only.
TEST_F(ServerTest, StopDropsConnectionsWithoutAWholeRequestAtOnce) {
  ServerConfig config = testConfig();
  config.shutdownGrace = 120s;  // a stop that waits for any of them fails the bound below
  server = std::make_unique<Server>(config);
  Latch parked, collecting;
  std::mutex m;
  std::optional<Exchange> waiting;
  server->route(Method::Get, "/wait", [&](Exchange ex) {
    std::lock_guard lock(m);
    waiting = ex;
    parked.set();
  });
  server->routeInline(Method::Post, "/up", [&](Exchange ex) {
    ex.collectBody(1000, [ex](BodyResult body) mutable { ex.respond(Response::text(200, body.body)); });
    // Set once the upload is waiting for the rest of its body.
    collecting.set();
  });
  server->routeInline(Method::Get, "/x", [](Exchange ex) { ex.respond(Response::text(200, "x")); });
  server->onStopping([&] {
    std::lock_guard lock(m);
    if (waiting) waiting->respond(Response::text(503, "stopping\n"));
  });
  startServer();

  // Four states at stop time: idle after a response, half a head, a body still arriving, and a
  // parked whole request.
  auto idle = HttpClient::connect(port);
  ASSERT_TRUE(idle.roundTrip(simpleGet("/x")));
  auto halfHead = HttpClient::connect(port);
  halfHead.send("GET /x HTTP/1.1\r\nHo");
  auto upload = HttpClient::connect(port);
  upload.send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab");
  ASSERT_TRUE(collecting.wait());
  auto busy = HttpClient::connect(port);
  busy.send(simpleGet("/wait"));
  ASSERT_TRUE(parked.wait());

  const auto began = std::chrono::steady_clock::now();
  // Only busy holds a whole request, so only it is answered; the other three are dropped at once.
  server->stop();
  auto stopped = std::async(std::launch::async, [&] { server->wait(); });
  auto r = busy.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  // The client keeps its end open: the answer must not wait for it.
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "the stop waited out its grace";
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  // Every connection ends closed, busy included after its 503.
  for (HttpClient* client : {&idle, &halfHead, &upload, &busy}) EXPECT_TRUE(client->waitClosed());
}

// With no descriptors to spare, a new connection takes the place of the one
// that has been quiet the longest without a whole request; requests in
// progress are never given up for it.
TEST_F(ServerTest, FullServerMakesRoomByClosingTheQuietestUnfinishedConnection) {
  ServerConfig config = testConfig();
  // At most four connections, so a fifth must either displace one or be refused.
  config.maxConnections = 4;
  server = std::make_unique<Server>(config);
  std::mutex m;
  std::condition_variable parkedMore;
  std::vector<Exchange> parked;
  server->route(Method::Get, "/park", [&](Exchange ex) {
    std::lock_guard lock(m);
    parked.push_back(ex);
    parkedMore.notify_all();
  });
  server->routeInline(Method::Get, "/x", [](Exchange ex) { ex.respond(Response::text(200, "x")); });
  startServer();

  std::vector<HttpClient> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(HttpClient::connect(port));
    // Each slow client stops inside the head, so it holds no whole request and can be displaced.
    slow.back().send("GET /x HTTP/1.1\r\nHost");
  }
  // The first health check takes the place of the quietest slow client; the
  // ones after it find that place free again.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(get(port, "/x", {}, 10s).body, "x");

  // One at a time: a connection whose request the server has not read yet is itself
  // unfinished, and on a loaded machine it could be the one a newcomer displaces.
  std::vector<HttpClient> busy;
  for (std::size_t i = 0; i < 4; ++i) {
    busy.push_back(HttpClient::connect(port));
    busy.back().send(simpleGet("/park"));
    std::unique_lock lock(m);
    // parked.size() == i + 1 confirms the i-th request is held by its handler; for example, i = 0
    // waits for one parked exchange.
    ASSERT_TRUE(parkedMore.wait_for(lock, 60s, [&] { return parked.size() == i + 1; })) << "busy client " << i;
  }
  // Whole requests took the places of every slow client.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(slow[static_cast<std::size_t>(i)].waitClosed()) << "slow client " << i;
  // Nothing to evict now: the newcomer is turned away, the four keep their place.
  auto refused = HttpClient::connect(port);
  // All four places hold parked whole requests and none can be displaced, so this connection is
  // closed.
  refused.send(simpleGet("/x"));
  EXPECT_TRUE(refused.waitClosed());
  // Answering the parked exchanges gives each busy client its response.
  for (auto& ex : parked) ex.respond(Response::text(200, "done"));
  for (auto& client : busy) {
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "done");
  }
}

}  // namespace
