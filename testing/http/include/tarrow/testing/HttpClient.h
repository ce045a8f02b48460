// A blocking HTTP/1.x client for tests.
//
// HttpClient speaks over one TCP connection and sends exactly the bytes it is
// given, so tests can send what a well-behaved client never would: repeated
// or missing Host fields, huge or partial bodies, bytes in slow pieces, two
// requests in one write. It reads responses (status line, fields, body by
// Content-Length, chunked or until close) and tells when the server has
// closed the connection.
//
// Every wait has a time-out, so a server that never answers fails a test
// instead of hanging it; waits are on socket events, never on sleeps.
//
// Thread-safety: one HttpClient is used by one thread at a time.
//
// Example:
//   auto client = HttpClient::connect(port);
//   client.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
//   HttpResponse r = client.readResponse().value();
//   EXPECT_EQ(r.status, 200);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow::testing {

using namespace std::chrono_literals;

// Raised when a connection cannot be made or a write fails unexpectedly.
class HttpClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpResponse {
  std::string version;  // "HTTP/1.1"
  int status = 0;
  std::string reason;
  // Fields in arrival order, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First field with this name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // True when the response asked to close the connection ("Connection: close").
  bool closes() const;
};

class HttpClient {
 public:
  // Connects to host:port (IPv4 literal). Throws HttpClientError.
  static HttpClient connect(std::uint16_t port, const std::string& host = "127.0.0.1");

  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&& other) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Sends the bytes as given. Returns false when the server has closed or
  // reset the connection (a refused upload, say); never throws for that.
  bool send(std::string_view bytes);
  // Sends in pieces of `pieceSize` bytes with `pause` between them: a slow
  // client.
  bool sendSlowly(std::string_view bytes, std::size_t pieceSize, std::chrono::milliseconds pause);

  // Reads one response. nullopt when the connection closed (or the time-out
  // passed) before a whole response arrived. For a response to HEAD pass
  // `headRequest` so that no body is expected.
  std::optional<HttpResponse> readResponse(std::chrono::milliseconds timeout = 10s,
                                           bool headRequest = false);

  // send() then readResponse(): one request on this (kept-alive) connection.
  std::optional<HttpResponse> roundTrip(std::string_view requestBytes, std::chrono::milliseconds timeout = 10s,
                                        bool headRequest = false);

  // Reads until the received bytes (see pending()) contain `text`; false on
  // close or time-out. For looking at raw bytes such as an interim
  // "100 Continue".
  bool readUntil(std::string_view text, std::chrono::milliseconds timeout = 10s);

  // Waits until the server closes the connection (EOF or reset), discarding
  // anything still sent. True when it closed within the time-out.
  bool waitClosed(std::chrono::milliseconds timeout = 10s);
  // True when the server has closed the connection, without waiting (bytes
  // already received stay readable).
  bool closedByPeer();

  // Half-closes: no more bytes from this side.
  void shutdownWrite();
  // Closes the connection now.
  void close();

  // Bytes received but not yet consumed by readResponse().
  const std::string& pending() const { return buffer_; }
  int fd() const { return fd_; }

 private:
  explicit HttpClient(int fd) : fd_(fd) {}
  // Reads more bytes into buffer_; false on EOF, error or time-out.
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

// Builds a request: the request line, each field as given (nothing added:
// include Host yourself), Content-Length when `body` is not empty and no
// Content-Length or Transfer-Encoding field was given, an empty line, then
// the body.
std::string buildRequest(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body = {}, std::string_view version = "HTTP/1.1");

// A loopback TCP port that was free a moment ago (bound with port 0 and
// released).
std::uint16_t freeLoopbackPort();

// One request on a fresh connection with "Host: 127.0.0.1:<port>" and
// "Connection: close"; waits for the response. Throws HttpClientError when no
// response arrives within the time-out.
HttpResponse get(std::uint16_t port, std::string_view target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {},
                 std::chrono::milliseconds timeout = 30s);
HttpResponse post(std::uint16_t port, std::string_view target, std::string_view body,
                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                  std::chrono::milliseconds timeout = 30s);

// Any method: the same, with Content-Length added for a non-empty body unless
// the headers frame it themselves.
HttpResponse request(std::uint16_t port, std::string_view method, std::string_view target,
                     std::string_view body = {},
                     const std::vector<std::pair<std::string, std::string>>& headers = {},
                     std::chrono::milliseconds timeout = 30s);

// Number of open descriptors of this process (from /proc/self/fd).
std::size_t openDescriptorCount();

}  // namespace tarrow::testing
