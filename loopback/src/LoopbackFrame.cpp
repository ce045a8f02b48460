#include "tarrow/loopback/LoopbackFrame.h"

#include <stdexcept>

namespace tarrow::loopback {

LoopbackFrame::LoopbackFrame(int listenPort, LocalRequestGuard::Texts texts, http::Response notFound,
                             http::ServerConfig settings)
    : listenPort_(listenPort), notFound_(std::move(notFound)) {
  if (listenPort < 1 || listenPort > 65535)
    throw std::invalid_argument("listen port out of range: " + std::to_string(listenPort));
  settings.host = "127.0.0.1";
  settings.port = static_cast<std::uint16_t>(listenPort);
  settings.backlog = 256;
  settings.reuseAddress = true;
  settings.maxFieldSize = 81920;
  settings.maxHeaderListSize = 81920;
  settings.maxFieldCount = 1000;
  server_ = std::make_unique<http::Server>(settings);
  // First, so that it screens every request, also those no route takes.
  server_->use(LocalRequestGuard::Middleware(listenPort, texts));
}

LoopbackFrame::~LoopbackFrame() = default;

http::Server& LoopbackFrame::server() { return *server_; }

void LoopbackFrame::onRunning(std::function<void()> hook) { server_->onRunning(std::move(hook)); }

void LoopbackFrame::onStopping(std::function<void()> hook) { server_->onStopping(std::move(hook)); }

void LoopbackFrame::run() {
  // A gateway inherits its parent's soft limit (often 1024), which a few
  // hundred slow local clients could use up.
  http::raiseDescriptorLimit();
  // After the gateway's own routes, which are tried first.
  for (http::Method method : {http::Method::Get, http::Method::Post}) {
    server_->routeInline(method, "/**", [reply = notFound_](http::Exchange exchange) { exchange.respond(reply); });
  }
  server_->run();
}

void LoopbackFrame::stop() { server_->stop(); }

}  // namespace tarrow::loopback
