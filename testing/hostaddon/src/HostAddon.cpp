/*
 * Connects to the gateway over a Unix stream socket and exchanges JSON messages, one per line.
 * Before serve(), the owner sends the hello and reads replies itself; serve() then hands the
 * socket and the read buffer pending_ to one thread, which records every line, answers pings and
 * executes through the behaviour, and stops on close or when the gateway hangs up. The shared
 * flags and the received list sit under lock_, and changed_ wakes the waiting methods. close()
 * wakes a blocked read through an eventfd and a socket shutdown, then joins the thread; the
 * descriptors are released only in the destructor.
 */
#include "tarrow/testing/HostAddon.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarrow::testing {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The keys are snake_case on the wire, and instance_id is sent only when set.
json AddonHello::message() const {
  json hello = {{"type", "hello"}, {"service", service}, {"gateway_id", gatewayId},
                {"protocol_version", protocolVersion}};
  if (instanceId) hello["instance_id"] = *instanceId;
  return hello;
}

AddonBehaviour echoBehaviour() {
  return [](const json& request) {
    AddonAnswer answer;
    answer.reply = {{"ok", true}};
    // Any other request, a ping included, gets just ok: true.
    if (request.value("type", "") == "execute") answer.reply["stdout"] = request.value("code", "");
    return answer;
  };
}

std::filesystem::path gatewaySocketPath(const std::filesystem::path& home, const std::string& prefix,
                                        int port) {
  return home / "Library" / "Application Support" / "qel-tarrow" / "sockets" /
         (prefix + "-" + std::to_string(port) + ".sock");
}

std::unique_ptr<HostAddon> HostAddon::connect(const std::filesystem::path& socket,
                                              std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = socket.string();
  // sun_path must hold the path plus its terminating NUL, which the zeroed address supplies; a
  // longer path fails at once.
  if (path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, path.data(), path.size());
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // Each attempt uses a fresh socket, because one whose connect failed is closed rather than
    // reused.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return std::make_unique<HostAddon>(fd);
    ::close(fd);
    if (Clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a path that may not exist yet
  }
}

// The eventfd starts at zero, so it stays unreadable until close() writes to it.
HostAddon::HostAddon(int fd) : fd_(fd), wakeFd_(::eventfd(0, EFD_CLOEXEC)) {}

HostAddon::~HostAddon() {
  close();
  ::close(fd_);
  ::close(wakeFd_);
}

// closing_ is set under the lock before anything is woken. This ends a reply delay and tells
// readRawLine that the coming end of stream is local, not the gateway's.
void HostAddon::close() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  changed_.notify_all();
  std::uint64_t one = 1;
  // The counter is never read back, so the eventfd stays readable and every later readRawLine
  // returns nullopt at once.
  [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
  ::shutdown(fd_, SHUT_RDWR);
  // Only after the join may the destructor close fd_ and wakeFd_, because the thread polls both.
  if (thread_.joinable()) thread_.join();
}

void HostAddon::sendLine(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; a failure drops the rest of
    // the line without reporting it.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> HostAddon::readRawLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // A complete line already buffered is returned before any wait, and bytes after the last line
    // feed stay for the next call.
    if (auto feed = pending_.find('\n'); feed != std::string::npos) {
      std::string line = pending_.substr(0, feed);
      pending_.erase(0, feed + 1);
      return line;
    }
    // Rounded up, so a remainder under a millisecond, such as 0.3 ms, still waits 1 ms instead of
    // passing 0 to poll and spinning.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A time-out and a wake from close() both give nullopt.
    if (ready <= 0 || (fds[1].revents & POLLIN)) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::lock_guard guard(lock_);
      // An end of stream caused by close() shutting the socket down is not counted as the gateway
      // closing.
      if (!closing_) peerClosed_ = true;
      changed_.notify_all();
      return std::nullopt;
    }
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<json> HostAddon::readMessage(std::chrono::milliseconds timeout) {
  auto line = readRawLine(timeout);
  if (!line) return std::nullopt;
  // Parsing without exceptions turns a broken line into a discarded json value instead of
  // throwing.
  return json::parse(*line, nullptr, false);
}

std::optional<json> HostAddon::hello(const AddonHello& hello, std::chrono::milliseconds timeout) {
  sendLine(hello.message().dump() + "\n");
  return readMessage(timeout);
}

void HostAddon::serve(AddonBehaviour behaviour) {
  behaviour_ = std::move(behaviour);
  thread_ = std::thread([this] { run(); });
}

void HostAddon::run() {
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (closing_ || peerClosed_) return;
    }
    // The hour-long wait is only a bound; close() ends it early through the eventfd.
    auto line = readRawLine(std::chrono::hours(1));
    if (!line) {
      std::lock_guard guard(lock_);
      if (closing_ || peerClosed_) return;
      continue;
    }
    json message = json::parse(*line, nullptr, false);
    {
      std::lock_guard guard(lock_);
      // Every line is recorded, broken ones included, before deciding whether to answer it.
      received_.push_back(message);
    }
    changed_.notify_all();
    std::string type = message.is_object() ? message.value("type", "") : "";
    if (type != "ping" && type != "execute") continue;

    AddonAnswer answer = behaviour_(message);
    if (answer.delay.count() > 0) {
      std::unique_lock guard(lock_);
      // Waiting on the condition variable instead of sleeping lets close() cut a delay short.
      if (changed_.wait_for(guard, answer.delay, [this] { return closing_; })) return;
    }
    switch (answer.kind) {
      case AddonAnswer::Kind::reply:
        // Example: answering {"type":"ping","request_id":"r1"} with {"ok":true} sends
        // {"ok":true,"request_id":"r1"}; for a request without an id, operator[] yields null
        // there.
        if (!answer.reply.contains("request_id")) answer.reply["request_id"] = message["request_id"];
        sendLine(answer.reply.dump() + "\n");
        break;
      case AddonAnswer::Kind::raw:
        // No line feed is added, so a raw answer may be a partial line or several lines.
        sendLine(answer.raw);
        break;
      case AddonAnswer::Kind::silent:
        break;
      case AddonAnswer::Kind::close:
        ::shutdown(fd_, SHUT_RDWR);
        return;
    }
  }
}

std::vector<json> HostAddon::received() const {
  std::lock_guard guard(lock_);
  return received_;
}

bool HostAddon::waitForMessage(const std::function<bool(const json&)>& match,
                               std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  // Earlier messages count too, so a match received before the call returns true at once.
  return changed_.wait_for(guard, timeout, [&] {
    for (const auto& message : received_)
      if (match(message)) return true;
    return false;
  });
}

bool HostAddon::waitClosedByGateway(std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [this] { return peerClosed_; });
}

bool HostAddon::closedByGateway() const {
  std::lock_guard guard(lock_);
  return peerClosed_;
}

}  // namespace tarrow::testing
