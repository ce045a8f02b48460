/*
 * Turns route patterns into segment lists and matches request paths against them, binding ":name"
 * segments and a trailing "**" remainder into a list of name/value pairs. `add` checks and stores
 * a pattern, and `match` scans the stored routes in registration order, so the first fitting route
 * wins.
 */
#include "Router.h"

#include <stdexcept>

namespace tarrow::http {
namespace {

// "/a/b" -> {"a","b"}; "/" -> {}; "/a/" -> {"a",""}.
std::vector<std::string_view> splitPath(std::string_view path) {
  // Only one leading slash is dropped, so "//a" gives {"", "a"}, and an empty path gives {} just
  // like "/".
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

}  // namespace

// Throws std::invalid_argument if the pattern lacks a leading '/' or if "**" is not the last
// segment. The "**" itself is not stored in `segments`; it only sets `catchAll`.
void Router::add(Method method, std::string_view pattern, Handler handler, bool runInline) {
  if (pattern.empty() || pattern.front() != '/')
    throw std::invalid_argument("route pattern must begin with '/': " + std::string(pattern));
  Route route;
  route.method = method;
  route.runInline = runInline;
  route.handler = std::move(handler);
  auto parts = splitPath(pattern);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "**") {
      if (i + 1 != parts.size())
        throw std::invalid_argument("\"**\" must be the last segment: " + std::string(pattern));
      route.catchAll = true;
      break;
    }
    route.segments.emplace_back(parts[i]);
  }
  routes_.push_back(std::move(route));
}

const Route* Router::match(Method method, std::string_view path,
                           std::vector<std::pair<std::string, std::string>>& params) const {
  const auto parts = splitPath(path);
  for (const Route& route : routes_) {
    // A request whose method is Method::Other never matches, not even a route registered with
    // Method::Other.
    if (route.method != method || method == Method::Other) continue;
    if (route.catchAll ? parts.size() < route.segments.size()
                       : parts.size() != route.segments.size())
      continue;
    bool ok = true;
    // Cleared on each attempt so pairs bound by a route that failed partway do not leak into the
    // next route's result.
    params.clear();
    for (std::size_t i = 0; i < route.segments.size() && ok; ++i) {
      const std::string& seg = route.segments[i];
      // A lone ":" is compared as a literal. A parameter never binds an empty part, so "/users/"
      // does not match "/users/:id".
      if (seg.size() > 1 && seg.front() == ':') {
        if (parts[i].empty()) ok = false;
        else params.emplace_back(seg.substr(1), std::string(parts[i]));
      } else if (seg != parts[i]) {
        ok = false;
      }
    }
    if (!ok) continue;
    // The remainder is rejoined with '/': "/files/a/b" gives "**" = "a/b", and "/files" or
    // "/files/" gives "**" = "".
    if (route.catchAll) {
      std::string rest;
      for (std::size_t i = route.segments.size(); i < parts.size(); ++i) {
        if (i > route.segments.size()) rest += '/';
        rest += parts[i];
      }
      params.emplace_back("**", std::move(rest));
    }
    return &route;
  }
  // Ensures a failed lookup returns no pairs, even when the caller passed a non-empty vector.
  params.clear();
  return nullptr;
}

}  // namespace tarrow::http
