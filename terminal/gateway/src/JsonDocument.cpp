/*
 * Parses JSON text in two ways: as a whole document, which must be an object or an array and
 * otherwise throws JsonSyntaxError, or as any value without throwing. It also provides two numeric
 * tests used when request and result fields are validated.
 */
#include "tarrow/terminal/JsonDocument.h"

#include "tarrow/terminal/ShellwardenTexts.h"

#include <cmath>
#include <string>

namespace tarrow::terminal {

nlohmann::json parseJsonDocument(std::string_view text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw JsonSyntaxError(e.what());
  }
  if (!value.is_object() && !value.is_array()) throw JsonSyntaxError(texts::topLevelNotContainer);
  return value;
}

nlohmann::json parseJsonValue(std::string_view text) {
  // With exceptions turned off, nlohmann returns a discarded value on a syntax error instead of
  // throwing, so callers must check is_discarded().
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

bool isIntegralNumber(const nlohmann::json& value) {
  if (value.is_number_integer()) return true;  // signed or unsigned
  if (!value.is_number_float()) return false;
  double d = value.get<double>();
  // For example, 3.0 passes, while 3.5, infinity and NaN fail.
  return std::isfinite(d) && std::floor(d) == d;
}

bool isNumberWithIntegerValueZero(const nlohmann::json& value) {
  // True for any number that truncates to zero, so 0, 0.9 and -0.5 all pass.
  return value.is_number() && std::trunc(value.get<double>()) == 0.0;
}

}  // namespace tarrow::terminal
