// Framewarden's configuration and the reading of a script from a request
// body: the parts of its entry that need no HTTP. Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarrow/framewarden/AEInstanceDetector.h"

namespace tarrow::framewarden {

inline constexpr std::int64_t kDefaultPort = 18767;
inline constexpr double kDefaultTimeout = 120;
inline constexpr std::size_t kBodyLimit = 2097152;
inline constexpr std::size_t kScriptLimit = 262144;

struct Configuration {
  std::string host = "127.0.0.1";
  std::int64_t port = kDefaultPort;
  std::string runtime;  // the mailbox folder, absolute
  double timeout = kDefaultTimeout;
  std::optional<AEInstances> aeInstances;

  // Never fails: what it does not understand it leaves aside. `arguments[0]`
  // is the program path. The home folder comes from HOME in `environment`
  // (else the user database); relative paths are taken from the working folder.
  static Configuration parse(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment);
};

// "<home>/Library/Application Support/qel-tarrow/aftereffects/runtime".
std::string mailboxRoot(const std::map<std::string, std::string>& environment);

// The trimmed script in a request body, or nothing when the body holds none.
// `contentTypes` are the values of every Content-Type field in order.
std::optional<std::string> parseCode(std::string_view body, const std::vector<std::string_view>& contentTypes);

}  // namespace tarrow::framewarden
