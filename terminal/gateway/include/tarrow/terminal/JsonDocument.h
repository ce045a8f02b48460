// Reading JSON the way Shellwarden's peers write it: one object or array at
// the top level (a bare scalar is refused like a syntax error), UTF-8 only.
// Stateless; thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

namespace tarrow::terminal {

// A syntax error, invalid UTF-8 or a top-level scalar; what() describes it.
class JsonSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a whole document; throws JsonSyntaxError.
nlohmann::json parseJsonDocument(std::string_view text);

// Parses any JSON value (scalars included); nullopt-like: returns a
// discarded value on failure instead of throwing.
nlohmann::json parseJsonValue(std::string_view text);

// JSON's notion of an integral number for the wire formats: a number that is
// not a boolean, finite and without fractional part (2.0 and 2e3 count).
bool isIntegralNumber(const nlohmann::json& value);

// Whether `value` is a number whose integer value (fraction dropped) is 0,
// as an exit status is read. Any number is safe here, 1e300 included.
bool isNumberWithIntegerValueZero(const nlohmann::json& value);

}  // namespace tarrow::terminal
