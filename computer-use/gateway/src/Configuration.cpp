#include "deskwarden/Configuration.h"

#include <charconv>

#include "deskwarden/Texts.h"

namespace tarrow::deskwarden {

std::optional<long long> parseSignedInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  unsigned long long magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  constexpr unsigned long long maxPositive = 9223372036854775807ULL;
  if (negative) {
    if (magnitude > maxPositive + 1) return std::nullopt;
    return magnitude == maxPositive + 1 ? static_cast<long long>(-9223372036854775807LL - 1)
                                        : -static_cast<long long>(magnitude);
  }
  if (magnitude > maxPositive) return std::nullopt;
  return static_cast<long long>(magnitude);
}

Configuration Configuration::parse(const std::vector<std::string>& arguments) {
  Configuration configuration;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--listen-port") {
      if (i + 1 >= arguments.size()) throw InvalidArgument(texts::invalidListenPort);
      auto port = parseSignedInteger(arguments[++i]);
      if (!port || *port < 1024 || *port > 65535) throw InvalidArgument(texts::invalidListenPort);
      configuration.listenPort = static_cast<int>(*port);
    } else if (argument == "--diagnose") {
      configuration.diagnose = true;
    } else {
      throw InvalidArgument(texts::invalidArgument + argument);
    }
  }
  return configuration;
}

}  // namespace tarrow::deskwarden
