// One manager per user: the first instance holds an exclusive lock on a file in the
// user's runtime folder and listens on a local socket beside it; a later instance
// finds the lock taken, asks the first over the socket to show its panel, and ends.
// The socket (reachable by the user only) speaks one request line per connection:
// "show-panel" (answered "ok") and "describe" (answered with the describer's text on
// one line, when one is set).
// The kernel drops the lock when its holder ends, so a crashed manager leaves nothing
// that blocks the next one. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace tarrow::manager::shell {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { first, handedOver, failed };

  // `folder` is the user's runtime folder (0700).
  explicit SingleInstance(QString folder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Becomes the one instance, or hands over to the one that runs. `error` says why
  // on failure.
  Outcome claim(QString* error = nullptr);
  // What answers "describe": text without line breaks.
  void setDescriber(std::function<QByteArray()> describer) { describer_ = std::move(describer); }
  QString lockPath() const;
  QString socketPath() const;

 signals:
  // Another launch asked this instance to show its panel.
  void showRequested();

 private:
  Outcome handOver(QString* error);

  QString folder_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
  std::function<QByteArray()> describer_;
};

}  // namespace tarrow::manager::shell
