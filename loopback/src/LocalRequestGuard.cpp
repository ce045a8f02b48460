/*
 * Screens each request for signs that it came from a web page or was addressed to a non-loopback
 * Host, and turns the first failed check into a 403 plain-text refusal in English or Chinese.
 * Middleware::handle runs the checks in a fixed order: Origin, then Sec-Fetch-Site, then the
 * authority through isLoopback. It returns nullopt to let the request pass. isLoopback splits the
 * lowercased authority into host and port, then compares the host with loopbackHosts and the port
 * with the listening port.
 */
#include "tarrow/loopback/LocalRequestGuard.h"

#include "tarrow/text/SignedInteger.h"
#include "tarrow/text/Text.h"

namespace tarrow::loopback::LocalRequestGuard {
namespace {

// ---- refusal texts, byte for byte -------------------------------------------

std::string originText(Texts texts) {
  if (texts == Texts::English) return "request with Origin is not allowed\n";
  return "已拒绝：请求带有 Origin，视为来自网页。请用 curl 等 HTTP 客户端直接调用。\n";
}

// `value` is the joined Sec-Fetch-Site value as the client sent it.
std::string fetchSiteText(Texts texts, const std::string& value) {
  // The English text leaves the value out, while the Chinese text echoes it exactly as the client
  // sent it.
  if (texts == Texts::English) return "browser request is not allowed\n";
  return "已拒绝：请求来自网页（Sec-Fetch-Site: " + value + "）。请用 curl 等 HTTP 客户端直接调用。\n";
}

std::string hostText(Texts texts, int port) {
  if (texts == Texts::English) return "Host must be loopback on the gateway port\n";
  const std::string p = std::to_string(port);
  return "已拒绝：Host 必须是 127.0.0.1:" + p + " 或 localhost:" + p + "。\n";
}

// -----------------------------------------------------------------------------

}  // namespace

const std::set<std::string>& loopbackHosts() {
  // The bracketed form is stored with its brackets, because the bracket branch of isLoopback keeps
  // them in `host`.
  static const std::set<std::string> hosts{"127.0.0.1", "localhost", "[::1]"};
  return hosts;
}

bool isLoopback(std::string_view authority, int listenPort) {
  const std::string text = tarrow::text::asciiLower(authority);
  std::string host;
  std::optional<std::string> port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // An unclosed bracket such as "[::1" is refused.
    if (close == std::string::npos) return false;
    host = text.substr(0, close + 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      // Text after "]" must be empty or start with ':'. So "[::1]x" fails.
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    // The last colon splits host from port. A bare "::1" becomes host ":" with port "1" and is
    // refused.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
      host = text;
    } else {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
  }
  if (!loopbackHosts().count(host)) return false;
  if (!port) return true;
  // The signed parse accepts "+18769" and "018769". "-18769" parses but never equals a listening
  // port, and an empty or overflowing port yields nullopt.
  const auto number = text::parseSignedInteger(*port);
  return number && *number == listenPort;
}

http::Response refusal(std::string text) {
  return http::Response::text(403, std::move(text), "text/plain; charset=utf-8");
}

Middleware::Middleware(int port, Texts t) : listenPort(port), texts(t) {}

std::optional<http::Response> Middleware::handle(const http::Request& request) const {
  // Any Origin header is refused, even an empty one, before the other checks run.
  if (request.hasHeader("Origin")) return refusal(originText(texts));

  const auto fetchSite = request.headerValues("Sec-Fetch-Site");
  if (!fetchSite.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < fetchSite.size(); ++i) {
      if (i > 0) joined += ", ";
      joined += fetchSite[i];
    }
    // Several fields are joined with ", ", so two "none" fields become "none, none" and are
    // refused.
    if (tarrow::text::asciiLower(joined) != "none") return refusal(fetchSiteText(texts, joined));
  }

  // A request with no authority passes.
  if (const auto authority = request.authority()) {
    if (!isLoopback(*authority, listenPort)) return refusal(hostText(texts, listenPort));
  }
  return std::nullopt;
}

Middleware::operator http::Middleware() const {
  // The lambda captures a copy, so the callable does not depend on this object staying alive.
  return [guard = *this](const http::Request& request) { return guard.handle(request); };
}

}  // namespace tarrow::loopback::LocalRequestGuard
