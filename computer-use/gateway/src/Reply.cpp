/*
 * Turns JSON values into HTTP responses, falling back to an empty object when a value cannot be
 * serialised. Error bodies have the fixed shape {"error", "message"}.
 */
#include "tarrow/deskwarden/Reply.h"


namespace tarrow::deskwarden {

// The strict handler throws on strings that are not valid UTF-8; such a reply becomes "{}" with
// the same status. The body always ends in a newline.
http::Response Reply::json(int status, const Json& object) {
  std::string text;
  try {
    // nlohmann::json keeps object members sorted, so every level comes out sorted.
    text = object.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    text = "{}";
  }
  return http::Response::json(status, text + "\n");
}

http::Response Reply::failure(int status, const std::string& code, const std::string& message) {
  return json(status, Json{{"error", code}, {"message", message}});
}

Refusal Reply::invalid(const std::string& message) { return Refusal{failure(400, "CU_INVALID_ACTION", message)}; }

}  // namespace tarrow::deskwarden
