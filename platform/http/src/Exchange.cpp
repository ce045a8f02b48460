// The handler's handle on one request. Every operation reaches the connection
// by posting to its I/O thread, so handlers may call from any thread.
#include "ServerImpl.h"

namespace tarrow::http {

// Marks the exchange gone. Only the first call before any response hands back the pending
// disconnect callbacks. After a response, or on a repeat call, it returns nothing, so the
// callbacks are handed out at most once and never run while the mutex is held.
std::vector<std::function<void()>> ExchangeState::markGone() {
  std::lock_guard lock(mutex);
  if (gone || responded) {
    gone = true;
    return {};
  }
  gone = true;
  return std::move(disconnectCallbacks);
}

// Runs when the last handle drops. If neither a response nor a disconnect happened, it posts a
// plain 500 to the connection's I/O thread. Nothing is sent if the server is no longer alive or
// the connection has already expired.
ExchangeState::~ExchangeState() {
  // Every handle was dropped without an answer: answer for the handler.
  if (responded || gone) return;
  // The shared hold on the lifeline keeps the alive flag from being cleared while the 500 is being
  // posted.
  std::shared_lock life(lifeline->mutex);
  if (!lifeline->alive) return;
  if (auto conn = connection.lock()) {
    asio::post(conn->executor(), [conn, exchangeId = id] {
      conn->sendResponse(exchangeId, Response::text(500, "Internal Server Error\n"));
    });
  }
}

Exchange::Exchange(std::shared_ptr<ExchangeState> state) : state_(std::move(state)) {}

const Request& Exchange::request() const {
  if (!state_) throw std::logic_error("Exchange::request on an empty handle");
  return state_->request;
}

// The first successful call wins. `responded` is set before the server and connection checks, so a
// call that returns false for a dead server or an expired connection still blocks every later
// attempt. The disconnect callbacks are swapped out and destroyed unrun when `dropped` goes out of
// scope.
bool Exchange::respond(Response response) {
  if (!state_) return false;
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->responded || state_->gone) return false;
    state_->responded = true;
    dropped.swap(state_->disconnectCallbacks);
  }
  std::shared_lock life(state_->lifeline->mutex);
  if (!state_->lifeline->alive) return false;
  auto conn = state_->connection.lock();
  if (!conn) return false;
  // On the connection's own thread the response is sent directly. Otherwise it is moved into a
  // posted task.
  if (conn->onOwnThread()) {
    conn->sendResponse(state_->id, std::move(response));
  } else {
    asio::post(conn->executor(), [conn, exchangeId = state_->id, r = std::move(response)]() mutable {
      conn->sendResponse(exchangeId, std::move(r));
    });
  }
  return true;
}

bool Exchange::responded() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->responded;
}

// If the exchange was already answered, the callback is discarded. If it is still pending, the
// callback is stored. If the client is already gone, the callback runs at once on the caller's
// thread, outside the mutex.
void Exchange::onDisconnect(std::function<void()> callback) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->responded) return;
    if (!state_->gone) {
      state_->disconnectCallbacks.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

bool Exchange::clientGone() const {
  // An empty handle reports the client as gone.
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->gone;
}

namespace {

// If the server is dead or the connection has expired, `done` is called at once with Disconnected,
// after the lifeline lock is released.
void collect(const std::shared_ptr<ExchangeState>& state, std::size_t limit, BodyCallback done,
             bool onWorker) {
  std::shared_lock life(state->lifeline->mutex);
  auto conn = state->lifeline->alive ? state->connection.lock() : nullptr;
  if (!conn) {
    life.unlock();
    done(BodyResult{BodyResult::Status::Disconnected, {}});
    return;
  }
  if (conn->onOwnThread()) {
    conn->startBody(state->id, limit, std::move(done), onWorker);
    return;
  }
  // The state rides along so the exchange stays open until the body arrives.
  asio::post(conn->executor(), [conn, state, limit, done = std::move(done), onWorker]() mutable {
    conn->startBody(state->id, limit, std::move(done), onWorker);
  });
}

}  // namespace

void Exchange::collectBody(std::size_t limit, std::function<void(BodyResult)> done) {
  if (!state_) {
    done(BodyResult{BodyResult::Status::Disconnected, {}});
    return;
  }
  collect(state_, limit, std::move(done), true);
}

}  // namespace tarrow::http
