// Deskwarden's reply shapes: JSON objects written compact with sorted keys and
// a trailing line feed, and refusals {"error": code, "message": text} with the
// status that belongs to the code. Pure functions; thread-safe.
#pragma once

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "tarrow/http/Server.h"

namespace tarrow::deskwarden {

using Json = nlohmann::json;

// A finished reply handed back instead of a result.
struct Refusal {
  http::Response response;
};

template <class T>
using OrRefusal = std::variant<T, Refusal>;

template <class T>
bool isRefusal(const OrRefusal<T>& value) {
  return std::holds_alternative<Refusal>(value);
}

struct Reply {
  Reply() = delete;
  static http::Response json(int status, const Json& object);
  static http::Response failure(int status, const std::string& code, const std::string& message);
  // 400 CU_INVALID_ACTION with the message.
  static Refusal invalid(const std::string& message);
};

}  // namespace tarrow::deskwarden
