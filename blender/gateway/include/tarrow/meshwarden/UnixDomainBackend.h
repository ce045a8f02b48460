// The plug-in channel: the Unix domain socket in
// ~/Library/Application Support/qel-tarrow/sockets/<prefix>-<port>.sock on
// which the host application's add-on connects, and the one add-on
// connection with its line protocol (hello, ping, execute).
//
// One listener thread (owned and joined by the backend) binds the socket with
// retry, notices when the socket file on disk is no longer its own, accepts
// connections and runs their hellos. Pings and executes hold `executeLock_`
// for their whole exchange; `lock_` guards the shared state and is always
// taken after `executeLock_`, never the other way round.
//
// Thread-safe: every public operation may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "tarrow/meshwarden/ChannelConnection.h"
#include "tarrow/meshwarden/GatewayLog.h"

namespace tarrow::meshwarden {

// Every wait of the backend, so that tests need no long sleeps.
struct BackendTiming {
  std::chrono::milliseconds hello{2000};
  std::chrono::milliseconds ping{1000};
  std::chrono::milliseconds execute{120000};
  std::chrono::milliseconds identityCheck{2000};
  std::chrono::milliseconds acceptWait{500};
  std::chrono::milliseconds bindRetry{1000};
};

class UnixDomainBackend {
 public:
  struct Messages {
    std::string notConnected;  // reply text of 503
    std::string timeout;       // reply text of 504
  };

  class TransportError : public std::runtime_error {
   public:
    enum class Kind { unavailable, timeout, invalidResponse, pathOccupied };
    explicit TransportError(Kind kind);
    Kind kind() const { return kind_; }
    static const char* name(Kind kind);

   private:
    Kind kind_;
  };

  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
  };

  using Timing = BackendTiming;

  struct ExchangeResult {
    int status = 503;
    std::string text;
  };

  // What the state looks like at one moment (health replies and tests).
  struct State {
    bool listening = false;  // a socket file of ours is listened on
    bool started = false;
    bool stopped = false;
    bool connected = false;
    bool helloPending = false;  // the listener is reading a new connection's hello
    std::optional<std::string> connectionInstance;
    std::vector<std::string> supersededInstances;
    long generation = 0;
  };

  static constexpr std::size_t maxLineBytes = 4194304;
  static constexpr std::size_t maxSupersededInstances = 64;
  static constexpr std::size_t maxSocketPathBytes = 102;

  // Fixes the socket path; touches nothing on disk.
  UnixDomainBackend(std::string service, std::string_view socketPrefix, int gatewayPort,
                    Messages messages, GatewayLog& log,
                    const std::filesystem::path& home = posix::homeFolder(), Timing timing = {});
  ~UnixDomainBackend();  // shuts down, joins the listener and the exchange thread
  UnixDomainBackend(const UnixDomainBackend&) = delete;
  UnixDomainBackend& operator=(const UnixDomainBackend&) = delete;

  const std::string& path() const { return path_; }

  // Starts the listener once; nothing after shutdown().
  void start();
  // Stops once: drops the connection and removes the socket file while it is
  // still the one this backend created.
  void shutdown();

  // True when the connected add-on answers a ping in time.
  bool probe();
  // The probe's answer when it needs no exchange: false while no add-on is
  // connected and no exchange is running; none when a ping has to be sent
  // or has to wait for a running exchange.
  std::optional<bool> probeWithoutWaiting();
  // probe() on the backend's exchange thread; `done` runs there.
  void probe(std::function<void(bool)> done);
  // One execute exchange; waits for any running exchange first.
  ExchangeResult executeBlocking(const std::string& code);
  // The same on the backend's exchange thread, so that the caller's thread
  // is not held for the script's run; `done` runs there with the result.
  void execute(std::string code, std::function<void(ExchangeResult)> done);
  // Runs what execute() has queued and ends the exchange thread; later
  // execute() calls answer 503 at once. Called after shutdown().
  void finishExchanges();

  // True while a socket file of ours is listened on and the backend runs.
  bool listenerAvailable() const;
  State state() const;

  // Line framing of the channel.
  static void sendJSONLine(int fd, const nlohmann::json& message);
  static nlohmann::json readJSONLine(int fd, std::chrono::milliseconds timeout);
  // The reply text of an execute reply.
  static std::string format(const nlohmann::json& reply);
  // The file at `path` when it is a socket (a symbolic link is not followed).
  static std::optional<Identity> identity(const std::string& path);

 private:
  void supervise();
  int bindListener();
  void handshake(ChannelConnectionRef connection);
  void invalidate(const ChannelConnectionRef& connection, long generation);
  bool waitForStop(std::chrono::milliseconds duration);
  void runExchanges();
  bool enqueue(std::function<void()> task);

  const std::string service_;
  const int gatewayPort_;
  const std::string path_;
  const Messages messages_;
  GatewayLog& log_;
  const Timing timing_;

  mutable std::mutex lock_;
  std::mutex executeLock_;
  std::optional<Identity> listenerIdentity_;
  ChannelConnectionRef connection_;
  ChannelConnectionRef pendingHello_;  // the connection whose hello the listener is reading
  std::optional<std::string> connectionInstance_;
  std::vector<std::string> supersededInstances_;
  long generation_ = 0;
  bool started_ = false;
  bool stopped_ = false;

  int wakeFd_ = -1;  // readable once stopped: ends the listener's waits
  std::thread listener_;

  // The exchange thread of execute(): one at a time is all the channel can
  // carry anyway.
  std::mutex queueLock_;
  std::condition_variable queueChanged_;
  std::deque<std::function<void()>> queue_;
  bool queueClosed_ = false;
  std::thread exchangeThread_;
};

}  // namespace tarrow::meshwarden
