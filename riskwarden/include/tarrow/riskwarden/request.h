// The request read from standard input, checked member by member.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::riskwarden {

struct Input {
  std::string command;
  std::string cwd;
  std::vector<std::string> allowed_rules;
};

// A request that cannot be answered; the message goes out as "error".
class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the JSON object {"command", "cwd", "allowed_rules"?} or the array
// holding the same values in that order. Unknown, repeated or missing members
// and wrong types are refused.
Input parse_input(std::string_view text);

}  // namespace tarrow::riskwarden
