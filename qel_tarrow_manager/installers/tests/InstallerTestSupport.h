// Helpers of the installer tests: the development services root (the Qt application,
// temporary folders, files and waits: ManagerTestSupport.h).
#pragma once

#include "tarrow/manager/testing/ManagerTestSupport.h"

#include <filesystem>
#include <string>

namespace tarrow::manager::testing {

namespace fs = std::filesystem;

// The development services root of the source tree.
fs::path sourceServicesRoot();

}  // namespace tarrow::manager::testing
