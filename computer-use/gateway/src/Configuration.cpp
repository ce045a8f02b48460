/*
 * Reads the command line, skipping the program name at index 0. Only `--listen-port` with a value
 * and `--diagnose` are accepted; anything else throws InvalidArgument naming the argument, and a
 * repeated port option keeps the last value.
 */
#include "tarrow/deskwarden/Configuration.h"

#include "tarrow/deskwarden/Texts.h"
#include "tarrow/text/SignedInteger.h"

namespace tarrow::deskwarden {

Configuration Configuration::parse(const std::vector<std::string>& arguments) {
  Configuration configuration;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--listen-port") {
      // A trailing `--listen-port` without a value is refused.
      if (i + 1 >= arguments.size()) throw InvalidArgument(texts::invalidListenPort);
      auto port = text::parseSignedInteger(arguments[++i]);
      // Example: "80" and "70000" are refused; "8080" is kept.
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
