/*
 * Keeps one manager per user. claim takes an exclusive flock on a lock file in the runtime folder,
 * and the holder then listens on a local socket beside it. A later instance that cannot take the
 * lock calls handOver, which asks the holder over the socket to show its panel and returns
 * handedOver once the holder answers. The holder answers a show request with showRequested and
 * "ok", answers a describe request with the describer's text, and serves one line per connection.
 * The lock descriptor stays open until destruction, and that is what keeps the lock held.
 */
#include "tarrow/manager/shell/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarrow::manager::shell {

namespace {
// Every message is one newline-terminated line, because both sides read with readLine and compare
// the whole line.
constexpr const char* kShowRequest = "show-panel\n";
constexpr const char* kShowAnswer = "ok\n";
constexpr const char* kDescribeRequest = "describe\n";
// One time budget in milliseconds shared by all hand-over attempts together, not a per-attempt
// limit.
constexpr int kHandOverMs = 5000;
}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();
  // Closing the descriptor releases the flock, which lets the next launch claim.
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::lockPath() const { return QDir(folder_).filePath(QStringLiteral("qel_tarrow_manager.lock")); }
QString SingleInstance::socketPath() const { return QDir(folder_).filePath(QStringLiteral("qel_tarrow_manager.socket")); }

SingleInstance::Outcome SingleInstance::claim(QString* error) {
  // The folder must be an absolute path that exists or can be created; an empty path fails here
  // before any file is touched.
  if (folder_.isEmpty() || !QDir::isAbsolutePath(folder_) || !QDir().mkpath(folder_)) {
    if (error) *error = QStringLiteral("no usable runtime folder: ") + folder_;
    return Outcome::failed;
  }
  // Only the user may reach the lock and the socket.
  QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QByteArray lock = QFile::encodeName(lockPath());
  // O_CLOEXEC keeps programs started through exec from inheriting the descriptor, since an
  // inherited copy would keep the lock held after this process exits.
  lockFd_ = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) {
    if (error) *error = QStringLiteral("cannot open ") + lockPath() + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return Outcome::failed;
  }
  // LOCK_NB makes a held lock fail at once instead of blocking; EWOULDBLOCK then means another
  // instance owns it, and any other errno is a plain failure.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd_);
    lockFd_ = -1;
    if (errno != EWOULDBLOCK) {
      if (error) *error = QStringLiteral("cannot lock ") + lockPath();
      return Outcome::failed;
    }
    return handOver(error);
  }
  // Holding the lock, any socket file left behind belongs to an instance that ended.
  QLocalServer::removeServer(socketPath());
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath())) {
    if (error) *error = QStringLiteral("cannot listen on ") + socketPath() + QStringLiteral(": ") + server_->errorString();
    return Outcome::failed;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        // A partial line waits for a later readyRead; any complete line, known or not, ends with
        // the peer disconnected.
        if (!peer->canReadLine()) return;
        QByteArray line = peer->readLine();
        if (line == kShowRequest) {
          emit showRequested();
          peer->write(kShowAnswer);
          peer->flush();
        } else if (line == kDescribeRequest && describer_) {
          peer->write(describer_() + '\n');
          peer->flush();
        }
        peer->disconnectFromServer();
      });
    }
  });
  return Outcome::first;
}

SingleInstance::Outcome SingleInstance::handOver(QString* error) {
  // The first instance may hold the lock a moment before it listens.
  QDeadlineTimer deadline(kHandOverMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    // Each wait is clamped to at least 1 ms, so a deadline that has just run out still passes a
    // positive timeout.
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      socket.write(kShowRequest);
      socket.flush();
      while (!socket.canReadLine() && socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      }
      // Only the exact answer counts; a missing or different line means another attempt after 50
      // ms, until the deadline expires.
      if (socket.canReadLine() && socket.readLine() == kShowAnswer) return Outcome::handedOver;
    }
    QThread::msleep(50);
  }
  if (error) *error = QStringLiteral("another manager holds ") + lockPath() + QStringLiteral(" but does not answer");
  return Outcome::failed;
}

}  // namespace tarrow::manager::shell
