#include "tarrow/meshwarden/Gateway.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarrow/meshwarden/GatewayLog.h"
#include "tarrow/meshwarden/ReadCode.h"

namespace tarrow::meshwarden {

namespace {

http::Response textReply(int status, std::string_view body) {
  return http::Response::text(status, std::string(body));
}

void addRoutes(http::Server& server, const HostProfile& profile, UnixDomainBackend& backend) {
  // A probe needs no worker when no add-on is connected; otherwise it waits
  // for its ping (and any running script) on the backend's exchange thread,
  // so that a busy add-on never ties up the HTTP service's threads.
  auto probeThen = [&backend](std::function<void(bool)> answer) {
    if (auto quick = backend.probeWithoutWaiting()) answer(*quick);
    else backend.probe(std::move(answer));
  };

  server.routeInline(http::Method::Get, "/", [&profile, probeThen](http::Exchange exchange) {
    probeThen([&profile, exchange](bool answers) mutable {
      std::string body(profile.rootFirstLine);
      body += answers ? profile.stateConnected : profile.stateNotConnected;
      body += '\n';
      exchange.respond(textReply(200, body));
    });
  });

  server.routeInline(http::Method::Get, "/health", [&profile, &backend, probeThen](http::Exchange exchange) {
    probeThen([&profile, &backend, exchange](bool answers) mutable {
      // Read after the probe: the listener may have changed while it waited.
      bool listening = backend.listenerAvailable();
      nlohmann::ordered_json health = {
          {"serviceId", profile.serviceId},
          {"backend", answers ? texts::healthConnected : texts::healthNotConnected},
          {"listener", listening ? texts::healthListening : texts::healthUnavailable},
      };
      exchange.respond(http::Response::json(200, health.dump()));
    });
  });

  // Collecting the body and queueing the script never block, so no worker is needed.
  server.routeInline(http::Method::Post, "/", [&backend](http::Exchange exchange) {
    exchange.collectBody(maxScriptBodyBytes, [exchange, &backend](http::BodyResult body) mutable {
      if (!body.ok()) {
        exchange.respond(textReply(413, texts::bodyTooLarge));
        return;
      }
      ReadCode read = readCode(exchange.request().headerValues("Content-Type"), body.body);
      switch (read.kind) {
        case ReadCode::Kind::empty:
          exchange.respond(textReply(400, texts::emptyScript));
          return;
        case ReadCode::Kind::missingCode:
          exchange.respond(textReply(400, texts::missingCode));
          return;
        case ReadCode::Kind::code:
          // The exchange waits on the backend's own thread, not on an HTTP worker.
          backend.execute(std::move(read.code), [exchange](UnixDomainBackend::ExchangeResult result) mutable {
            exchange.respond(textReply(result.status, result.text));
          });
          return;
      }
    });
  });
}

}  // namespace

std::unique_ptr<loopback::LoopbackFrame> makeApplication(const HostProfile& profile,
                                                         const Configuration& config,
                                                         UnixDomainBackend& backend) {
  auto frame = std::make_unique<loopback::LoopbackFrame>(
      config.listenPort, loopback::LocalRequestGuard::Texts::Chinese, textReply(404, texts::notFound));
  addRoutes(frame->server(), profile, backend);
  frame->onRunning([&backend] { backend.start(); });
  // On SIGTERM the callers waiting behind a running script get their answer
  // now (the stopped backend's 503), not when the script ends: the manager
  // gives a gateway 2 s to stop.
  frame->onStopping([&backend] {
    backend.shutdown();
    backend.finishExchanges();
  });
  return frame;
}

void run(const HostProfile& profile, const Configuration& config) {
  GatewayLog log(profile.logName);
  UnixDomainBackend backend(std::string(profile.serviceId), profile.socketPrefix, config.listenPort,
                            {std::string(profile.notConnectedReply), std::string(profile.timeoutReply)}, log);
  std::signal(SIGPIPE, SIG_IGN);
  log.write(std::string(profile.startLineBefore) + config.listenHost + ":" +
            std::to_string(config.listenPort) + std::string(profile.startLineAfter));
  std::unique_ptr<ParentWatch> watch = GatewayLog::exitWithParent([&backend] { backend.shutdown(); });

  std::unique_ptr<loopback::LoopbackFrame> server = makeApplication(profile, config, backend);
  std::exception_ptr failure;
  try {
    server->run();
  } catch (...) {
    failure = std::current_exception();
  }
  if (watch) watch->cancel();
  backend.shutdown();
  // Scripts still queued end at once now; let them answer while the server still exists.
  backend.finishExchanges();
  server.reset();
  if (failure) std::rethrow_exception(failure);
}

int gatewayMain(const HostProfile& profile, int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  Configuration config;
  try {
    config = Configuration::parse(profile, arguments);
  } catch (const Configuration::InvalidArgument& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  try {
    run(profile, config);
  } catch (const std::exception& e) {
    std::fprintf(stdout, "%s\n", e.what());
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

}  // namespace tarrow::meshwarden
