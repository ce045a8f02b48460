// One validated task request: what a task carries to the backend and, as the
// request line, to the terminal runner. A plain value.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::terminal {

struct RunnerRequest {
  std::string command;
  std::string cwd;
  std::int64_t timeout_ms = 0;
  std::int64_t max_output_bytes = 262144;
  bool stream = true;
  std::optional<std::vector<std::string>> brew_install;

  // A refused body; what() is the text quoted after "invalid request: ".
  class InvalidRequest : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
    const char* description() const noexcept { return what(); }
  };

  static constexpr std::size_t maxCommandBytes = 32768;
  static constexpr std::int64_t defaultMaxOutputBytes = 262144;
  static constexpr std::int64_t maxOutputBytesLimit = 1048576;
  static constexpr std::int64_t maxTimeoutMS = 2147483647;

  // Both throw InvalidRequest or JsonSyntaxError.
  static RunnerRequest parse(std::string_view body, const std::string& workspace);
  static RunnerRequest parseBrewInstall(std::string_view body, const std::string& workspace);

  // Reads one optional integer member of `object`: missing gives `fallback`;
  // otherwise an integral JSON number in [allowZero ? 0 : 1, upperBound], or
  // InvalidRequest "<name> must be an integer in <low>...<high>".
  static std::int64_t integer(const nlohmann::json& object, std::int64_t fallback, std::int64_t upperBound,
                              const std::string& name, bool allowZero = true);

  // The request line: compact JSON, one line feed.
  std::string line() const;
};

}  // namespace tarrow::terminal
