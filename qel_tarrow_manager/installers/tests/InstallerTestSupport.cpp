/*
 * Gives installer tests the services root under the source tree's resources/tarrows.
 */
#include "InstallerTestSupport.h"

namespace tarrow::manager::testing {

fs::path sourceServicesRoot() { return fs::path(TARROW_SOURCE_DIR_FOR_TESTS) / "resources" / "tarrows"; }

}  // namespace tarrow::manager::testing
