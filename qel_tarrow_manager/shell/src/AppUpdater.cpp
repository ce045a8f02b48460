/*
 * Stub updater for platforms without an update framework: a check only logs.
 */
#include "tarrow/manager/shell/AppUpdater.h"

#include <QtDebug>

namespace tarrow::manager::shell {

void AppUpdater::checkForUpdates() { qInfo() << "no update framework on this platform; nothing checked"; }

}  // namespace tarrow::manager::shell
