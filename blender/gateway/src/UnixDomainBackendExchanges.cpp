// What is said on the add-on connection: line framing, the hello with its
// take-over rules, the ping and execute exchanges and the reply text.
#include <cerrno>
#include <cmath>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tarrow/meshwarden/HostProfile.h"
#include "tarrow/meshwarden/UnixDomainBackend.h"
#include "tarrow/json/Read.h"
#include "tarrow/text/Text.h"

namespace tarrow::meshwarden {

using json = nlohmann::json;
using Kind = UnixDomainBackend::TransportError::Kind;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The limit counts the line feed. Text of exactly maxLineBytes bytes is refused, while
// maxLineBytes - 1 bytes fit. nlohmann's dump throws a type_error for strings that are not valid
// UTF-8, and callers catch that as a generic exception.
std::string serialiseLine(const json& message) {
  std::string line = message.dump();
  if (line.size() + 1 > UnixDomainBackend::maxLineBytes)
    throw UnixDomainBackend::TransportError(Kind::invalidResponse);
  line += '\n';
  return line;
}

// The loop resends the unsent rest after a partial send. MSG_NOSIGNAL turns a closed peer into an
// EPIPE error instead of SIGPIPE. With MSG_DONTWAIT in flags, a full buffer (EAGAIN) also throws
// unavailable rather than blocking.
void sendAll(int fd, const std::string& bytes, int flags) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, flags | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw UnixDomainBackend::TransportError(Kind::unavailable);
    sent += static_cast<std::size_t>(n);
  }
}

// The same with a limit: an add-on that stops reading would otherwise hold
// the send, and with it the execution lock, for ever.
void sendAllWithin(int fd, const std::string& bytes, std::chrono::milliseconds limit) {
  // One deadline covers the whole line, not each send. Each EAGAIN waits for POLLOUT only for the
  // time still left.
  const auto deadline = SteadyClock::now() + limit;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // errno is inspected only when n is negative; a zero-byte send is treated as a broken
    // connection.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      throw UnixDomainBackend::TransportError(Kind::unavailable);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) throw UnixDomainBackend::TransportError(Kind::timeout);
    pollfd wait{fd, POLLOUT, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready == 0) throw UnixDomainBackend::TransportError(Kind::timeout);
    // A poll interrupted by EINTR loops back and tries the send again.
    if (ready < 0 && errno != EINTR) throw UnixDomainBackend::TransportError(Kind::unavailable);
  }
}

// Only a JSON boolean true counts: the string "true" or the number -1e999 both give false.
bool isTrue(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A missing or non-string member gives an empty string; for example, "stdout":5 reads as "".
std::string stringMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An exact string match is required; a numeric or missing request_id never matches.
bool hasRequestId(const json& reply, const std::string& requestId) {
  auto it = reply.find("request_id");
  return it != reply.end() && it->is_string() && it->get_ref<const std::string&>() == requestId;
}

}  // namespace

// Each connection owns its descriptor, which closes when the last shared reference goes.
ChannelConnection::~ChannelConnection() { ::close(fd_); }

void ChannelConnection::send(const json& message, std::chrono::milliseconds limit) {
  sendLine(serialiseLine(message), limit);
}

// writeLock_ keeps lines from different writers from interleaving. The time limit also bounds how
// long the lock is held.
void ChannelConnection::sendLine(const std::string& line, std::chrono::milliseconds limit) {
  std::lock_guard guard(writeLock_);
  sendAllWithin(fd_, line, limit);
}

// Gives up at once, returning false, if another writer holds the lock, or if the buffer cannot
// take the whole line now. It never throws.
bool ChannelConnection::sendWithoutWaiting(const json& message) {
  std::unique_lock guard(writeLock_, std::try_to_lock);
  if (!guard.owns_lock()) return false;
  try {
    sendAll(fd_, serialiseLine(message), MSG_DONTWAIT);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// shutdown ends the socket without closing the descriptor. A poll or recv waiting on it returns,
// with recv reading end of stream, and later sends fail. Every holder's descriptor number stays
// valid until the last reference closes it.
void ChannelConnection::wake() { ::shutdown(fd_, SHUT_RDWR); }

// This has no time limit and blocks until the whole line is written.
void UnixDomainBackend::sendJSONLine(int fd, const json& message) {
  sendAll(fd, serialiseLine(message), 0);
}

// Chunks of 8192 bytes are appended under one overall deadline. Each new chunk is searched from
// where it began, since earlier bytes held no line feed. recv uses MSG_DONTWAIT so that readiness
// lost after poll gives EAGAIN and a retry, never a block past the deadline.
json UnixDomainBackend::readJSONLine(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  std::string line;
  constexpr std::size_t chunkSize = 8192;
  for (;;) {
    // A line of exactly the maximum length still needs its line feed, which
    // may come in a later chunk; reading on consumes it so that it is not
    // taken for the start of the next reply.
    if (line.size() > maxLineBytes) throw TransportError(Kind::invalidResponse);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) throw TransportError(Kind::timeout);
    pollfd wait{fd, POLLIN, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready == 0) throw TransportError(Kind::timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw TransportError(Kind::unavailable);
    }
    std::size_t before = line.size();
    line.resize(before + chunkSize);
    ssize_t n = ::recv(fd, line.data() + before, chunkSize, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      line.resize(before);
      continue;
    }
    // Zero bytes means the peer closed: unavailable.
    if (n <= 0) throw TransportError(Kind::unavailable);
    line.resize(before + static_cast<std::size_t>(n));
    std::size_t feed = line.find('\n', before);
    if (feed != std::string::npos) {
      // Whatever followed the line feed in this chunk is not read by anyone.
      line.resize(feed);
      break;
    }
  }
  // Example: a line of exactly maxLineBytes arrives without its feed. The top check (size > max)
  // lets the loop read again, the next chunk brings "\n", and the truncated line passes this
  // check.
  if (line.size() > maxLineBytes) throw TransportError(Kind::invalidResponse);
  // The tests expect a json::exception, not a TransportError, when the text is not JSON, including
  // an empty line.
  json value = tarrow::json::parse(line);
  if (!value.is_object()) throw TransportError(Kind::invalidResponse);
  return value;
}

// On success, stdout and stderr are given as they are, joined by texts::stderrSeparator only when
// both are present. On failure, stdout, stderr and error, with texts::scriptFailed when error is
// empty, are joined by newlines, skipping empty ones. For example, ok false with stdout "a" and
// error "" gives "a\nscript failed".
std::string UnixDomainBackend::format(const json& reply) {
  std::string out = stringMember(reply, "stdout");
  std::string err = stringMember(reply, "stderr");
  if (isTrue(reply, "ok")) {
    if (err.empty()) return out;
    if (out.empty()) return err;
    return out + std::string(texts::stderrSeparator) + err;
  }
  std::string error = stringMember(reply, "error");
  if (error.empty()) error = texts::scriptFailed;
  std::string text;
  for (const std::string* field : {&out, &err, &error}) {
    if (field->empty()) continue;
    if (!text.empty()) text += '\n';
    text += *field;
  }
  return text;
}

// Runs on the listener thread. Any rejected hello returns without a reply, and the connection
// closes when the last reference drops. The accepted reply is sent before the connection is
// installed, so an add-on can see acceptance slightly before state() shows it.
void UnixDomainBackend::handshake(ChannelConnectionRef connection) {
  json hello;
  try {
    hello = readJSONLine(connection->fd(), timing_.hello);
  } catch (const std::exception&) {
    return;  // dropped without a word
  }
  auto member = [&](const char* key) -> const json* {
    auto it = hello.find(key);
    return it == hello.end() ? nullptr : &*it;
  };
  const json* type = member("type");
  const json* service = member("service");
  const json* gatewayId = member("gateway_id");
  const json* version = member("protocol_version");
  if (!type || !type->is_string() || *type != "hello") return;
  if (!service || !service->is_string() || *service != service_) return;
  if (!gatewayId || !gatewayId->is_string() || *gatewayId != std::to_string(gatewayPort_)) return;
  // gateway_id must be the port in decimal text. The version must be a JSON number equal to 1, so
  // 1 and 1.0 pass, while "1" and 2 are refused.
  if (!version || !version->is_number() || version->get<double>() != 1.0) return;
  std::optional<std::string> instance;
  // A non-string instance_id is treated as absent.
  if (const json* id = member("instance_id"); id && id->is_string()) instance = id->get<std::string>();

  if (instance) {
    bool refused;
    {
      std::lock_guard guard(lock_);
      refused = std::find(supersededInstances_.begin(), supersededInstances_.end(), *instance) !=
                supersededInstances_.end();
    }
    if (refused) {
      try {
        // The refusal is a best-effort reply within the hello limit; the connection is then
        // dropped.
        connection->send({{"ok", false}, {"error", "superseded"}}, timing_.hello);
      } catch (const std::exception&) {
      }
      return;
    }
  }

  try {
    connection->send({{"ok", true},
                      {"result",
                       {{"accepted", true},
                        {"service", service_},
                        {"gateway_id", std::to_string(gatewayPort_)},
                        {"protocol_version", 1}}}},
                     timing_.hello);
  } catch (const std::exception&) {
    return;
  }

  ChannelConnectionRef old;
  bool supersedes = false;
  {
    std::lock_guard guard(lock_);
    // A hello that completes after shutdown must not leave a connection behind.
    if (stopped_) {
      connection->wake();
      return;
    }
    old = std::exchange(connection_, connection);
    std::optional<std::string> oldInstance = std::exchange(connectionInstance_, instance);
    // A differing instance means a take-over. For example, "A" then "B" supersedes and lists "A".
    // No id then no id is a plain replacement. No id then "X" supersedes but lists nothing, since
    // only an old id can be recorded.
    supersedes = old && oldInstance != instance;
    // Every install bumps the generation, so an exchange that captured an earlier one can tell the
    // channel changed under it.
    ++generation_;
    if (supersedes && oldInstance) {
      supersededInstances_.push_back(*oldInstance);
      // The list is bounded: past maxSupersededInstances, the oldest id is dropped and that
      // instance may connect again.
      if (supersededInstances_.size() > maxSupersededInstances)
        supersededInstances_.erase(supersededInstances_.begin());
    }
  }
  if (old) {
    // The notice is best effort; it is skipped when another writer holds the lock.
    if (supersedes) old->sendWithoutWaiting({{"type", "superseded"}});
    // An exchange may still be waiting on the old connection: waking it ends
    // that exchange, and the exchange's own reference closes the descriptor.
    old->wake();
    old.reset();
  }
  log_.write(supersedes ? texts::logTookOver : texts::logConnected);
}

// Drops the connection only if it is still the installed one at the same generation. An exchange
// on a replaced connection then cannot remove its successor.
void UnixDomainBackend::invalidate(const ChannelConnectionRef& connection, long generation) {
  ChannelConnectionRef dropped;
  {
    std::lock_guard guard(lock_);
    if (generation_ != generation || connection_ != connection) return;
    dropped = std::exchange(connection_, nullptr);
    connectionInstance_.reset();
  }
  dropped->wake();
}

// Holds executeLock_ for the whole ping, so pings and executes never interleave on the channel.
// Any failure, a mismatched id, a missing ok true, or a take-over meanwhile invalidates the
// connection. A late reply could otherwise be read by the next exchange as its own.
bool UnixDomainBackend::probe() {
  std::lock_guard exchange(executeLock_);
  ChannelConnectionRef connection;
  long generation;
  {
    std::lock_guard guard(lock_);
    if (!connection_ || stopped_) return false;
    connection = connection_;
    generation = generation_;
  }
  try {
    std::string requestId = text::makeUuid();
    connection->send({{"type", "ping"}, {"request_id", requestId}}, timing_.ping);
    json reply = readJSONLine(connection->fd(), timing_.ping);
    bool unchanged;
    {
      std::lock_guard guard(lock_);
      unchanged = generation_ == generation;
    }
    if (unchanged && hasRequestId(reply, requestId) && isTrue(reply, "ok")) return true;
  } catch (const std::exception&) {
  }
  invalidate(connection, generation);
  return false;
}

// Maps outcomes to statuses. A reply with ok true gives 200, any other reply gives 500, a timeout
// gives 504, and every other failure gives 503 after dropping the connection. Serialising happens
// before executeLock_ is taken, so an oversize refusal neither waits for nor disturbs a running
// exchange.
UnixDomainBackend::ExchangeResult UnixDomainBackend::executeBlocking(const std::string& code) {
  // A script whose execute line would be too long can never be relayed: say
  // so as the size refusal it is, and leave the add-on's connection alone
  // (a failed send would drop it and tell the caller to press Start).
  const std::string requestId = text::makeUuid();
  std::string line;
  try {
    line = serialiseLine({{"type", "execute"}, {"request_id", requestId}, {"code", code}});
  } catch (const TransportError&) {
    return {413, std::string(texts::bodyTooLarge)};
  } catch (const std::exception&) {
    // A dump failure such as invalid UTF-8 in the code ends up here.
    return {503, messages_.notConnected};
  }
  std::lock_guard exchange(executeLock_);
  ChannelConnectionRef connection;
  long generation;
  {
    std::lock_guard guard(lock_);
    connection = connection_;
    generation = generation_;
  }
  if (!connection) return {503, messages_.notConnected};
  try {
    connection->sendLine(line, timing_.execute);
    json reply = readJSONLine(connection->fd(), timing_.execute);
    {
      std::lock_guard guard(lock_);
      // A take-over wakes the old connection, so the read usually fails first. This catches a
      // reply read anyway from the replaced connection. invalidate then does nothing, since the
      // generation differs.
      if (generation_ != generation) throw TransportError(Kind::unavailable);
    }
    if (!hasRequestId(reply, requestId)) throw TransportError(Kind::invalidResponse);
    return {isTrue(reply, "ok") ? 200 : 500, format(reply)};
  } catch (const TransportError& e) {
    invalidate(connection, generation);
    if (e.kind() == Kind::timeout) return {504, messages_.timeout};
    return {503, messages_.notConnected};
  } catch (const std::exception&) {
    invalidate(connection, generation);
    return {503, messages_.notConnected};
  }
}

// Answers without waiting: false when there is no connection or the backend has stopped. Otherwise
// nullopt, both while an exchange holds the lock and when a connection exists, since only a real
// ping could confirm it.
std::optional<bool> UnixDomainBackend::probeWithoutWaiting() {
  std::unique_lock exchange(executeLock_, std::try_to_lock);
  if (!exchange.owns_lock()) return std::nullopt;
  std::lock_guard guard(lock_);
  if (!connection_ || stopped_) return false;
  return std::nullopt;
}

// Returns false once the queue is closed, so callers can answer at once instead of waiting for a
// task that will never run.
bool UnixDomainBackend::enqueue(std::function<void()> task) {
  std::lock_guard guard(queueLock_);
  if (queueClosed_) return false;
  queue_.push_back(std::move(task));
  queueChanged_.notify_one();
  return true;
}

// done runs on the exchange thread, or on the caller's thread when the queue is already closed.
void UnixDomainBackend::execute(std::string code, std::function<void(ExchangeResult)> done) {
  if (!enqueue([this, code = std::move(code), done] { done(executeBlocking(code)); }))
    done({503, messages_.notConnected});
}

void UnixDomainBackend::probe(std::function<void(bool)> done) {
  if (!enqueue([this, done] { done(probe()); })) done(false);
}

// Tasks run one at a time in arrival order. The lock is released while a task runs, so enqueue
// never waits for an exchange. After closing, the predicate stays true while tasks remain, so they
// are all run before the return.
void UnixDomainBackend::runExchanges() {
  std::unique_lock guard(queueLock_);
  for (;;) {
    queueChanged_.wait(guard, [this] { return queueClosed_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closed and drained
    auto task = std::move(queue_.front());
    queue_.pop_front();
    guard.unlock();
    task();
    guard.lock();
  }
}

}  // namespace tarrow::meshwarden
