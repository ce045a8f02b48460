/*
 * Tests of port probing and health-reply decoding. A Listener opens a listening IPv4 socket in
 * this process on a kernel-chosen port. isAcceptingConnections connects to a URL's host and port,
 * and listeningPIDs names the processes listening there, which must be this one.
 * HealthPayload::decode accepts only an object with string serviceId and backend and an optional
 * string-or-null message and control. healthURL appends health to the base path.
 */
#include "TestSupport.h"
#include "tarrow/manager/GatewayPorts.h"
#include "tarrow/manager/HealthCheck.h"
#include "tarrow/posix/ListeningSockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarrow::manager {
namespace {

// A listening TCP socket of this process.
struct Listener {
  // Binding port 0 lets the kernel pick a free port; getsockname then reads the chosen one back
  // into port.
  explicit Listener(const char* address) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in bound {};
    bound.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &bound.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
    ::listen(fd, 4);
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port = ntohs(bound.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd;
  int port;
};

QUrl urlOf(const std::string& host, int port) {
  return QUrl(QString::fromStdString("http://" + host + ":" + std::to_string(port) + "/"));
}

TEST(PortProbes, TcpProbeAndListenerSearch) {
  Listener loopback("127.0.0.1");
  EXPECT_TRUE(isAcceptingConnections(urlOf("127.0.0.1", loopback.port)));
  EXPECT_TRUE(isAcceptingConnections(urlOf("localhost", loopback.port)));
  // The listener is IPv4 only, so the IPv6 loopback finds nothing, and a URL with no host is
  // refused outright.
  EXPECT_FALSE(isAcceptingConnections(urlOf("[::1]", loopback.port)));
  EXPECT_FALSE(isAcceptingConnections(QUrl("http:///x")));
  EXPECT_EQ(listeningPIDs(urlOf("127.0.0.1", loopback.port)), std::vector<pid_t>{::getpid()});
  EXPECT_EQ(listeningPIDs(urlOf("localhost", loopback.port)), std::vector<pid_t>{::getpid()});
  EXPECT_TRUE(listeningPIDs(urlOf("127.0.0.2", loopback.port)).empty());

  Listener wildcard("0.0.0.0");
  EXPECT_EQ(listeningPIDs(urlOf("127.0.0.2", wildcard.port)), std::vector<pid_t>{::getpid()});

  // Nothing listens on this port, so the connect probe fails and the search comes back empty.
  int closedPort = testing::freePort();
  EXPECT_FALSE(isAcceptingConnections(urlOf("127.0.0.1", closedPort)));
  EXPECT_TRUE(listeningPIDs(urlOf("127.0.0.1", closedPort)).empty());
  pid_t buffer[1];
  // An unparsable address and a zero-capacity buffer both give -1.
  EXPECT_EQ(posix::findListeningPIDs("not-an-address", 1, buffer, 1), -1);
  EXPECT_EQ(posix::findListeningPIDs("127.0.0.1", 1, buffer, 0), -1);
}

TEST(HealthPayload, DecodesOnlyTheContractShape) {
  struct Case {
    const char* body;
    std::optional<HealthPayload> expected;
  };
  // Extra keys are ignored, and a null message counts as absent. A non-string message or control,
  // a missing backend, a non-string serviceId, a top level that is not an object, or text that is
  // not JSON each yields no payload.
  const std::vector<Case> cases = {
      {R"({"serviceId":"blender","backend":"connected"})", HealthPayload{"blender", "connected", {}, {}}},
      {R"({"serviceId":"c","backend":"x","message":null,"control":"paused","extra":1})",
       HealthPayload{"c", "x", {}, "paused"}},
      {R"({"serviceId":"c","backend":"x","message":"m"})", HealthPayload{"c", "x", "m", {}}},
      {R"({"serviceId":"c","backend":"x","message":5})", std::nullopt},
      {R"({"serviceId":"c","backend":"x","control":true})", std::nullopt},
      {R"({"serviceId":"c"})", std::nullopt},
      {R"({"serviceId":1,"backend":"x"})", std::nullopt},
      {R"([1])", std::nullopt},
      {"no json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(HealthPayload::decode(QByteArray(c.body)), c.expected);
  }
  // Exactly one slash separates the path from "health", whether the base ends in a slash, lacks
  // one or has no path at all.
  EXPECT_EQ(healthURL(QUrl("http://127.0.0.1:1/api/")).toString(), "http://127.0.0.1:1/api/health");
  EXPECT_EQ(healthURL(QUrl("http://127.0.0.1:1/api")).toString(), "http://127.0.0.1:1/api/health");
  EXPECT_EQ(healthURL(QUrl("http://127.0.0.1:1")).toString(), "http://127.0.0.1:1/health");
}

}  // namespace
}  // namespace tarrow::manager
