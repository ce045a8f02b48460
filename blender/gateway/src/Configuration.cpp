#include "meshwarden/Configuration.h"

#include <limits>

namespace tarrow::meshwarden {

namespace {
constexpr const char* listenPortOption = "--listen-port";
constexpr long long minPort = 1024;
constexpr long long maxPort = 65535;
}  // namespace

Configuration::InvalidArgument::InvalidArgument(const std::string& argument)
    : std::runtime_error(std::string(texts::invalidArgument) + argument) {}

bool parseSignedInteger(const std::string& text, long long& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  // Accumulate negatively so that the most negative value parses too.
  long long result = 0;
  constexpr long long lowest = std::numeric_limits<long long>::min();
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    if (result < (lowest + digit) / 10) return false;
    result = result * 10 - digit;
  }
  if (!negative) {
    if (result == lowest) return false;
    result = -result;
  }
  value = result;
  return true;
}

Configuration Configuration::parse(const HostProfile& profile,
                                   const std::vector<std::string>& arguments) {
  Configuration config;
  config.listenPort = profile.defaultPort;
  for (std::size_t i = 1; i < arguments.size(); i += 2) {
    const std::string& option = arguments[i];
    if (option != listenPortOption) throw InvalidArgument(option);
    if (i + 1 >= arguments.size()) throw InvalidArgument(listenPortOption);
    long long port = 0;
    if (!parseSignedInteger(arguments[i + 1], port) || port < minPort || port > maxPort)
      throw InvalidArgument(listenPortOption);
    config.listenPort = static_cast<int>(port);
  }
  return config;
}

}  // namespace tarrow::meshwarden
