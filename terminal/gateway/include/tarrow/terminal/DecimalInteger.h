// Reading a whole text as a signed decimal integer, the way the command line
// reads its port and the tool probe reads its counts: one optional leading
// "+" or "-", then digits only (no white space), and no overflow.
// Pure function; thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace tarrow::terminal {

std::optional<long long> parseDecimalInteger(std::string_view text);

}  // namespace tarrow::terminal
