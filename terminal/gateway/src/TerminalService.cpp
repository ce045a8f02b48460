/*
 * Serves the gateway over HTTP. It registers health, task submission, brew install, task list,
 * lookup and cancel routes on a loopback server and maps each request onto RunnerBackend calls.
 * Bodies pass through jsonBody (content type and size), then taskRequest (parsing and wait_ms),
 * then submit, which answers once the backend's wait ends. run() owns the server's lifetime and
 * stops the backend on each way out. shellwardenMain returns 2 for configuration errors and 1 for
 * service failures.
 */
#include "tarrow/terminal/TerminalService.h"

#include "tarrow/json/Write.h"
#include "tarrow/loopback/LoopbackFrame.h"
#include "tarrow/terminal/JsonDocument.h"
#include "tarrow/terminal/ShellwardenTexts.h"
#include "tarrow/terminal/ToolInventory.h"
#include "tarrow/text/Graphemes.h"
#include "tarrow/text/Text.h"

#include <csignal>
#include <cstdio>
#include <iostream>

namespace tarrow::terminal {
namespace {

// Answers 400, prefixing the description with the fixed invalid-request text.
http::Response invalidRequest(const std::string& description) {
  return TerminalService::reply(GatewayResult::failure(400, texts::invalidRequestPrefix + description));
}

}  // namespace

TerminalService::TerminalService(const TerminalConfiguration& configuration, RunnerBackend& backend)
    : configuration_(configuration), backend_(backend) {}

http::Response TerminalService::reply(const GatewayResult& result) {
  return reply(result.status, result.data.object());
}

// Task replies escape slashes; the health route writes its JSON without this option.
http::Response TerminalService::reply(int status, const nlohmann::json& object) {
  return http::Response::json(status, json::write(object, {.escapeSlashes = true}));
}

// Header values are joined with ", ", and the first non-empty segment before a ';', trimmed and
// lowercased, must equal application/json. "Application/JSON; charset=utf-8" passes. The values
// ["text/plain","application/json"] join into "text/plain, application/json", which fails, and an
// absent header fails too.
bool TerminalService::isJsonContentType(const std::vector<std::string_view>& values) {
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) joined += ", ";
    joined += values[i];
  }
  std::string first;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find(';', start);
    if (end == std::string::npos) end = joined.size();
    if (end > start) {
      first = joined.substr(start, end - start);
      break;
    }
    start = end + 1;
  }
  return text::asciiLower(text::trimWhitespaceAndNewlines(first)) == "application/json";
}

void TerminalService::jsonBody(http::Exchange exchange, std::function<void(std::string)> then) {
  // A wrong content type gets 415, and any failed body collection is answered as 413.
  if (!isJsonContentType(exchange.request().headerValues("Content-Type"))) {
    exchange.respond(reply(GatewayResult::failure(415, texts::contentType)));
    return;
  }
  // No worker waits while the body arrives: a stalled upload must not keep
  // the task routes from other callers.
  exchange.collectBody(maxBodyBytes, [exchange, then = std::move(then)](http::BodyResult body) mutable {
    if (!body.ok()) {
      exchange.respond(reply(GatewayResult::failure(413, texts::bodyTooLarge)));
      return;
    }
    then(std::move(body.body));
  });
}

// The body is parsed twice, once by the route's parser and once for wait_ms, which defaults to
// 10000 and is capped at 30000. Only invalid-request and JSON syntax errors become 400 replies.
void TerminalService::taskRequest(http::Exchange exchange, RequestParser parse, TaskThen then) {
  jsonBody(exchange, [this, exchange, parse, then = std::move(then)](std::string body) mutable {
    try {
      RunnerRequest request = parse(body, configuration_.workspace);
      std::int64_t waitMS = RunnerRequest::integer(parseJsonDocument(body), 10000, 30000, "wait_ms");
      then(std::move(request), waitMS);
    } catch (const RunnerRequest::InvalidRequest& e) {
      exchange.respond(invalidRequest(e.what()));
    } catch (const JsonSyntaxError& e) {
      exchange.respond(invalidRequest(e.what()));
    }
  });
}

// The backend either refuses at once with a result or returns a record. It then waits up to
// waitMS, ending early if the client disconnects, and the reply uses the result's status, or 202
// while the task is still running.
void TerminalService::submit(http::Exchange exchange, RunnerRequest request, std::int64_t waitMS,
                             std::function<void()> onFinish) {
  auto submission = backend_.submit(std::move(request), std::move(onFinish));
  if (auto* refusal = std::get_if<GatewayResult>(&submission)) {
    exchange.respond(reply(*refusal));
    return;
  }
  auto record = std::get<RunnerBackend::Record>(submission);
  backend_.wait(
      record, waitMS, [exchange] { return exchange.clientGone(); },
      [exchange](TaskSnapshot snapshot) mutable {
        int status = snapshot.result ? snapshot.result->status : 202;
        exchange.respond(reply(status, snapshot.object(true)));
      });
}

void TerminalService::registerRoutes(http::Server& server, const std::shared_ptr<ToolInventory>& inventory) {
  using http::Method;

  server.routeInline(Method::Get, "/health", [this, inventory](http::Exchange exchange) {
    const TerminalConfiguration& c = configuration_;
    nlohmann::json health = {
        {"serviceId", "terminal"},
        {"backend", "connected"},
        {"workspace", c.workspace},
        {"workspaces", c.workspaces},
        {"home", {{"mode", c.homeMode}, {"path", c.defaultHome}}},
        {"allowed_rules", c.allowedRules},
        {"homebrew", c.homebrewPrefix ? nlohmann::json{{"prefix", *c.homebrewPrefix},
                                                       {"install_allowed", c.allowsBrewInstall}}
                                      : nlohmann::json(nullptr)},
    };
    nlohmann::json tools = inventory->health();
    // Inventory keys are merged in and overwrite any configuration key with the same name.
    for (auto& [key, value] : tools.items()) health[key] = value;
    // Sorted keys (the writer's map keeps them so) and plain "/".
    exchange.respond(http::Response::json(200, json::write(health)));
  });

  server.route(Method::Post, "/", [this](http::Exchange exchange) {
    taskRequest(exchange, &RunnerRequest::parse, [this, exchange](RunnerRequest request, std::int64_t waitMS) {
      submit(exchange, std::move(request), waitMS, {});
    });
  });

  server.route(Method::Post, "/brew/install", [this, inventory](http::Exchange exchange) {
    const TerminalConfiguration& c = configuration_;
    // Answers 403 with a different text depending on whether a brew prefix is configured.
    if (!c.allowsBrewInstall) {
      exchange.respond(reply(GatewayResult::failure(403, c.homebrewPrefix ? texts::brewOff : texts::brewMissing)));
      return;
    }
    // A weak pointer keeps the completion action from holding the inventory alive. After an
    // install, tools are probed again only if the inventory still exists.
    std::weak_ptr<ToolInventory> tools = inventory;
    taskRequest(exchange, &RunnerRequest::parseBrewInstall,
                [this, exchange, tools, &c](RunnerRequest request, std::int64_t waitMS) {
                  submit(exchange, std::move(request), waitMS, [tools, &c] {
                    if (auto alive = tools.lock()) alive->probe(c);
                  });
                });
  });

  server.route(Method::Get, "/tasks", [this](http::Exchange exchange) {
    nlohmann::json tasks = nlohmann::json::array();
    for (const auto& snapshot : backend_.list()) tasks.push_back(snapshot.object(false));
    exchange.respond(reply(200, {{"tasks", std::move(tasks)},
                                 {"max_active_tasks", RunnerBackend::maxActiveTasks},
                                 {"completed_history_limit", RunnerBackend::completedHistoryLimit},
                                 {"retention", texts::retention}}));
  });

  server.route(Method::Get, "/tasks/:id", [this](http::Exchange exchange) {
    auto record = backend_.lookup(std::string(exchange.request().param("id")));
    if (!record) {
      exchange.respond(reply(GatewayResult::failure(404, texts::taskNotFound)));
      return;
    }
    exchange.respond(reply(200, record->snapshot().object(true)));
  });

  // One handler serves both POST cancel and DELETE, answering 404 for an unknown id.
  auto cancel = [this](http::Exchange exchange) {
    auto snapshot = backend_.cancel(std::string(exchange.request().param("id")));
    if (!snapshot) {
      exchange.respond(reply(GatewayResult::failure(404, texts::taskNotFound)));
      return;
    }
    exchange.respond(reply(200, snapshot->object(true)));
  };
  server.route(Method::Post, "/tasks/:id/cancel", cancel);
  server.route(Method::Delete, "/tasks/:id", cancel);
}

void TerminalService::run(http::ServerConfig settings) {
  loopback::LoopbackFrame frame(configuration_.listenPort, loopback::LocalRequestGuard::Texts::English,
                                reply(GatewayResult::failure(404, texts::notFound)), settings);
  // Shared with the completion actions of Homebrew tasks, which may finish
  // after the server has ended.
  auto inventory = std::make_shared<ToolInventory>();
  // Probes the tools once before routes are registered, so health has data from the first request.
  inventory->probe(configuration_);
  registerRoutes(frame.server(), inventory);
  // The graceful-shutdown handler: running tasks are cancelled while the
  // server finishes the requests it holds, so waiting requests can answer.
  frame.onStopping([this] { backend_.stop(); });
  try {
    frame.run();
  } catch (...) {
    backend_.stop();
    throw;
  }
  backend_.stop();
}

int shellwardenMain(int argc, char** argv) {
  // With SIGPIPE ignored, writing to a runner or client that has gone away returns an error
  // instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv, argv + argc);
  std::optional<TerminalConfiguration> configuration;
  try {
    configuration = TerminalConfiguration::parse(arguments);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  RunnerBackend backend(*configuration);
  // Flushed at once so a process reading stdout sees the port line without waiting for buffered
  // output.
  std::printf("%s%d/\n", texts::startupLinePrefix, configuration->listenPort);
  std::fflush(stdout);
  TerminalService service(*configuration, backend);
  try {
    service.run();
  } catch (const std::exception& e) {
    backend.stop();
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace tarrow::terminal
