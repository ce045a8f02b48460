// The gateway's command line: "--listen-port <port>" pairs, nothing else.
// Value type; thread-safe.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "tarrow/meshwarden/HostProfile.h"

namespace tarrow::meshwarden {

struct Configuration {
  std::string listenHost = "127.0.0.1";
  int listenPort = 0;

  // The refused command line; what() is the whole message for standard error.
  class InvalidArgument : public std::runtime_error {
   public:
    explicit InvalidArgument(const std::string& argument);
  };

  // `arguments` is the whole vector, the program name first.
  static Configuration parse(const HostProfile& profile, const std::vector<std::string>& arguments);
};

}  // namespace tarrow::meshwarden
