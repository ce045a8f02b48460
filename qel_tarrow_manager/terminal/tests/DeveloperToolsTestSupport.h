// Helpers of the developer-tools tests: the Qt application, waiting on the event loop,
// small executable scripts standing in for the platform's tools.
#pragma once

#include "TerminalTestSupport.h"

#include <QCoreApplication>
#include <functional>

namespace tarrow::manager::terminal_testing {

inline void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "tarrow-devtools-tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives for the whole test run
}

using ::tarrow::manager::testing::runUntil;

// An executable shell script.
inline fs::path writeScript(const fs::path& file, const std::string& body) {
  writeFile(file, "#!/bin/sh\n" + body + "\n", fs::perms::owner_all);
  return file;
}

// Quotes a path for a shell script.
inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace tarrow::manager::terminal_testing
