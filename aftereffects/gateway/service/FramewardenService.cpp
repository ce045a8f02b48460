#include "tarrow/framewarden/FramewardenService.h"

#include <string>

#include "tarrow/framewarden/FramewardenTexts.h"
#include "tarrow/framewarden/MailboxReplies.h"
#include "tarrow/text/Text.h"

namespace tarrow::framewarden {
namespace {

http::Response toResponse(const GatewayReply& reply) {
  http::Response response = http::Response::text(reply.status, reply.text);
  if (reply.status == 413) response.reason = "Content Too Large";
  if (reply.requestID) response.header("X-QEL-Request-ID", *reply.requestID);
  return response;
}

void runScript(Mailbox& mailbox, http::Exchange exchange, const std::string& requestID, http::BodyResult body) {
  if (!body.ok()) {
    exchange.respond(toResponse(makeReply(ReplyCase::bodyUnreadable)));
    return;
  }
  auto code = parseCode(body.body, exchange.request().headerValues("Content-Type"));
  if (!code) {
    exchange.respond(toResponse(makeReply(ReplyCase::noScript)));
    return;
  }
  if (code->empty()) {
    exchange.respond(toResponse(makeReply(ReplyCase::emptyScript)));
    return;
  }
  if (code->size() > kScriptLimit) {
    exchange.respond(toResponse(makeReply(ReplyCase::scriptTooLarge)));
    return;
  }
  mailbox.execute(std::move(*code), requestID,
                  [exchange](GatewayReply reply) mutable { exchange.respond(toResponse(reply)); });
  // Registered once the request is stored, so that a caller who left while it
  // was being published is still seen: the notice then runs at once.
  exchange.onDisconnect([&mailbox, requestID] { mailbox.disconnected(requestID); });
}

void postScript(Mailbox& mailbox, http::Exchange exchange) {
  const std::string requestID = text::makeUuid();
  // The body arrives without a worker waiting for it: uploads that stall
  // must not keep /health from being answered.
  exchange.collectBody(kBodyLimit, [&mailbox, exchange, requestID](http::BodyResult body) {
    runScript(mailbox, exchange, requestID, std::move(body));
  });
}

}  // namespace

std::unique_ptr<loopback::LoopbackFrame> makeApplication(Mailbox& mailbox, int port, http::ServerConfig settings) {
  auto frame = std::make_unique<loopback::LoopbackFrame>(port, loopback::LocalRequestGuard::Texts::Chinese,
                                                         http::Response::text(404, std::string(texts::kNotFound)),
                                                         settings);
  http::Server* server = &frame->server();

  server->routeInline(http::Method::Get, "/",
                [](http::Exchange exchange) { exchange.respond(http::Response::text(200, std::string(texts::kRoot))); });
  server->route(http::Method::Get, "/health", [&mailbox](http::Exchange exchange) {
    exchange.respond(http::Response::json(200, encodeRecord(mailbox.health())));
  });
  server->route(http::Method::Post, "/reset", [&mailbox](http::Exchange exchange) {
    mailbox.requestReset();
    exchange.respond(http::Response::text(202, std::string(texts::kResetAccepted)));
  });
  server->route(http::Method::Post, "/", [&mailbox](http::Exchange exchange) { postScript(mailbox, exchange); });
  // A claimed script may never end; the stop must not wait for it.
  frame->onStopping([&mailbox] { mailbox.shutdown(); });
  return frame;
}

void run(const Configuration& configuration, int input) {
  MailboxFiles files(configuration.runtime);
  Mailbox::Instances instances = AEInstanceDetector::detect;
  if (configuration.aeInstances) {
    AEInstances fixed = *configuration.aeInstances;
    instances = [fixed] { return fixed; };
  }
  Mailbox mailbox(files, configuration.timeout, &Mailbox::uptime, instances);
  TickTask ticks([&mailbox] { mailbox.tick(); });
  ResetReader resets(input, [&mailbox] { mailbox.requestReset(); });
  // A port no socket can have fails like one that is taken: after the mailbox is up.
  if (configuration.port < 1 || configuration.port > 65535) {
    throw StartError("invalid port " + std::to_string(configuration.port));
  }
  auto server = makeApplication(mailbox, static_cast<int>(configuration.port));
  try {
    server->run();
  } catch (const http::BindError& error) {
    throw StartError(error.what());
  }
  server.reset();
  ticks.stop();
  resets.stop();
}

}  // namespace tarrow::framewarden
