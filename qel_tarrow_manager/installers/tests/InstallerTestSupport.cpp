#include "InstallerTestSupport.h"

#include <QCoreApplication>

namespace tarrow::manager::testing {

void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "tarrow_manager_installers_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives for the whole test run
}

fs::path sourceServicesRoot() { return fs::path(TARROW_SOURCE_DIR_FOR_TESTS) / "resources" / "tarrows"; }

}  // namespace tarrow::manager::testing
