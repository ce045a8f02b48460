// The update wrapper the footer asks. Linux has no application-update framework the
// manager could drive, so a check can never start: canCheckForUpdates stays false and
// the footer's command is drawn disabled. Main thread only.
#pragma once

#include <QObject>

namespace tarrow::manager::shell {

class AppUpdater : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
 public:
  using QObject::QObject;
  bool canCheckForUpdates() const { return false; }
  // Says in the log that there is nothing to check with.
  void checkForUpdates();

 signals:
  void canCheckForUpdatesChanged();
};

}  // namespace tarrow::manager::shell
