// Route table: per-method routes with ":name" parameters and "**" catch-alls,
// tried in registration order.
#pragma once

#include "tarrow/http/Server.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow::http {

struct Route {
  Method method = Method::Other;
  std::string methodText;  // for Method::Other routes is never used
  std::vector<std::string> segments;
  bool catchAll = false;  // last pattern segment was "**"
  bool runInline = false;
  Handler handler;
};

class Router {
 public:
  void add(Method method, std::string_view pattern, Handler handler, bool runInline);
  // The first route matching the method and path; fills `params`.
  const Route* match(Method method, std::string_view path,
                     std::vector<std::pair<std::string, std::string>>& params) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace tarrow::http
