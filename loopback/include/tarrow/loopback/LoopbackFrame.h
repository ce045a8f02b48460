// The HTTP frame shared by the loopback gateways.
//
// Builds a Server the same way for every gateway: bound to 127.0.0.1 on the
// gateway's port (never a wildcard), backlog 256, address reuse on, the
// standard request-head limits, the request guard as the first middleware,
// then the gateway's own routes, then GET and POST "**" catch-alls that give
// the gateway's not-found reply; other methods on unknown paths get the
// server's own 404. run() raises the process's soft descriptor limit to the
// hard limit, serves until SIGTERM or SIGINT and returns normally after the
// graceful stop.
//
// Usage:
//   LoopbackFrame frame(port, LocalRequestGuard::Texts::Chinese,
//                       http::Response::text(404, "Not Found\n"));
//   frame.server().routeInline(http::Method::Get, "/health", ...);
//   frame.onRunning([&] { backend.start(); });
//   frame.run();  // throws http::BindError when the port cannot be bound
//
// Destroying the frame waits for handlers still running on its workers; a
// gateway wakes its waiting handlers in an onStopping hook or in its clean-up
// after run() returns, before the frame goes out of scope.
//
// Thread-safety: configure before run(); stop() is safe from any thread.
#pragma once

#include "tarrow/http/Server.h"
#include "tarrow/loopback/LocalRequestGuard.h"

#include <functional>
#include <memory>

namespace tarrow::loopback {

class LoopbackFrame {
 public:
  // `settings` supplies the tunables that the frame does not fix (thread
  // counts, shutdown grace, signal handling for tests); host, port, backlog,
  // address reuse and head limits are set by the frame. `listenPort` must be
  // 1...65535: the guard needs the real port.
  LoopbackFrame(int listenPort, LocalRequestGuard::Texts texts, http::Response notFound,
                http::ServerConfig settings = {});
  ~LoopbackFrame();
  LoopbackFrame(const LoopbackFrame&) = delete;
  LoopbackFrame& operator=(const LoopbackFrame&) = delete;

  // Register the gateway's routes here (guard already in place).
  http::Server& server();
  // The gateway's start action: runs once after the port is bound and
  // accepting; never when binding fails.
  void onRunning(std::function<void()> hook);
  void onStopping(std::function<void()> hook);

  // Adds the catch-alls and serves until SIGTERM/SIGINT (or stop()); returns
  // normally after the graceful stop. Throws http::BindError.
  void run();
  void stop();

  int listenPort() const { return listenPort_; }

 private:
  int listenPort_;
  http::Response notFound_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace tarrow::loopback
