// Helpers of the installer tests: the Qt application and the development services root
// (temporary folders, files and waits: ManagerTestSupport.h).
#pragma once

#include "tarrow/manager/testing/ManagerTestSupport.h"

#include <filesystem>
#include <string>

namespace tarrow::manager::testing {

namespace fs = std::filesystem;

// A QCoreApplication, created once for the whole run.
void ensureApplication();

// The development services root of the source tree.
fs::path sourceServicesRoot();

}  // namespace tarrow::manager::testing
