// SIGTERM and SIGINT as a Qt signal on the main thread: the handler only writes the
// signal's number to a pipe; the event loop reads it and announces quitRequested().
// One per process; main thread only.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace tarrow::manager::shell {

class QuitSignals : public QObject {
  Q_OBJECT
 public:
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;

 signals:
  void quitRequested(int signalNumber);

 private:
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tarrow::manager::shell
