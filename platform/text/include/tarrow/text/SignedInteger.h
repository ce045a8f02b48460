// The one signed decimal parse of the gateways: ports from the command line and
// from a request's Host, counts from tool probes, snapshot numbers. A whole text
// of an optional "+" or "-", then decimal digits only; no white space, no other
// base, nothing that overflows 64 bits. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarrow::text {

std::optional<std::int64_t> parseSignedInteger(std::string_view text);

}  // namespace tarrow::text
