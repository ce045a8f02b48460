// The request guard every loopback gateway puts in front of its routes.
//
// A gateway is for local programs only. A web page can still make the user's
// browser send requests to 127.0.0.1; such requests carry an Origin field, a
// Sec-Fetch-Site other than "none", or a Host naming another host or port.
// The guard refuses them with 403 and a plain-text explanation before any
// route (or the not-found catch-all) sees the request, and without reading
// the request body.
//
// Thread-safety: everything here is immutable or pure; a Middleware may be
// used from any number of threads at once.
#pragma once

#include "tarrow/http/Server.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarrow::loopback::LocalRequestGuard {

// The refusal wording: Chinese for Meshwarden, Nodewarden, Deskwarden and
// Framewarden; English for Shellwarden.
enum class Texts { Chinese, English };

// "127.0.0.1", "localhost" and "[::1]" (brackets kept); built once.
const std::set<std::string>& loopbackHosts();

// Whether a request authority (a Host value) names a loopback host and, when
// it carries a port, exactly `listenPort`. Case-insensitive.
bool isLoopback(std::string_view authority, int listenPort);

class Middleware {
 public:
  Middleware(int listenPort, Texts texts);

  // The TCP port the gateway listens on.
  const int listenPort;
  const Texts texts;

  // The 403 refusal for a request that must not reach the routes, or nullopt
  // to pass the unchanged request on. Checks Origin, then Sec-Fetch-Site,
  // then Host; the first failing check decides the text.
  std::optional<http::Response> handle(const http::Request& request) const;

  // For Server::use().
  operator http::Middleware() const;
};

// The refusal reply: 403 "Forbidden", Content-Type "text/plain; charset=utf-8"
// and the text as body.
http::Response refusal(std::string text);

}  // namespace tarrow::loopback::LocalRequestGuard
