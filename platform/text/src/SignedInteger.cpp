#include "tarrow/text/SignedInteger.h"

#include <limits>

namespace tarrow::text {

// Reads an optional sign, then the digits, building the magnitude as an unsigned value. It rejects
// a digit whenever adding it would go past the allowed limit. Empty text, a sign with nothing
// after it, or any other character gives nullopt.
std::optional<std::int64_t> parseSignedInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The magnitude of the most negative value is one more than the largest.
  const std::uint64_t limit = negative ? max + 1 : max;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // For "9223372036854775808" the last step has value 922337203685477580 and (max-8)/10 is one
    // less, so it is rejected; with "-" in front the bound is equal and the digit is accepted.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(value);
  // Negating max+1 as int64 would overflow, so the minimum is returned directly.
  if (value == max + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(value);
}

}  // namespace tarrow::text
