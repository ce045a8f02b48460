// JSON text in the forms the gateways' peers expect.
//
// nlohmann::json keeps object members sorted by key, so a plain dump already
// has sorted keys at every level; nlohmann::ordered_json keeps insertion
// order. What nlohmann cannot do is write "/" as "\/", which some replies use.
// Pure functions; thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tarrow::json {

struct WriteOptions {
  bool escapeSlashes = false;  // "/" inside strings written as "\/"
  int indent = -1;             // -1: compact
};

// Escapes every "/" of a serialised JSON text. Safe because outside strings
// JSON never contains "/".
std::string escapeSlashes(std::string text);

template <class Json>
std::string write(const Json& value, WriteOptions options = {}) {
  std::string text = value.dump(options.indent, ' ', false, Json::error_handler_t::replace);
  return options.escapeSlashes ? escapeSlashes(std::move(text)) : text;
}

}  // namespace tarrow::json
