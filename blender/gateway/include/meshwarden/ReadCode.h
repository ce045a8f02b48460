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

// UTF-8 with each maximal invalid sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view bytes);
// True when the well-formed UTF-8 `text` holds only white space and line
// breaks (Unicode space separators, tab, LF, VT, FF, CR, NEL, LS, PS).
bool isBlank(std::string_view text);

}  // namespace tarrow::meshwarden
