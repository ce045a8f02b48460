// Reading JSON text that peers write.
//
// Peers write two things that are legal JSON text but that nlohmann refuses:
// an escape of a lone UTF-16 surrogate ("\ud800"), which encoders produce for
// text that was not valid Unicode to begin with (a script printing raw bytes),
// and a number beyond the range of a double (1e999). Refusing the whole
// message for either would cost the peer its connection or its answer, so a
// lone surrogate reads as U+FFFD and such a number as an infinity of its sign,
// as other decoders read it; the field that holds it then refuses it by its
// own range rule. Everything else is nlohmann's parse, unchanged.
// Pure functions; thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace tarrow::json {

// Parses `text`. On malformed text it throws nlohmann::json::exception, or,
// with `allowExceptions` false, returns a discarded value, as nlohmann::json::parse does.
nlohmann::json parse(std::string_view text, bool allowExceptions = true);

}  // namespace tarrow::json
