// The add-on channel: framing, hello and take-over, ping and execute.
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <future>

#include <gtest/gtest.h>

#include "BackendFixture.h"

namespace meshwarden_test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Kind = UnixDomainBackend::TransportError::Kind;

// A connected stream pair: ours is the reading end given to readJSONLine, and theirs plays the
// peer. theirs may be closed early and set to -1 so the destructor skips it.
struct SocketPair {
  int ours = -1, theirs = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = fds[0];
    theirs = fds[1];
  }
  ~SocketPair() {
    close(ours);
    if (theirs >= 0) close(theirs);
  }
  // Waits until the reading end has taken in everything sent so far, so that what is
  // sent next arrives in a later receive.
  bool waitDrained() const {
    return waitUntil([&] {
      int pending = 0;
      // FIONREAD reports the bytes queued on ours that have not yet been received.
      return ioctl(ours, FIONREAD, &pending) == 0 && pending == 0;
    });
  }
  void send(const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(theirs, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      // Stops quietly once the other end is shut down, as the over-limit test does to free a
      // blocked writer.
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
};

// Returns the kind of a TransportError, or nullopt when the action succeeds. Any other exception
// passes through to the test.
std::optional<Kind> transportFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const UnixDomainBackend::TransportError& e) {
    return e.kind();
  }
  return std::nullopt;
}

// An object whose compact text is exactly `size` bytes.
std::string objectOfSize(std::size_t size) {
  // For size 10: the head is 6 bytes and the tail 2, leaving 2 x's, which gives {"a":"xx"}. size
  // must be at least 8.
  const std::string head = "{\"a\":\"", tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Traces format's two branches. "ok":"true" is a string, not a boolean, so it takes the failure
// path with the default error. "stdout":5 is not a string and counts as empty.
TEST(ChannelFraming, ReplyTextTable) {
  struct Row {
    json reply;
    std::string text;
  };
  const std::vector<Row> rows = {
      {{{"ok", true}, {"stdout", "a"}}, "a"},
      {{{"ok", true}, {"stdout", "a"}, {"stderr", "w"}}, "a\n[stderr]\nw"},
      {{{"ok", true}, {"stderr", "w"}}, "w"},
      {{{"ok", true}}, ""},
      {{{"ok", false}, {"error", "e"}}, "e"},
      {{{"ok", false}}, "script failed"},
      {{{"ok", false}, {"stdout", "a"}, {"error", ""}}, "a\nscript failed"},
      {{{"ok", false}, {"stdout", "a"}, {"stderr", "w"}, {"error", "e"}}, "a\nw\ne"},
      {{{"ok", "true"}, {"stdout", "a"}}, "a\nscript failed"},
      {{{"stdout", 5}, {"error", 7}}, "script failed"},
  };
  for (const Row& row : rows) EXPECT_EQ(UnixDomainBackend::format(row.reply), row.text) << row.reply.dump();
}

TEST(ChannelFraming, ReadingLines) {
  {  // A reply together with a further line in one chunk: only the first is read.
    SocketPair pair;
    pair.send("{\"n\":1}\n{\"n\":2}\n");
    // The second line in the same chunk is discarded, so the next read finds nothing and times
    // out.
    EXPECT_EQ(UnixDomainBackend::readJSONLine(pair.ours, 1s)["n"], 1);
    EXPECT_EQ(transportFailure([&] { UnixDomainBackend::readJSONLine(pair.ours, 50ms); }), Kind::timeout);
  }
  {  // A line in several chunks.
    SocketPair pair;
    std::thread writer([&] {
      pair.send("{\"n\":");
      // Waiting until the first part is received makes the line arrive in two separate recv calls.
      EXPECT_TRUE(pair.waitDrained()) << "the reader did not take the first chunk";
      pair.send("3}\n");
    });
    EXPECT_EQ(UnixDomainBackend::readJSONLine(pair.ours, 10s)["n"], 3);
    writer.join();
  }
  {  // Failures by kind.
    SocketPair pair;
    pair.send("[1,2]\n");
    // An array is valid JSON but not an object, so it is invalidResponse.
    EXPECT_EQ(transportFailure([&] { UnixDomainBackend::readJSONLine(pair.ours, 1s); }), Kind::invalidResponse);
    pair.send("not json\n");
    // Text that is not JSON fails in the parser as a json::exception, and an empty line does too.
    EXPECT_THROW(UnixDomainBackend::readJSONLine(pair.ours, 1s), json::exception);
    pair.send("\n");
    EXPECT_THROW(UnixDomainBackend::readJSONLine(pair.ours, 1s), json::exception);
    close(pair.theirs);
    pair.theirs = -1;
    // With the peer closed, recv reads end of stream, which is unavailable.
    EXPECT_EQ(transportFailure([&] { UnixDomainBackend::readJSONLine(pair.ours, 1s); }), Kind::unavailable);
  }
}

TEST(ChannelFraming, LineOfExactlyTheLimitConsumesItsLateLineFeed) {
  SocketPair pair;
  const std::string full = objectOfSize(UnixDomainBackend::maxLineBytes);
  std::thread writer([&] {
    pair.send(full);
    EXPECT_TRUE(pair.waitDrained()) << "the reader did not take the line";  // its line feed comes in a later receive
    pair.send("\n");
  });
  json line = UnixDomainBackend::readJSONLine(pair.ours, 60s);
  writer.join();
  // The 8 bytes subtracted are the 6-byte head and the 2-byte tail of objectOfSize.
  EXPECT_EQ(line["a"].get_ref<const std::string&>().size(), full.size() - 8);
  // Its line feed must not be taken for an empty next reply.
  pair.send("{\"next\":true}\n");
  // Had the late line feed stayed queued, this read would see an empty line and throw.
  EXPECT_EQ(UnixDomainBackend::readJSONLine(pair.ours, 10s)["next"], true);
}

TEST(ChannelFraming, LinesOverTheLimit) {
  {
    SocketPair pair;
    // One byte over the limit. The writer runs on its own thread because the line is larger than
    // the socket buffers. Shutting down ours after the failure makes the writer's send fail so it
    // can finish.
    std::string tooLong = objectOfSize(UnixDomainBackend::maxLineBytes + 1) + "\n";
    std::thread writer([&] { pair.send(tooLong); });
    EXPECT_EQ(transportFailure([&] { UnixDomainBackend::readJSONLine(pair.ours, 20s); }), Kind::invalidResponse);
    shutdown(pair.ours, SHUT_RDWR);
    writer.join();
  }
  {  // Writing: text plus line feed over 4 MiB is refused and nothing is sent.
    SocketPair pair;
    EXPECT_EQ(transportFailure([&] {
                // maxLineBytes of text plus the line feed exceeds the limit, so serialiseLine
                // throws before any send.
                UnixDomainBackend::sendJSONLine(pair.ours, json::parse(objectOfSize(UnixDomainBackend::maxLineBytes)));
              }),
              Kind::invalidResponse);
    char byte;
    // -1 from the non-blocking recv shows no byte reached the peer.
    EXPECT_EQ(recv(pair.theirs, &byte, 1, MSG_DONTWAIT), -1);
    // One byte less fits, line feed included.
    std::thread writer([&] {
      UnixDomainBackend::sendJSONLine(pair.ours, json::parse(objectOfSize(UnixDomainBackend::maxLineBytes - 1)));
    });
    EXPECT_TRUE(UnixDomainBackend::readJSONLine(pair.theirs, 60s).is_object());
    writer.join();
  }
}

class Channel : public ::testing::Test {
 protected:
  // Every Channel test begins with the listener bound.
  void SetUp() override { ASSERT_TRUE(f.startAndWaitListening()); }
  BackendFixture f;
};

TEST_F(Channel, BadHellosAreDroppedWithoutReply) {
  struct Row {
    const char* name;
    json hello;
  };
  // Each row fails exactly one handshake check: gateway_id not a string, wrong gateway, wrong
  // service, version not a number, version not 1, or no type.
  const std::vector<Row> rows = {
      {"gateway id as number", {{"type", "hello"}, {"service", "blender"}, {"gateway_id", 18769}, {"protocol_version", 1}}},
      {"other gateway", {{"type", "hello"}, {"service", "blender"}, {"gateway_id", "18765"}, {"protocol_version", 1}}},
      {"other service", {{"type", "hello"}, {"service", "houdini"}, {"gateway_id", "18769"}, {"protocol_version", 1}}},
      {"version as string", {{"type", "hello"}, {"service", "blender"}, {"gateway_id", "18769"}, {"protocol_version", "1"}}},
      {"version 2", {{"type", "hello"}, {"service", "blender"}, {"gateway_id", "18769"}, {"protocol_version", 2}}},
      {"no type", {{"service", "blender"}, {"gateway_id", "18769"}, {"protocol_version", 1}}},
  };
  for (const Row& row : rows) {
    auto addon = f.connect();
    ASSERT_TRUE(addon);
    addon->sendLine(row.hello.dump() + "\n");
    EXPECT_FALSE(addon->readMessage(10s)) << row.name;
    // Without a reply, the gateway closing the socket is the only sign of refusal.
    EXPECT_TRUE(addon->closedByGateway()) << row.name;
  }
  EXPECT_FALSE(f.backend().state().connected);
  // The text that an accepted hello writes to the log, as AcceptedHelloReply checks, must not
  // appear.
  EXPECT_EQ(f.logText().find("插件已连接"), std::string::npos);
}

TEST_F(Channel, AcceptedHelloReply) {
  auto addon = f.connect();
  ASSERT_TRUE(addon);
  auto reply = addon->hello(BackendFixture::hello("one"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json({{"ok", true},
                          {"result", {{"accepted", true}, {"service", "blender"}, {"gateway_id", "18769"}, {"protocol_version", 1}}}}));
  // connectionInstance is set after the reply is sent, so the test waits for it.
  ASSERT_TRUE(waitUntil([&] { return f.backend().state().connectionInstance == "one"; }));
  EXPECT_TRUE(waitUntil([&] { return f.logText().find("] 插件已连接\n") != std::string::npos; }));
}

TEST_F(Channel, NewInstanceTakesOverAndTheOldOneIsRefusedLater) {
  auto a = f.connectServing(tarrow::testing::echoBehaviour(), "A");
  ASSERT_TRUE(a);
  auto b = f.connectServing(tarrow::testing::echoBehaviour(), "B");
  ASSERT_TRUE(b);
  // Instance "A" is replaced by "B": A is told it was superseded and is woken, and its id goes on
  // the list.
  EXPECT_TRUE(a->waitForMessage([](const json& m) { return m == json({{"type", "superseded"}}); }, 10s));
  EXPECT_TRUE(a->waitClosedByGateway(10s));
  EXPECT_TRUE(waitUntil([&] { return f.logText().find("插件已连接（接管了之前的会话）\n") != std::string::npos; }));
  EXPECT_TRUE(f.backend().probe());

  auto again = f.connect();
  ASSERT_TRUE(again);
  auto reply = again->hello(BackendFixture::hello("A"));
  ASSERT_TRUE(reply);
  // A reconnect with a listed id gets the error reply, is closed, and leaves "B" installed.
  EXPECT_EQ(*reply, json({{"ok", false}, {"error", "superseded"}}));
  EXPECT_FALSE(again->readMessage(10s));
  EXPECT_TRUE(again->closedByGateway());
  EXPECT_EQ(f.backend().state().connectionInstance, "B");
}

// Without instance ids, old and new compare equal. The old connection is only closed, with no
// notice, nothing listed and no take-over text in the log.
TEST_F(Channel, SameOrNoInstanceReplacesWithoutNotice) {
  auto first = f.connectServing(tarrow::testing::echoBehaviour());
  ASSERT_TRUE(first);
  auto second = f.connectServing(tarrow::testing::echoBehaviour());
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->waitClosedByGateway(10s));
  EXPECT_TRUE(first->received().empty());
  EXPECT_TRUE(f.backend().state().supersededInstances.empty());
  EXPECT_EQ(f.logText().find("接管"), std::string::npos);
  EXPECT_TRUE(f.backend().probe());
}

TEST_F(Channel, SupersededListKeepsTheLast64) {
  std::vector<std::unique_ptr<HostAddon>> addons;
  // Connects i0 to i65, 66 in all, each replacing the last, so i0 to i64 are pushed and the bound
  // of 64 drops i0. Only the two newest add-on objects are kept alive.
  for (int i = 0; i <= 65; ++i) {
    auto addon = f.connectServing(tarrow::testing::echoBehaviour(), "i" + std::to_string(i));
    ASSERT_TRUE(addon) << i;
    addons.push_back(std::move(addon));
    if (addons.size() > 2) addons.erase(addons.begin());
  }
  // i0..i64 were replaced; i0 dropped off the list.
  auto state = f.backend().state();
  ASSERT_EQ(state.supersededInstances.size(), 64u);
  EXPECT_EQ(state.supersededInstances.front(), "i1");
  for (const char* refused : {"i1", "i64"}) {
    auto addon = f.connect();
    auto reply = addon->hello(BackendFixture::hello(refused));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["error"], "superseded") << refused;
  }
  // i0 is no longer listed, so it is accepted again.
  EXPECT_TRUE(f.connectServing(tarrow::testing::echoBehaviour(), "i0"));
}

TEST_F(Channel, ExecuteResultsAndWhatTheAddonReceives) {
  std::string seenCode;
  auto addon = f.connectServing([&](const json& request) {
    AddonAnswer answer;
    if (request["type"] == "ping") {
      answer.reply = {{"ok", true}};
      return answer;
    }
    std::string code = request["code"];
    if (code == "fail") answer.reply = {{"ok", false}, {"stderr", "Traceback"}, {"error", "boom"}};
    else answer.reply = {{"ok", true}, {"stdout", "out:" + code}};
    return answer;
  });
  ASSERT_TRUE(addon);
  // The code reaches the add-on unchanged, with leading newlines and trailing spaces kept.
  auto ok = f.backend().executeBlocking("\n\nprint(1)  ");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.text, "out:\n\nprint(1)  ");
  auto failed = f.backend().executeBlocking("fail");
  EXPECT_EQ(failed.status, 500);
  // ok false with stderr "Traceback" and error "boom", and no stdout, joins to "Traceback\nboom".
  EXPECT_EQ(failed.text, "Traceback\nboom");
  EXPECT_TRUE(f.backend().probe());  // a failed script keeps the connection

  auto requests = addon->received();
  ASSERT_GE(requests.size(), 2u);
  const json& execute = requests[0];
  EXPECT_EQ(execute["type"], "execute");
  EXPECT_EQ(execute["code"], "\n\nprint(1)  ");
  std::string id = execute["request_id"];
  // request ids are 36 characters of UUID text with no lower-case hexadecimal letters.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);  // upper-case hexadecimal digits
  // requests[1] is the second execute, which carries its own new id.
  EXPECT_NE(requests[1]["request_id"], execute["request_id"]);
}

// Every broken reply gives 503 and drops the connection. A wrong id or a non-object reply is
// invalidResponse, text that is not JSON fails in the parser, and a close is end of stream.
TEST_F(Channel, BrokenRepliesDropTheConnection) {
  struct Row {
    const char* name;
    AddonAnswer answer;
  };
  auto raw = [](std::string bytes) {
    AddonAnswer a;
    a.kind = AddonAnswer::Kind::raw;
    a.raw = std::move(bytes);
    return a;
  };
  AddonAnswer wrongId;
  wrongId.reply = {{"ok", true}, {"request_id", "00000000-0000-0000-0000-000000000000"}};
  AddonAnswer closes;
  closes.kind = AddonAnswer::Kind::close;
  const std::vector<Row> rows = {
      {"wrong request id", wrongId},
      {"not json", raw("oops\n")},
      {"not an object", raw("[]\n")},
      {"end of stream", closes},
  };
  for (const Row& row : rows) {
    auto addon = f.connectServing([&](const json& request) {
      if (request["type"] == "ping") {
        AddonAnswer ok;
        ok.reply = {{"ok", true}};
        return ok;
      }
      return row.answer;
    });
    ASSERT_TRUE(addon) << row.name;
    auto result = f.backend().executeBlocking("x");
    EXPECT_EQ(result.status, 503) << row.name;
    // This is the profile's notConnectedReply, which the fixture passes in as the backend's
    // message.
    EXPECT_EQ(result.text, "Blender 未连接。请在 Blender 的 qel-agent 面板中点击 Start。\n") << row.name;
    EXPECT_FALSE(f.backend().state().connected) << row.name;
    // An add-on that closed the socket itself gives the gateway nothing left to close.
    if (row.answer.kind != AddonAnswer::Kind::close) {
      EXPECT_TRUE(addon->waitClosedByGateway(10s)) << row.name;
    }
  }
}

// What encoders write for odd script output is legal JSON: it is answered, and
// the add-on stays connected.
TEST_F(Channel, OddButLegalRepliesAreAnsweredAndKeepTheConnection) {
  struct Row {
    const char* name;
    std::string members;  // after the request id
    int status;
    std::string text;
  };
  // None of these replies break the channel. The expected texts show the lone surrogates arriving
  // as the replacement character. An infinite number elsewhere is ignored, and one as ok is not a
  // boolean, so that reply takes the failure path.
  const std::vector<Row> rows = {
      {"lone surrogate in stdout", R"("ok":true,"stdout":"a\ud800b")", 200, "a\xEF\xBF\xBD" "b"},
      {"lone low surrogate in error", R"("ok":false,"error":"\udc80")", 500, "\xEF\xBF\xBD"},
      {"huge number in another member", R"("ok":true,"stdout":"x","elapsed":1e999)", 200, "x"},
      {"huge number as ok", R"("ok":-1e999,"stdout":"x")", 500, "x\nscript failed"},
  };
  for (const Row& row : rows) {
    auto addon = f.connectServing([&](const json& request) {
      AddonAnswer answer;
      if (request["type"] == "ping") {
        answer.reply = {{"ok", true}};
        return answer;
      }
      answer.kind = AddonAnswer::Kind::raw;
      // The raw reply echoes the request's own id, so it passes hasRequestId.
      answer.raw = "{\"request_id\":\"" + request["request_id"].get<std::string>() + "\"," + row.members + "}\n";
      return answer;
    });
    ASSERT_TRUE(addon) << row.name;
    auto result = f.backend().executeBlocking("x");
    EXPECT_EQ(result.status, row.status) << row.name;
    EXPECT_EQ(result.text, row.text) << row.name;
    EXPECT_TRUE(f.backend().state().connected) << row.name;
    EXPECT_TRUE(f.backend().probe()) << row.name;
  }
}

TEST_F(Channel, StrayLineBreaksTheNextExchange) {
  auto addon = f.connectServing(tarrow::testing::echoBehaviour());
  ASSERT_TRUE(addon);
  // The stray line is read as the execute's reply, its id does not match, and the connection is
  // dropped.
  addon->sendLine("{\"request_id\":\"stray\",\"ok\":true}\n");
  EXPECT_EQ(f.backend().executeBlocking("x").status, 503);
  EXPECT_FALSE(f.backend().state().connected);
}

TEST_F(Channel, ScriptWhoseLineWouldPassTheLimitIsRefusedWithoutTouchingTheChannel) {
  auto addon = f.connectServing(tarrow::testing::echoBehaviour());
  ASSERT_TRUE(addon);
  // Every quote is escaped, so the line doubles past 4 MiB.
  auto result = f.backend().executeBlocking(std::string(UnixDomainBackend::maxLineBytes, '"'));
  EXPECT_EQ(result.status, 413);
  EXPECT_EQ(result.text, "请求体超过 4 MiB\n");
  EXPECT_TRUE(f.backend().state().connected);
  // The channel is untouched, so the next execute still works.
  EXPECT_EQ(f.backend().executeBlocking("x").status, 200);
  ASSERT_FALSE(addon->received().empty());
  EXPECT_EQ(addon->received().back()["code"], "x");
}

TEST(ChannelTimeouts, LatePingAndSilentExecute) {
  UnixDomainBackend::Timing timing = fastTiming();
  // A 500 ms reply delay against a 100 ms ping limit makes the probe time out and invalidate.
  timing.ping = 100ms;
  timing.execute = 200ms;
  BackendFixture f(timing);
  ASSERT_TRUE(f.startAndWaitListening());
  {
    auto addon = f.connectServing([](const json&) {
      AddonAnswer late;
      late.reply = {{"ok", true}};
      late.delay = 500ms;
      return late;
    });
    ASSERT_TRUE(addon);
    EXPECT_FALSE(f.backend().probe());
    EXPECT_TRUE(addon->waitClosedByGateway(10s));
    EXPECT_FALSE(f.backend().state().connected);
  }
  {
    auto addon = f.connectServing([](const json&) {
      AddonAnswer silent;
      silent.kind = AddonAnswer::Kind::silent;
      return silent;
    });
    ASSERT_TRUE(addon);
    auto result = f.backend().executeBlocking("while True: pass");
    EXPECT_EQ(result.status, 504);
    // The text is the profile's fixed timeout reply, so it does not reflect the 200 ms used here.
    EXPECT_EQ(result.text, "Blender 执行超时（120s）；已开始的脚本可能仍在运行，请勿自动重试。\n");
    EXPECT_TRUE(addon->waitClosedByGateway(10s));
    // The timed-out exchange dropped the connection, so the next execute gets 503.
    EXPECT_EQ(f.backend().executeBlocking("x").status, 503);
  }
}

TEST(ChannelTimeouts, AddonThatStopsReadingCannotHoldTheChannel) {
  UnixDomainBackend::Timing timing = fastTiming();
  timing.execute = 300ms;
  BackendFixture f(timing);
  ASSERT_TRUE(f.startAndWaitListening());
  auto addon = f.connect();
  ASSERT_TRUE(addon);
  long before = f.backend().state().generation;
  // The add-on says hello but never serves, so it never reads what the gateway sends.
  ASSERT_TRUE(addon->hello(BackendFixture::hello()));
  ASSERT_TRUE(waitUntil([&] { return f.backend().state().generation > before; }));
  // Nobody reads on the add-on's side: a script larger than the socket buffers cannot be delivered.
  auto result = f.backend().executeBlocking(std::string(3 * 1024 * 1024, 'x'));
  // sendAllWithin runs out of its 300 ms, which is reported as a timeout, and the connection is
  // invalidated.
  EXPECT_EQ(result.status, 504);
  EXPECT_FALSE(f.backend().state().connected);
}

TEST(ChannelTimeouts, PingWithoutOkTrueFails) {
  BackendFixture f;
  ASSERT_TRUE(f.startAndWaitListening());
  auto addon = f.connectServing([](const json&) {
    AddonAnswer answer;
    // "yes" is not the boolean true, so the ping counts as failed.
    answer.reply = {{"ok", "yes"}};
    return answer;
  });
  ASSERT_TRUE(addon);
  EXPECT_FALSE(f.backend().probe());
  EXPECT_TRUE(addon->waitClosedByGateway(10s));
}

TEST(ChannelTakeOver, WaitingExchangeEndsAndTheNewConnectionStays) {
  UnixDomainBackend::Timing timing = fastTiming();
  // The take-over wakes the old connection, so the read fails at once and the exchange ends with
  // 503. Its invalidate finds a new generation and leaves the new connection in place.
  timing.execute = 60s;  // the exchange must end because of the take-over, not its deadline
  BackendFixture f(timing);
  ASSERT_TRUE(f.startAndWaitListening());
  auto silentOld = f.connectServing([](const json&) {
    AddonAnswer silent;
    silent.kind = AddonAnswer::Kind::silent;
    return silent;
  }, "old");
  ASSERT_TRUE(silentOld);
  auto started = std::chrono::steady_clock::now();
  // executeBlocking blocks until the exchange ends, so it runs on another thread while the
  // take-over happens.
  auto pending = std::async(std::launch::async, [&] { return f.backend().executeBlocking("long"); });
  ASSERT_TRUE(silentOld->waitForMessage([](const json& m) { return m.value("type", "") == "execute"; }, 10s));

  auto fresh = f.connectServing(tarrow::testing::echoBehaviour(), "new");
  ASSERT_TRUE(fresh);
  ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(pending.get().status, 503);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // The old exchange's invalidation left the new connection alone.
  auto state = f.backend().state();
  EXPECT_TRUE(state.connected);
  EXPECT_EQ(state.connectionInstance, "new");
  EXPECT_TRUE(f.backend().probe());
  EXPECT_EQ(f.backend().executeBlocking("again").text, "again");
}

TEST(ChannelTakeOver, ShutdownWakesAWaitingExchange) {
  UnixDomainBackend::Timing timing = fastTiming();
  timing.execute = 60s;
  BackendFixture f(timing);
  ASSERT_TRUE(f.startAndWaitListening());
  auto addon = f.connectServing([](const json&) {
    AddonAnswer silent;
    silent.kind = AddonAnswer::Kind::silent;
    return silent;
  });
  ASSERT_TRUE(addon);
  std::promise<UnixDomainBackend::ExchangeResult> result;
  // The task is queued for the exchange thread, and the promise is fulfilled there.
  f.backend().execute("long", [&](UnixDomainBackend::ExchangeResult r) { result.set_value(r); });
  ASSERT_TRUE(addon->waitForMessage([](const json& m) { return m.value("type", "") == "execute"; }, 10s));
  // shutdown wakes the installed connection, so the pending read fails and the callback receives
  // 503.
  f.backend().shutdown();
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(future.get().status, 503);
}

}  // namespace
}  // namespace meshwarden_test
