// Internals shared by Server, Connection and Exchange.
//
// Threading model: each I/O thread runs its own io_context; a connection is
// bound to one of them for its whole life, so a Connection's members are only
// touched on that thread and need no lock. Exchange handles reach a
// connection by posting to its io_context. Handlers run on the worker pool
// (or inline on the I/O thread for inline routes).
#pragma once

#include "Router.h"
#include "tarrow/http/Server.h"

#include <asio.hpp>
#include <llhttp.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarrow::http {

// Lets handles that outlive the server find out, under a lock that the
// server's destructor takes, that its io_contexts are gone.
struct Lifeline {
  std::shared_mutex mutex;
  bool alive = true;
};

struct ExchangeState {
  ExchangeState(Request req, std::weak_ptr<Connection> conn, std::uint64_t exchangeId,
                std::shared_ptr<Lifeline> serverLife)
      : request(std::move(req)), connection(std::move(conn)), id(exchangeId), lifeline(std::move(serverLife)) {}
  ~ExchangeState();

  Request request;
  std::weak_ptr<Connection> connection;
  const std::uint64_t id;
  const std::shared_ptr<Lifeline> lifeline;

  std::mutex mutex;
  bool responded = false;
  bool gone = false;
  std::vector<std::function<void()>> disconnectCallbacks;

  // Marks the client gone; returns the callbacks to run (none when the
  // response was already sent).
  std::vector<std::function<void()>> markGone();
};

using BodyCallback = std::function<void(BodyResult)>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl& server, asio::ip::tcp::socket socket);
  ~Connection();

  void start();
  // All of the following run on the connection's own I/O thread.
  void sendResponse(std::uint64_t exchangeId, Response response);
  void startBody(std::uint64_t exchangeId, std::size_t limit, BodyCallback done, bool onWorker);
  // The server stops: drops the connection at once unless it holds a whole
  // request (or is draining after an answer).
  void beginStop();
  void forceClose();
  // Whether the server may close this connection to make room: it holds no
  // whole request (idle, an unfinished head, an upload still arriving, or
  // draining after its answer). Safe from any thread.
  bool evictable() const { return evictable_.load(std::memory_order_relaxed); }
  // When bytes last arrived (steady clock ticks). Safe from any thread.
  std::int64_t lastActivity() const { return lastActivity_.load(std::memory_order_relaxed); }
  // Claims the connection for eviction; false when another claim came first.
  bool claimEviction() { return !evicting_.exchange(true); }
  bool evictionClaimed() const { return evicting_.load(std::memory_order_relaxed); }

  asio::any_io_executor executor() { return socket_.get_executor(); }
  bool onOwnThread();

 private:
  enum class Event { None, HeadComplete, MessageComplete };

  void startRead();
  void onRead(const asio::error_code& ec, std::size_t n);
  void pump();
  void pumpOnce();
  void dispatch();
  void runRequest(std::shared_ptr<ExchangeState> state, const Route* route);
  void sendError(int status);
  void queueWrite(std::string head, std::string body, bool final);
  void writeNext();
  void onWriteDone(const asio::error_code& ec);
  void finishBody(BodyResult::Status status);
  void deliverBody(BodyCallback done, bool onWorker, BodyResult result);
  void peerGone();
  void lingerClose();
  void armLingerTimer();
  void close();
  void resetMessage();
  void updateEvictable();

  static int onMessageBegin(llhttp_t* p);
  static int onUrl(llhttp_t* p, const char* at, std::size_t len);
  // Adds a piece of a header field to the per-field and whole-list counts;
  // false (and the head marked too large) once either limit is passed.
  bool countHeadBytes(std::size_t len);
  static int onHeaderField(llhttp_t* p, const char* at, std::size_t len);
  static int onHeaderValue(llhttp_t* p, const char* at, std::size_t len);
  static int onHeadersComplete(llhttp_t* p);
  static int onBody(llhttp_t* p, const char* at, std::size_t len);
  static int onMessageComplete(llhttp_t* p);
  static const llhttp_settings_t& settings();

  Server::Impl& server_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer lingerTimer_;
  llhttp_t parser_{};
  std::array<char, 16384> readBuf_{};
  std::string in_;  // bytes read but not yet parsed

  // Message being parsed.
  Request request_;
  bool lastWasValue_ = false;
  std::size_t fieldSize_ = 0;
  std::size_t headerListSize_ = 0;
  bool headTooLarge_ = false;
  bool uriTooLong_ = false;
  Event event_ = Event::None;

  // Exchange in progress.
  bool inRequest_ = false;
  std::uint64_t exchangeId_ = 0;
  std::weak_ptr<ExchangeState> exchange_;
  bool keepAlive_ = false;
  bool upgrade_ = false;
  bool hasBody_ = false;
  bool headRequest_ = false;
  bool expectContinue_ = false;
  std::optional<std::uint64_t> declaredLength_;
  bool bodyConsumed_ = false;
  bool collecting_ = false;
  bool bodyDone_ = false;
  std::size_t bodyLimit_ = 0;
  bool bodyTooLarge_ = false;
  std::string body_;
  BodyResult bodyResult_;
  std::vector<std::pair<BodyCallback, bool>> bodyWaiters_;
  bool responseStarted_ = false;

  // Connection state.
  bool reading_ = false;
  bool pumping_ = false;
  bool repump_ = false;
  bool parserPaused_ = false;
  bool parseFailed_ = false;
  bool peerClosed_ = false;
  bool stopping_ = false;
  bool lingering_ = false;
  std::chrono::steady_clock::time_point lingerDeadline_{};
  bool closed_ = false;
  // Set while reading rests at the pending-buffer cap (see startRead).
  std::shared_ptr<Connection> pinned_;
  // Read by the acceptor's thread when descriptors run short.
  std::atomic<bool> evictable_{true};
  std::atomic<std::int64_t> lastActivity_{0};
  std::atomic<bool> evicting_{false};

  struct Outgoing {
    std::string head;
    std::string body;
    bool final = false;  // the response that ends the exchange
  };
  std::deque<Outgoing> writes_;
  bool writing_ = false;
  bool closeAfterWrite_ = false;
};

struct Server::Impl {
  explicit Impl(ServerConfig cfg) : config(std::move(cfg)) {}

  ServerConfig config;
  std::vector<Middleware> middleware;
  Router router;
  std::vector<std::function<void()>> runningHooks;
  std::vector<std::function<void()>> stoppingHooks;

  std::vector<std::unique_ptr<asio::io_context>> ioContexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> workGuards;
  std::vector<std::thread> ioThreads;
  std::unique_ptr<asio::thread_pool> workers;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
  std::unique_ptr<asio::signal_set> signals;
  std::unique_ptr<asio::steady_timer> acceptRetry;
  std::atomic<std::uint16_t> boundPort{0};
  std::size_t maxConnections = 0;  // fixed by start()
  std::size_t nextContext = 0;
  std::atomic<std::uint64_t> nextExchangeId{1};
  std::atomic<bool> stopping{false};
  std::shared_ptr<Lifeline> lifeline = std::make_shared<Lifeline>();

  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  bool stopRequested = false;
  bool hurry = false;       // a second signal: do not wait out the grace period
  bool stopSequenceDone = false;
  bool stopSequenceRunning = false;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;

  void startAccept();
  void acceptLater(std::chrono::milliseconds delay);
  // Closes the quietest connection that holds no whole request; false when
  // there is none.
  bool evictOne();
  void armSignals();
  void requestStop(bool hurryUp);
  void stopSequence();
  void unregister(Connection* connection);
  void postToWorkers(std::function<void()> fn);
  std::vector<std::shared_ptr<Connection>> liveConnections();
};

}  // namespace tarrow::http
