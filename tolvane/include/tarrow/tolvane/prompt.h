// A safer command suggested by a matched rule.
#pragma once

#include <optional>
#include <string>

namespace tarrow::tolvane {

struct AlternativeInfo {
  std::string alternative;
  std::optional<std::string> alternative_info;
};

}  // namespace tarrow::tolvane
