// riskwarden's main sequence: validate one request, assess its command with the
// rule library and the literal inspector, and produce the one output line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarrow::riskwarden {

inline constexpr std::size_t kMaxInputBytes = 65536;

struct Outcome {
  std::string line;  // compact JSON with sorted keys, ending in "\n"
  int exit_status = 0;
};

struct Options {
  std::string engine;                    // "tolvane/" + the library's build identifier
  std::string git_program = "/usr/bin/git";
};

Options default_options();

// `input` is what was read from standard input: at most kMaxInputBytes + 1
// bytes, so that an over-long request shows. `read_error` is the message of a
// failed read, empty when the read succeeded.
Outcome run(const std::vector<std::string>& arguments, std::string_view input, const std::string& read_error,
            const Options& options);

}  // namespace tarrow::riskwarden
