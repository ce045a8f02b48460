// Shellwarden's HTTP service: the loopback frame with the request guard, the
// task routes, the health reply with the developer-tool inventory, and the
// graceful shutdown that stops the task backend.
//
// Thread-safety: construct and call run() on one thread. Route handlers run
// on the HTTP server's threads and share only the read-only configuration,
// the backend and the inventory, which carry their own locks.
#pragma once

#include "tarrow/http/Server.h"
#include "tarrow/terminal/GatewayResult.h"
#include "tarrow/terminal/RunnerBackend.h"
#include "tarrow/terminal/TerminalConfiguration.h"

#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarrow::terminal {

class ToolInventory;

class TerminalService {
 public:
  static constexpr std::size_t maxBodyBytes = 65536;

  TerminalService(const TerminalConfiguration& configuration, RunnerBackend& backend);

  // Serves until SIGTERM or SIGINT, then stops the backend and returns.
  // `settings` passes the server tunables the frame leaves open. Throws
  // http::BindError.
  void run(http::ServerConfig settings = {});

  // The reply for a failure value or a JSON object, rendered as Shellwarden
  // renders every reply but the health reply ("\/" inside strings).
  static http::Response reply(const GatewayResult& result);
  static http::Response reply(int status, const nlohmann::json& object);
  // Whether a Content-Type field value names JSON.
  static bool isJsonContentType(const std::vector<std::string_view>& values);

 private:
  void registerRoutes(http::Server& server, const std::shared_ptr<ToolInventory>& inventory);
  // The content-type test and the body collection of the two POST routes:
  // `then` runs with the body once it has arrived, unless the request has
  // been answered (415 or 413).
  void jsonBody(http::Exchange exchange, std::function<void(std::string)> then);
  // The body of a task-creating route, parsed by `parse`, and its "wait_ms",
  // handed to `then` unless the request has been answered (415, 413 or 400).
  using RequestParser = RunnerRequest (*)(std::string_view body, const std::string& workspace);
  using TaskThen = std::function<void(RunnerRequest, std::int64_t waitMS)>;
  void taskRequest(http::Exchange exchange, RequestParser parse, TaskThen then);
  void submit(http::Exchange exchange, RunnerRequest request, std::int64_t waitMS,
              std::function<void()> onFinish);

  const TerminalConfiguration& configuration_;
  RunnerBackend& backend_;
};

// The program: configuration, start-up line, service, exit status.
int shellwardenMain(int argc, char** argv);

}  // namespace tarrow::terminal
