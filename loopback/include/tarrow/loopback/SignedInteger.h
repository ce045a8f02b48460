// The signed decimal parse that gateways apply to ports, from the command
// line and from a request's Host alike: an optional "+" or "-", then decimal
// digits only; no white space, no other base, no overflow. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarrow::loopback {

std::optional<std::int64_t> parseSignedInteger(std::string_view text);

}  // namespace tarrow::loopback
