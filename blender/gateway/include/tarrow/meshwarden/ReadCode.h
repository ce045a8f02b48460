// Turning the body of a script request into the script to run. Pure
// functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarrow::meshwarden {

struct ReadCode {
  enum class Kind {
    empty,        // nothing but white space to run
    missingCode,  // a JSON body without a usable "code" string
    code,         // `code` holds the script, untrimmed
  };
  Kind kind = Kind::empty;
  std::string code;
};

// `contentTypes` are the values of every Content-Type field, in order.
ReadCode readCode(const std::vector<std::string_view>& contentTypes, const std::string& body);

}  // namespace tarrow::meshwarden
