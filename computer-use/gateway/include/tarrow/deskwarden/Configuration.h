// Deskwarden's command line: `--listen-port <port>` (1024...65535, default
// 18773) and `--diagnose`. The whole argument vector is checked before
// anything else happens. Value type; thread-safe.
#pragma once

#include <optional>
#include <stdexcept>
#include <string_view>
#include <string>
#include <vector>

namespace tarrow::deskwarden {

struct Configuration {
  int listenPort = 18773;
  bool diagnose = false;

  // The refused command line; the message is the complete user-facing text.
  class InvalidArgument : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // `arguments` is the full vector, the program path first. Throws InvalidArgument.
  static Configuration parse(const std::vector<std::string>& arguments);
};

}  // namespace tarrow::deskwarden
