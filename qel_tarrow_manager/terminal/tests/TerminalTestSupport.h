// Small helpers of the terminal settings tests.
#pragma once

#include "tarrow/manager/TerminalServiceConfiguration.h"
#include "tarrow/manager/testing/ManagerTestSupport.h"

#include <functional>
#include <string>

namespace tarrow::manager::terminal_testing {

namespace fs = std::filesystem;

using ::tarrow::manager::testing::readFile;
using ::tarrow::manager::testing::TempDir;
using ::tarrow::manager::testing::writeFile;

// The message of the configuration error `action` throws; empty when it throws none.
inline std::string refusal(const std::function<void()>& action) {
  try {
    action();
  } catch (const TerminalServiceConfiguration::ConfigurationError& error) {
    return error.what();
  }
  return "";
}

}  // namespace tarrow::manager::terminal_testing
