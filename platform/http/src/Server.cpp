// Listening, accepting, thread ownership and the graceful stop.
#include "ServerImpl.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <future>

namespace tarrow::http {
namespace {

// Pause before accepting again after a failed accept (out of descriptors,
// say): long enough not to spin, short enough that a freed descriptor is
// soon used.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

std::uint64_t softDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return limit.rlim_cur;
}

// Connections leave an eighth of the descriptors (at least 64) to the rest of
// the gateway: its child processes' pipes, its files, its host channel.
std::size_t connectionsFor(std::uint64_t descriptors) {
  const std::uint64_t headroom = std::max<std::uint64_t>(64, descriptors / 8);
  const std::uint64_t cap = descriptors > 2 * headroom ? descriptors - headroom : descriptors / 2;
  return static_cast<std::size_t>(std::max<std::uint64_t>(cap, 1));
}

}  // namespace

std::uint64_t raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &raised);
  }
  return softDescriptorLimit();
}

// ---- Impl -------------------------------------------------------------------

void Server::Impl::postToWorkers(std::function<void()> fn) { asio::post(*workers, std::move(fn)); }

void Server::Impl::startAccept() {
  asio::io_context& target = *ioContexts[nextContext];
  nextContext = (nextContext + 1) % ioContexts.size();
  acceptor->async_accept(target, [this, &target](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors (or a transient network error): make room if a
      // slow client can give some up, and try again shortly rather than
      // spinning on a listener that stays readable.
      if (ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
          ec == asio::error::no_memory)
        evictOne();
      acceptLater(kAcceptRetry);
      return;
    }
    if (stopping) {
      asio::error_code ignored;
      socket.close(ignored);
      return;
    }
    std::size_t open;
    {
      std::lock_guard lock(mutex);
      open = connections.size();
    }
    if (open >= maxConnections && !evictOne()) {
      // Every connection holds a request in progress: refuse this one
      // rather than starve the rest of the process of descriptors.
      asio::error_code ignored;
      socket.close(ignored);
      startAccept();
      return;
    }
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    {
      std::lock_guard lock(mutex);
      connections.emplace(connection.get(), connection);
    }
    asio::post(target, [connection] { connection->start(); });
    startAccept();
  });
}

void Server::Impl::acceptLater(std::chrono::milliseconds delay) {
  acceptRetry->expires_after(delay);
  acceptRetry->async_wait([this](const asio::error_code& e) {
    if (!e && acceptor->is_open()) startAccept();
  });
}

bool Server::Impl::evictOne() {
  std::shared_ptr<Connection> victim;
  {
    std::lock_guard lock(mutex);
    std::int64_t quietest = 0;
    for (auto& [raw, weak] : connections) {
      auto c = weak.lock();
      // One already on its way out frees its descriptor soon; it makes no
      // room for another newcomer.
      if (!c || !c->evictable() || c->evictionClaimed()) continue;
      if (!victim || c->lastActivity() < quietest) {
        victim = c;
        quietest = c->lastActivity();
      }
    }
  }
  if (!victim || !victim->claimEviction()) return false;
  asio::post(victim->executor(), [victim] {
    if (victim->evictable()) victim->forceClose();
  });
  return true;
}

void Server::Impl::armSignals() {
  signals->async_wait([this](const asio::error_code& ec, int) {
    if (ec) return;
    bool again;
    {
      std::lock_guard lock(mutex);
      again = stopRequested;
    }
    requestStop(again);  // a second signal hurries the stop
    armSignals();
  });
}

void Server::Impl::requestStop(bool hurryUp) {
  {
    std::lock_guard lock(mutex);
    stopRequested = true;
    if (hurryUp) hurry = true;
  }
  cv.notify_all();
}

void Server::Impl::unregister(Connection* connection) {
  bool empty;
  {
    std::lock_guard lock(mutex);
    connections.erase(connection);
    empty = connections.empty();
  }
  if (empty) cv.notify_all();
}

std::vector<std::shared_ptr<Connection>> Server::Impl::liveConnections() {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mutex);
  for (auto& [raw, weak] : connections)
    if (auto c = weak.lock()) out.push_back(std::move(c));
  return out;
}

// Runs on the thread that waits for the server (wait(), run() or the
// destructor): stop accepting, drop the connections that hold no whole
// request, let handlers answer, give the answers their grace to be written,
// then close what is left and end the I/O threads.
void Server::Impl::stopSequence() {
  stopping = true;
  {
    std::promise<void> closed;
    auto done = closed.get_future();
    asio::post(*ioContexts[0], [this, &closed] {
      asio::error_code ignored;
      if (acceptor) acceptor->close(ignored);
      if (acceptRetry) acceptRetry->cancel();
      closed.set_value();
    });
    done.wait();
  }
  // Before the hooks, which may take a while: a stalled upload or an idle
  // client has nothing to wait for.
  for (auto& c : liveConnections()) asio::post(c->executor(), [c] { c->beginStop(); });
  for (auto& hook : stoppingHooks) {
    try {
      hook();
    } catch (...) {
      // A failing hook must not keep the server from stopping.
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + config.shutdownGrace;
  {
    std::unique_lock lock(mutex);
    cv.wait_until(lock, deadline, [this] { return connections.empty() || hurry; });
  }
  for (auto& c : liveConnections()) asio::post(c->executor(), [c] { c->forceClose(); });
  {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [this] { return connections.empty(); });
  }
  // The signal set stays: a second signal during the gateway's own clean-up
  // after run() must not end the process by the signal.
  workGuards.clear();
  for (auto& ctx : ioContexts) ctx->stop();
  for (auto& t : ioThreads)
    if (t.joinable()) t.join();
  ioThreads.clear();
}

// ---- Server -----------------------------------------------------------------

Server::Server(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() {
  bool needStop;
  {
    std::lock_guard lock(impl_->mutex);
    needStop = impl_->started && !impl_->stopSequenceDone && !impl_->stopSequenceRunning;
    impl_->stopRequested = true;
    impl_->hurry = true;
  }
  impl_->cv.notify_all();
  if (needStop) wait();
  // Handlers still running get to finish; their late answers find no
  // connection and are dropped.
  if (impl_->workers) impl_->workers->join();
  {
    std::unique_lock lock(impl_->lifeline->mutex);
    impl_->lifeline->alive = false;
  }
  impl_->signals.reset();
  impl_->acceptRetry.reset();
  impl_->acceptor.reset();
  impl_->workGuards.clear();
  impl_->ioContexts.clear();
}

void Server::use(Middleware middleware) { impl_->middleware.push_back(std::move(middleware)); }

void Server::route(Method method, std::string pattern, Handler handler) {
  impl_->router.add(method, pattern, std::move(handler), false);
}

void Server::routeInline(Method method, std::string pattern, Handler handler) {
  impl_->router.add(method, pattern, std::move(handler), true);
}

void Server::onRunning(std::function<void()> hook) { impl_->runningHooks.push_back(std::move(hook)); }

void Server::onStopping(std::function<void()> hook) { impl_->stoppingHooks.push_back(std::move(hook)); }

void Server::start() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    if (s.started) throw std::logic_error("Server::start called twice");
  }
  const std::size_t ioCount = std::max<std::size_t>(1, s.config.ioThreads);
  for (std::size_t i = 0; i < ioCount; ++i) {
    s.ioContexts.push_back(std::make_unique<asio::io_context>(1));
    s.workGuards.push_back(asio::make_work_guard(*s.ioContexts.back()));
    // Sets up the event loop's own descriptors now rather than on the first
    // connection, so the server's descriptor count is fixed once it runs.
    asio::steady_timer warmUp(*s.ioContexts.back());
  }

  // Caught before the port opens: a client may connect, and the manager
  // send SIGTERM, the moment listen() returns.
  if (s.config.handleSignals) {
    s.signals = std::make_unique<asio::signal_set>(*s.ioContexts[0], SIGINT, SIGTERM);
    s.armSignals();
  }
  s.maxConnections = s.config.maxConnections ? s.config.maxConnections : connectionsFor(softDescriptorLimit());

  asio::error_code ec;
  const auto address = asio::ip::make_address(s.config.host, ec);
  const std::string where = s.config.host + ":" + std::to_string(s.config.port);
  if (ec) throw BindError("Cannot listen on " + where + ": invalid address");
  const asio::ip::tcp::endpoint endpoint(address, s.config.port);
  auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(*s.ioContexts[0]);
  auto fail = [&](const char* step) {
    throw BindError("Cannot listen on " + where + ": " + step + ": " + ec.message());
  };
  acceptor->open(endpoint.protocol(), ec);
  if (ec) fail("socket");
  if (s.config.reuseAddress) {
    acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) fail("setsockopt");
  }
  acceptor->bind(endpoint, ec);
  if (ec) fail("bind");
  acceptor->listen(s.config.backlog, ec);
  if (ec) fail("listen");
  s.boundPort = acceptor->local_endpoint(ec).port();
  s.acceptor = std::move(acceptor);
  s.acceptRetry = std::make_unique<asio::steady_timer>(*s.ioContexts[0]);

  s.workers = std::make_unique<asio::thread_pool>(std::max<std::size_t>(1, s.config.workerThreads));
  s.startAccept();
  for (std::size_t i = 0; i < ioCount; ++i) {
    s.ioThreads.emplace_back([ctx = s.ioContexts[i].get()] { ctx->run(); });
  }
  {
    std::lock_guard lock(s.mutex);
    s.started = true;
  }
  for (auto& hook : s.runningHooks) s.postToWorkers(hook);
}

void Server::stop() { impl_->requestStop(false); }

void Server::wait() {
  Impl& s = *impl_;
  {
    std::unique_lock lock(s.mutex);
    if (!s.started) return;
    s.cv.wait(lock, [&] { return s.stopRequested || s.stopSequenceDone || s.stopSequenceRunning; });
    if (s.stopSequenceRunning || s.stopSequenceDone) {
      // Another thread performs the stop; wait for it to finish.
      s.cv.wait(lock, [&] { return s.stopSequenceDone; });
      return;
    }
    s.stopSequenceRunning = true;
  }
  s.stopSequence();
  {
    std::lock_guard lock(s.mutex);
    s.stopSequenceRunning = false;
    s.stopSequenceDone = true;
  }
  s.cv.notify_all();
}

void Server::run() {
  start();
  wait();
}

std::uint16_t Server::port() const { return impl_->boundPort; }

}  // namespace tarrow::http
