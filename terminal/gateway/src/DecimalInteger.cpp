/*
 * Parses an optional leading sign followed by decimal digits into a long long, returning nullopt
 * for empty text, a lone sign, any other character, or a value outside the long long range. The
 * digits are read as an unsigned magnitude and the sign is applied afterwards, so the full range
 * down to the minimum value is accepted.
 */
#include "tarrow/terminal/DecimalInteger.h"

#include <charconv>
#include <limits>

namespace tarrow::terminal {

std::optional<long long> parseDecimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Checking for digits first rejects spaces, a second sign such as "+-5", and any other character
  // before from_chars runs.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Parsed as unsigned so that the most negative value fits too.
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // A run of digits too long for unsigned long long yields result_out_of_range here and is
  // refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (negative) {
    if (magnitude > max + 1) return std::nullopt;
    // The minimum value is returned directly because negating max + 1 as a long long would
    // overflow; for example "-9223372036854775808" has magnitude max + 1 and maps to min().
    return magnitude == max + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
  }
  if (magnitude > max) return std::nullopt;
  return static_cast<long long>(magnitude);
}

}  // namespace tarrow::terminal
