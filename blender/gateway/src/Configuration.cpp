/*
 * Reads the arguments after the program name as option/value pairs. Only --listen-port is
 * accepted, and its value must be an integer from 1024 to 65535. A later pair overrides an earlier
 * one, and without any pair the profile's default port stays. Any other word throws
 * InvalidArgument naming the offending option.
 */
#include "tarrow/meshwarden/Configuration.h"

#include "tarrow/text/SignedInteger.h"

namespace tarrow::meshwarden {

namespace {
constexpr const char* listenPortOption = "--listen-port";
constexpr long long minPort = 1024;
constexpr long long maxPort = 65535;
}  // namespace

Configuration::InvalidArgument::InvalidArgument(const std::string& argument)
    : std::runtime_error(std::string(texts::invalidArgument) + argument) {}

Configuration Configuration::parse(const HostProfile& profile,
                                   const std::vector<std::string>& arguments) {
  Configuration config;
  config.listenPort = profile.defaultPort;
  for (std::size_t i = 1; i < arguments.size(); i += 2) {
    const std::string& option = arguments[i];
    if (option != listenPortOption) throw InvalidArgument(option);
    // A trailing --listen-port with no value is reported under the option's name.
    if (i + 1 >= arguments.size()) throw InvalidArgument(listenPortOption);
    const auto port = text::parseSignedInteger(arguments[i + 1]);
    if (!port || *port < minPort || *port > maxPort) throw InvalidArgument(listenPortOption);
    config.listenPort = static_cast<int>(*port);
  }
  return config;
}

}  // namespace tarrow::meshwarden
