#include "tarrow/manager/testing/WidgetTestSupport.h"

#include <QApplication>

namespace tarrow::manager::testing {

void ensureWidgetApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "tarrow_manager_widget_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

}  // namespace tarrow::manager::testing
