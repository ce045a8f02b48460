// The order in which the After Effects and Blender installers list versions: the way a
// file browser sorts names, with runs of digits compared as numbers (9 before 10,
// 4.2 before 4.10) and letters compared without regard to ASCII case. Pure; thread-safe.
#pragma once

#include <string_view>

namespace tarrow::manager {

// Negative, zero or positive like strcmp; names equal but for case or leading zeros
// fall back to plain byte order so that the order is total.
int localizedStandardCompare(std::string_view a, std::string_view b);

inline bool localizedStandardLess(std::string_view a, std::string_view b) {
  return localizedStandardCompare(a, b) < 0;
}

}  // namespace tarrow::manager
