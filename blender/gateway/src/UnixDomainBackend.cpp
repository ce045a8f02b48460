// The socket listener and the backend's lifecycle. The exchanges on the
// connection live in UnixDomainBackendExchanges.cpp.
#include "tarrow/meshwarden/UnixDomainBackend.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tarrow/meshwarden/HostProfile.h"

namespace tarrow::meshwarden {

namespace fs = std::filesystem;
using Kind = UnixDomainBackend::TransportError::Kind;
using SteadyClock = std::chrono::steady_clock;

namespace {

// A failure of the folder step, described the way the retry line shows it.
struct FolderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// With prefix "b" and port 18769 this gives "<home>/Library/Application
// Support/qel-tarrow/sockets/b-18769.sock".
std::string socketPath(const fs::path& home, std::string_view prefix, int port) {
  fs::path folder = home / "Library" / "Application Support" / "qel-tarrow" / "sockets";
  return (folder / (std::string(prefix) + "-" + std::to_string(port) + ".sock")).string();
}

}  // namespace

// what() is the kind's name, and supervise copies it into the listen-failed log line.
UnixDomainBackend::TransportError::TransportError(Kind kind) : std::runtime_error(name(kind)), kind_(kind) {}

const char* UnixDomainBackend::TransportError::name(Kind kind) {
  switch (kind) {
    case Kind::unavailable: return "unavailable";
    case Kind::timeout: return "timeout";
    case Kind::invalidResponse: return "invalidResponse";
    case Kind::pathOccupied: return "pathOccupied";
  }
  // Any value the switch does not name is reported as "unavailable".
  return "unavailable";
}

UnixDomainBackend::UnixDomainBackend(std::string service, std::string_view socketPrefix,
                                     int gatewayPort, Messages messages, GatewayLog& log,
                                     const fs::path& home, Timing timing)
    : service_(std::move(service)),
      gatewayPort_(gatewayPort),
      path_(socketPath(home, socketPrefix, gatewayPort)),
      messages_(std::move(messages)),
      log_(log),
      timing_(timing) {
  // shutdown writes to this eventfd to wake supervise's poll and waitForStop.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  // The exchange thread runs from construction, before start(), so execute and probe can queue
  // work even while nothing listens.
  exchangeThread_ = std::thread([this] { runExchanges(); });
}

// Order matters: shutdown marks stopped_ and wakes the listener, so the join returns. Closing the
// queue then lets the exchange thread run what is left and end. The eventfd is closed only after
// its one user, the listener, has been joined.
UnixDomainBackend::~UnixDomainBackend() {
  shutdown();
  if (listener_.joinable()) listener_.join();
  finishExchanges();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Tasks already queued still run, because runExchanges returns only once the queue is closed and
// empty. The join is skipped on the exchange thread itself, where it would throw.
void UnixDomainBackend::finishExchanges() {
  {
    std::lock_guard guard(queueLock_);
    queueClosed_ = true;
  }
  queueChanged_.notify_all();
  if (exchangeThread_.joinable() && exchangeThread_.get_id() != std::this_thread::get_id())
    exchangeThread_.join();
}

// A socket file is identified by its device and inode, read with lstat so a symlink is never
// followed. A missing file or one that is not a socket gives nullopt. Comparing identities tells
// the file bound here from one another process put at the same path.
std::optional<UnixDomainBackend::Identity> UnixDomainBackend::identity(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
}

bool UnixDomainBackend::listenerAvailable() const {
  std::lock_guard guard(lock_);
  return listenerIdentity_.has_value() && !stopped_;
}

// All fields are read under one hold of lock_, so they agree with each other.
UnixDomainBackend::State UnixDomainBackend::state() const {
  std::lock_guard guard(lock_);
  State s;
  s.listening = listenerIdentity_.has_value() && !stopped_;
  s.started = started_;
  s.stopped = stopped_;
  s.connected = connection_ != nullptr;
  s.helloPending = pendingHello_ != nullptr;
  s.connectionInstance = connectionInstance_;
  s.supersededInstances = supersededInstances_;
  s.generation = generation_;
  return s;
}

// started_ is set even after shutdown, so a later start never launches supervise and every
// repeated call returns early.
void UnixDomainBackend::start() {
  std::lock_guard guard(lock_);
  if (started_) return;
  started_ = true;
  if (stopped_) return;
  listener_ = std::thread([this] { supervise(); });
}

// Only the first call acts. State is taken under lock_ and the wakes happen outside it. The
// listener identity is cleared here, so supervise's own cleanup finds nothing and leaves the path
// to this call.
void UnixDomainBackend::shutdown() {
  ChannelConnectionRef connection, hello;
  std::optional<Identity> listened;
  {
    std::lock_guard guard(lock_);
    if (stopped_) return;
    stopped_ = true;
    listened = std::exchange(listenerIdentity_, std::nullopt);
    connection = std::exchange(connection_, nullptr);
    connectionInstance_.reset();
    // Copied rather than taken: supervise resets pendingHello_ itself when handshake returns.
    hello = pendingHello_;
  }
  if (connection) connection->wake();
  // A hello being read must not keep the listener, and so the process, waiting.
  if (hello) hello->wake();
  // A socket file that another process has put at the path is not ours to remove.
  if (listened && identity(path_) == listened) ::unlink(path_.c_str());
  // The eventfd counter is never read, so once written it stays readable and every later
  // waitForStop or poll on it returns at once.
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

// The time left is recomputed on each pass, so EINTR retries never stretch the wait. Rounding up
// avoids a 0 ms poll while time remains. On timeout or another poll error the result still
// reflects stopped_.
bool UnixDomainBackend::waitForStop(std::chrono::milliseconds duration) {
  pollfd fd{wakeFd_, POLLIN, 0};
  auto deadline = SteadyClock::now() + duration;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) break;
    int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0) break;
    if (errno != EINTR) break;
  }
  std::lock_guard guard(lock_);
  return stopped_;
}

// Throws FolderError when the folder cannot be made or set to owner-only access, and
// TransportError for the socket steps. An overlong path is reported as invalidResponse. The
// backlog of 8 bounds connections queued while a handshake runs.
int UnixDomainBackend::bindListener() {
  fs::path folder = fs::path(path_).parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw FolderError(error.message());
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) throw FolderError(error.message());

  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0) {
    // Only a leftover socket is ours to clear; anything else blocks the path.
    if (!S_ISSOCK(info.st_mode)) throw TransportError(Kind::pathOccupied);
    // ENOENT is tolerated because the file can vanish between lstat and unlink.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) throw TransportError(Kind::pathOccupied);
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw TransportError(Kind::unavailable);
  if (path_.size() > maxSocketPathBytes) {
    ::close(fd);
    throw TransportError(Kind::invalidResponse);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // address is zero-initialised, so every byte of sun_path after the copied path stays zero.
  std::memcpy(address.sun_path, path_.data(), path_.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw TransportError(Kind::unavailable);
  }
  ::chmod(path_.c_str(), 0600);
  std::optional<Identity> bound;
  // The identity is read after bind, so it names the file this bind created. A failure here
  // removes that file again.
  if (::listen(fd, 8) != 0 || !(bound = identity(path_))) {
    ::close(fd);
    ::unlink(path_.c_str());
    throw TransportError(Kind::unavailable);
  }
  // The identity is published only after full success, and listenerAvailable and shutdown read it
  // under lock_.
  std::lock_guard guard(lock_);
  listenerIdentity_ = bound;
  return fd;
}

// This loop has two states. While unbound, it retries every bindRetry and logs a failure only when
// its text differs from the last one logged. While bound, it checks every identityCheck that the
// path still holds our file, and polls for a connection for up to acceptWait. The hello is read on
// this thread, so no other connection is accepted while a handshake waits.
void UnixDomainBackend::supervise() {
  {
    std::lock_guard guard(lock_);
    if (stopped_) return;
  }
  int listening = -1;
  auto nextIdentityCheck = SteadyClock::time_point{};
  std::optional<std::string> lastFailure;
  auto isStopped = [this] {
    std::lock_guard guard(lock_);
    return stopped_;
  };

  for (;;) {
    if (listening < 0) {
      std::string failure;
      try {
        listening = bindListener();
      } catch (const TransportError& e) {
        failure = e.what();
      } catch (const FolderError& e) {
        failure = e.what();
      }
      if (listening >= 0) {
        nextIdentityCheck = SteadyClock::now() + timing_.identityCheck;
        log_.write(std::string(texts::logListening) + path_);
        // A shutdown that ran during bindListener found no identity yet, so the file just bound is
        // removed here.
        if (isStopped()) {
          // A shutdown that ran during the bind found no identity to clean up after.
          std::optional<Identity> mine;
          {
            std::lock_guard guard(lock_);
            mine = std::exchange(listenerIdentity_, std::nullopt);
          }
          if (mine && identity(path_) == mine) ::unlink(path_.c_str());
          ::close(listening);
          return;
        }
        lastFailure.reset();
        continue;
      }
      std::string line = std::string(texts::logListenFailed) + failure;
      // lastFailure starts empty and never equals a string, so the first failure after any success
      // is always logged. Repeats of the same text are not.
      if (line != lastFailure) log_.write(line);
      // true means shutdown was requested during the retry wait.
      if (waitForStop(timing_.bindRetry)) return;
      lastFailure = line;
      continue;
    }

    if (SteadyClock::now() >= nextIdentityCheck) {
      nextIdentityCheck = SteadyClock::now() + timing_.identityCheck;
      std::optional<Identity> ours;
      {
        std::lock_guard guard(lock_);
        ours = listenerIdentity_;
      }
      // A removed file also yields nullopt, which differs from ours, so deleting the socket file
      // also leads to a rebind.
      if (ours && identity(path_) != ours) {
        log_.write(std::string(texts::logSocketGone));
        {
          std::lock_guard guard(lock_);
          listenerIdentity_.reset();
        }
        // Whatever is at the path now is not ours: leave it for the next bind to judge.
        ::close(listening);
        listening = -1;
        if (isStopped()) return;
        lastFailure.reset();
        continue;
      }
    }

    pollfd fds[2] = {{listening, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(timing_.acceptWait.count()));
    // Only readiness on the listener leads to accept. A wake from the eventfd falls through to the
    // stop check below.
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      int accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) {
        auto connection = std::make_shared<ChannelConnection>(accepted);
        bool stopping;
        {
          std::lock_guard guard(lock_);
          stopping = stopped_;
          // The connection is exposed to shutdown only when not stopping. Otherwise the local
          // reference is its only owner, and it is closed when that reference goes.
          if (!stopping) pendingHello_ = connection;
        }
        if (!stopping) {
          handshake(connection);
          std::lock_guard guard(lock_);
          pendingHello_.reset();
        }
      }
    }
    if (isStopped()) {
      ::close(listening);
      return;
    }
    // After a listening pass, a later bind failure is logged even if its text matches an earlier
    // one.
    lastFailure.reset();
  }
}

}  // namespace tarrow::meshwarden
