// One add-on connection of the plug-in channel.
//
// The descriptor belongs to this object and is closed only when the last
// holder lets go of it. Whoever drops a connection from the backend (a
// take-over, a shutdown, a failed exchange) calls wake(), which shuts the
// socket down so that an exchange blocked in poll/recv/send on another thread
// returns at once; that exchange still holds the object, so the descriptor
// number cannot be handed to a newly accepted connection under its feet.
//
// Thread-safe: any thread may send or wake; writes of whole lines are
// serialised.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarrow::meshwarden {

class ChannelConnection {
 public:
  explicit ChannelConnection(int fd) : fd_(fd) {}
  ~ChannelConnection();
  ChannelConnection(const ChannelConnection&) = delete;
  ChannelConnection& operator=(const ChannelConnection&) = delete;

  int fd() const { return fd_; }

  // Writes one line; throws UnixDomainBackend::TransportError (`timeout`
  // when the peer has not taken the whole line within `limit`).
  void send(const nlohmann::json& message, std::chrono::milliseconds limit);
  // The same for a line already serialised, line feed included.
  void sendLine(const std::string& line, std::chrono::milliseconds limit);
  // A best-effort line that must never wait: skipped when another thread is
  // in the middle of writing (its bytes would interleave) or the peer's
  // buffer is full. Returns whether it went out whole.
  bool sendWithoutWaiting(const nlohmann::json& message);

  // Ends the conversation for every thread using it; idempotent.
  void wake();

 private:
  int fd_;
  std::mutex writeLock_;
};

using ChannelConnectionRef = std::shared_ptr<ChannelConnection>;

}  // namespace tarrow::meshwarden
