/*
 * Sets up widget tests by calling the shared ensureApplicationOf helper with QApplication, the
 * application type Qt widgets need.
 */
#include "tarrow/manager/testing/WidgetTestSupport.h"
#include "tarrow/manager/testing/ManagerTestSupport.h"

#include <QApplication>

namespace tarrow::manager::testing {

// Tests that build widgets call this before creating any widget.
void ensureWidgetApplication() { ensureApplicationOf<QApplication>(); }

}  // namespace tarrow::manager::testing
