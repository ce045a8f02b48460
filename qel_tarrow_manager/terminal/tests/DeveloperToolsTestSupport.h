// Helpers of the developer-tools tests: the Qt application, waiting on the event loop,
// small executable scripts standing in for the platform's tools.
#pragma once

#include "TerminalTestSupport.h"

#include <functional>

namespace tarrow::manager::terminal_testing {

using ::tarrow::manager::testing::ensureApplication;
using ::tarrow::manager::testing::runUntil;

// An executable shell script.
inline fs::path writeScript(const fs::path& file, const std::string& body) {
  writeFile(file, "#!/bin/sh\n" + body + "\n", fs::perms::owner_all);
  return file;
}

// Quotes a path for a shell script.
inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace tarrow::manager::terminal_testing
