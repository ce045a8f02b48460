// A stand-in for the add-on inside Blender or Houdini: it connects to a
// gateway's plug-in socket, says hello and answers pings and executes the way
// a test wants: promptly, slowly, wrongly or not at all.
//
// Thread-safety: hello()/sendLine()/readMessage() are for the owning thread
// before serve(); after serve() the answering runs on the add-on's own thread
// and the owner only waits, inspects and closes. The destructor closes and
// joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarrow::testing {

struct AddonHello {
  std::string service = "blender";
  std::string gatewayId;
  nlohmann::json protocolVersion = 1;
  std::optional<std::string> instanceId;

  nlohmann::json message() const;
};

// What the add-on does with one request.
struct AddonAnswer {
  enum class Kind {
    reply,   // send `reply` (with the request's id unless it already has one)
    raw,     // send `raw` exactly as given (a broken or extra line)
    silent,  // send nothing and keep listening
    close,   // close the connection
  };
  Kind kind = Kind::reply;
  std::chrono::milliseconds delay{0};
  nlohmann::json reply = nlohmann::json::object();
  std::string raw;
};

using AddonBehaviour = std::function<AddonAnswer(const nlohmann::json& request)>;

// ping: ok; execute: ok with the code itself as stdout.
AddonBehaviour echoBehaviour();

// The socket path of a gateway: ~/Library/Application Support/qel-tarrow/sockets/<prefix>-<port>.sock
std::filesystem::path gatewaySocketPath(const std::filesystem::path& home, const std::string& prefix,
                                        int port);

class HostAddon {
 public:
  // Connects, retrying until the socket accepts or `timeout` has passed
  // (the gateway may still be binding). Returns null when it never did.
  static std::unique_ptr<HostAddon> connect(const std::filesystem::path& socket,
                                            std::chrono::milliseconds timeout);
  explicit HostAddon(int fd);
  ~HostAddon();
  HostAddon(const HostAddon&) = delete;
  HostAddon& operator=(const HostAddon&) = delete;

  // Sends the hello and returns the gateway's reply line, none when the
  // gateway closed the connection or said nothing within `timeout`.
  std::optional<nlohmann::json> hello(const AddonHello& hello,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void sendLine(const std::string& bytes);
  std::optional<nlohmann::json> readMessage(std::chrono::milliseconds timeout);

  // Answers every ping and execute with `behaviour` on the add-on's thread.
  void serve(AddonBehaviour behaviour);

  // Every message received since serve() began, in order.
  std::vector<nlohmann::json> received() const;
  // Waits until a received message satisfies `match`.
  bool waitForMessage(const std::function<bool(const nlohmann::json&)>& match,
                      std::chrono::milliseconds timeout);
  // Waits until the gateway has closed the connection.
  bool waitClosedByGateway(std::chrono::milliseconds timeout);
  bool closedByGateway() const;

  void close();

 private:
  std::optional<std::string> readRawLine(std::chrono::milliseconds timeout);
  void run();

  int fd_;
  std::string pending_;
  AddonBehaviour behaviour_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> received_;
  bool peerClosed_ = false;
  bool closing_ = false;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace tarrow::testing
