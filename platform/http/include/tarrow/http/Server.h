// An HTTP/1.x server for the loopback gateways.
//
// One Server owns a listening socket, a small pool of I/O threads that parse
// requests with llhttp, and a pool of worker threads that run middleware and
// route handlers. Handlers answer at once, or keep the Exchange and answer
// later from any thread; a kept Exchange holds no thread. A body arrives
// through collectBody(), whose continuation runs only once the body is all
// there, so a client that stalls its upload holds no worker: the workers stay
// free for every other request however many uploads stall. A handler learns
// that its client went away through onDisconnect(): the socket is watched
// while a request is pending, and a close or half-close (EOF) before the
// answer counts as gone. (Of a body no handler has asked for yet, at most
// 256 KiB is held; beyond that the socket is left to flow control, and a
// disconnect shows only once the handler collects the body or answers.)
//
// Stopping: stop() (or SIGTERM/SIGINT) closes the listener, runs the
// onStopping hooks so that waiting handlers answer, and at once drops every
// connection that holds no whole request: idle keep-alive connections, heads
// that never ended and uploads still waiting for their body. Requests in
// progress get up to shutdownGrace for their answer to be written; what is
// left then (a handler that never answers, a client that never reads its
// reply) is closed.
//
// Descriptors: a connection that would leave the process too few descriptors
// evicts the connection that has been quiet the longest among those holding
// no whole request, so that a new request (a health check, say) is still
// served while slow clients crowd the server. When the process is out of
// descriptors all the same, accepting pauses briefly instead of spinning.
//
// Protocol: HTTP/1.0 and 1.1 with keep-alive, no upgrade (an Upgrade or
// CONNECT request is answered normally and the connection closed), pipelined
// requests answered in order. Refused by the server itself, each with the
// connection closed: malformed requests and several Host fields (400), a
// request target over 80 KiB (414), header fields over the configured limits
// (431). Every response carries Content-Length; HEAD answers carry no body.
// An answer that leaves an announced body unread closes the connection.
//
// A handler that drops every copy of its Exchange without answering gets a
// 500 sent for it, so a forgotten reply never leaves a client hanging.
//
// Thread-safety: configure a Server (use/route/onRunning/onStopping) before
// start()/run(); after that only stop() and Exchange operations are called,
// and those are safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow::http {

enum class Method { Get, Head, Post, Put, Delete, Patch, Options, Other };

std::string_view methodName(Method method);

// One header field as it arrived: names keep their letter case, repeated
// fields stay separate entries in arrival order.
struct HeaderField {
  std::string name;
  std::string value;
};

class Request {
 public:
  Method method = Method::Other;
  std::string methodText;   // as sent, e.g. "GET"
  std::string target;       // request-target as sent, e.g. "/tasks/7?x=1"
  std::string path;         // target without the query, not percent-decoded
  std::string query;        // text after '?', empty when none
  int versionMajor = 1;
  int versionMinor = 1;
  std::vector<HeaderField> headers;
  // Path parameters of the matched route (":id" -> "id") and, for a "**"
  // route, the matched remainder under the key "**".
  std::vector<std::pair<std::string, std::string>> params;

  // The request authority: the value of the Host field when exactly one is
  // present; absent without Host. (Several Host fields are refused with 400
  // before any middleware runs.)
  std::optional<std::string> authority() const;
  // Values of every field with this name (case-insensitive), in order.
  std::vector<std::string_view> headerValues(std::string_view name) const;
  // First field with this name, if any.
  std::optional<std::string_view> header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // A path parameter by name; empty when the route has none of that name.
  std::string_view param(std::string_view name) const;
  // Declared Content-Length, when the request has one.
  std::optional<std::uint64_t> contentLength() const;
};

struct Response {
  int status = 200;
  std::string reason;  // empty: the standard phrase for `status`
  std::vector<HeaderField> headers;  // Content-Length is added by the server
  std::string body;
  bool closeConnection = false;  // send "Connection: close" and close after writing

  static Response text(int status, std::string body,
                       std::string contentType = "text/plain; charset=utf-8");
  static Response json(int status, std::string body,
                       std::string contentType = "application/json; charset=utf-8");
  Response& header(std::string name, std::string value);
};

std::string_view reasonPhrase(int status);

struct BodyResult {
  enum class Status {
    Complete,      // body holds the whole request body
    TooLarge,      // the body exceeds the handler's limit (nothing more is read)
    Disconnected,  // the client went away or the body was malformed
  };
  Status status = Status::Complete;
  std::string body;
  bool ok() const { return status == Status::Complete; }
};

class Connection;
struct ExchangeState;

// A request in progress and the one response it will get. Copyable handle;
// every operation is safe from any thread. A default-constructed handle is
// empty: it answers nothing, and counts its client as gone.
class Exchange {
 public:
  Exchange() = default;
  explicit Exchange(std::shared_ptr<ExchangeState> state);

  const Request& request() const;

  // Collects the body, at most `limit` bytes, without holding any thread
  // while it arrives: `done` runs once, on a worker thread, when the body is
  // complete, found too large or the client is gone (on the calling thread
  // when the client is already gone). The body is only read from the socket
  // when a handler asks for it. Calling it twice yields the same result again.
  // (There is deliberately no blocking variant: a worker waiting for a
  // stalled upload is a worker the health check cannot have.)
  void collectBody(std::size_t limit, std::function<void(BodyResult)> done);

  // Sends the response. The first call wins; later calls return false, as do
  // calls after the client has gone away.
  bool respond(Response response);
  bool responded() const;

  // Runs `callback` once, on some thread, when the client disconnects before
  // the response was sent; at once (on the calling thread) when it already
  // has. Never runs after respond() succeeded. It may run on an I/O thread:
  // keep it short and never block in it (wake the waiting code instead).
  void onDisconnect(std::function<void()> callback);
  bool clientGone() const;

 private:
  std::shared_ptr<ExchangeState> state_;
};

using Handler = std::function<void(Exchange)>;
// Runs before routing for every request, before any body byte is read: on a
// worker thread, or on the I/O thread when the request is for an inline route
// (so keep middleware quick and non-blocking). Returning a Response answers
// the request with it (the body is never collected, and the connection is
// closed after the answer when a body was announced); returning nullopt
// passes the request on.
using Middleware = std::function<std::optional<Response>(const Request&)>;

struct ServerConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port, see Server::port()
  int backlog = 256;
  bool reuseAddress = true;
  std::size_t maxFieldSize = 81920;       // one header field, name plus value
  std::size_t maxHeaderListSize = 81920;  // all header fields together
  std::size_t maxFieldCount = 1000;
  std::size_t ioThreads = 2;
  std::size_t workerThreads = 8;
  // How long a graceful stop waits for requests in progress to be answered
  // and their answers written before closing their connections. The manager
  // waits 2 s for a gateway it stops, so the whole stop has to fit well
  // inside that.
  std::chrono::milliseconds shutdownGrace{500};
  // Whether run() stops on SIGTERM and SIGINT. The signals are caught from
  // before the port is bound, so a signal that arrives as soon as a client
  // can connect still ends the server gracefully.
  bool handleSignals = true;
  // Most connections open at once; 0 derives it from the process's
  // descriptor limit at start(), leaving room for the gateway's other files.
  std::size_t maxConnections = 0;
};

// Raises the soft limit on open descriptors to the hard limit (a process
// inherits a soft limit that a few hundred slow clients can use up). Returns
// the soft limit in force afterwards. Process-wide; call before start().
std::uint64_t raiseDescriptorLimit();

// Thrown by start()/run() when the listening socket cannot be set up.
class BindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Server {
 public:
  explicit Server(ServerConfig config);
  // Stops (without grace when wait()/run() did not) and joins every thread,
  // waiting for handlers still running on the workers.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void use(Middleware middleware);
  // Registers a route. Patterns are absolute paths whose segments may be
  // ":name" parameters; a last segment "**" matches any remainder, including
  // nothing. Routes are tried in registration order; when no route matches,
  // the server answers its own 404.
  void route(Method method, std::string pattern, Handler handler);
  // The same, but the middleware and the handler run on the I/O thread that
  // read the request, with no hop to a worker. Only for handlers that answer
  // at once without blocking (health checks, fixed replies, not-found
  // catch-alls, or handlers that only collect the body and hand on).
  void routeInline(Method method, std::string pattern, Handler handler);
  // Runs once on a worker thread after the socket is bound and accepting.
  void onRunning(std::function<void()> hook);
  // Runs once when a stop begins (signal or stop()), before waiting for the
  // requests in progress, so that handlers waiting inside requests can answer.
  void onStopping(std::function<void()> hook);

  // Binds and starts the threads; returns once accepting. Throws BindError.
  void start();
  // Begins a graceful stop (see the top of this file; a second SIGTERM or
  // SIGINT cuts the grace short). Returns at once; the thread in
  // wait()/run() does the work. Safe from any thread and from handlers.
  void stop();
  // Blocks until the server has stopped after start().
  void wait();
  // start(), then waits for SIGTERM/SIGINT (when handleSignals) or stop(),
  // then stops gracefully and returns normally.
  void run();

  // The bound port (useful when the config asked for port 0).
  std::uint16_t port() const;

 private:
  friend class Connection;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarrow::http
