// A backend in a temporary home with short, injectable waits, and add-ons
// that connect to it.
#pragma once

#include <memory>

#include "Support.h"
#include "tarrow/meshwarden/HostProfile.h"
#include "tarrow/meshwarden/UnixDomainBackend.h"
#include "tarrow/testing/HostAddon.h"

namespace meshwarden_test {

using tarrow::meshwarden::GatewayLog;
using tarrow::meshwarden::UnixDomainBackend;
using tarrow::testing::AddonAnswer;
using tarrow::testing::AddonHello;
using tarrow::testing::HostAddon;

// Bind retries and identity checks run in tens of milliseconds, so the tests see them quickly.
// Ping and execute limits stay long enough for normal replies.
inline UnixDomainBackend::Timing fastTiming() {
  UnixDomainBackend::Timing timing;
  timing.hello = std::chrono::milliseconds(2000);
  timing.ping = std::chrono::milliseconds(1000);
  timing.execute = std::chrono::milliseconds(5000);
  timing.identityCheck = std::chrono::milliseconds(50);
  timing.acceptWait = std::chrono::milliseconds(20);
  timing.bindRetry = std::chrono::milliseconds(30);
  return timing;
}

class BackendFixture {
 public:
  // The handshake expects this port as the decimal gateway_id "18769", and the socket is named
  // b-18769.sock under the temporary home.
  static constexpr int port = 18769;

  explicit BackendFixture(UnixDomainBackend::Timing timing = fastTiming(), std::string homeSuffix = "")
      : home_(homeSuffix), log_("meshwarden", home_.path()) {
    log_.setEchoToStandardOutput(false);
    backend_ = std::make_unique<UnixDomainBackend>(
        "blender", "b", port,
        UnixDomainBackend::Messages{std::string(tarrow::meshwarden::blenderProfile.notConnectedReply),
                                    std::string(tarrow::meshwarden::blenderProfile.timeoutReply)},
        log_, home_.path(), timing);
  }

  UnixDomainBackend& backend() { return *backend_; }
  GatewayLog& log() { return log_; }
  const std::filesystem::path& home() const { return home_.path(); }
  // The log file lives under the temporary home, so each fixture reads only its own lines.
  std::string logText() const { return readFile(log_.url()); }

  // The wait covers the listener thread binding asynchronously after start().
  bool startAndWaitListening() {
    backend_->start();
    return waitUntil([&] { return backend_->listenerAvailable(); });
  }

  std::unique_ptr<HostAddon> connect() {
    return HostAddon::connect(backend_->path(), std::chrono::seconds(10));
  }

  static AddonHello hello(std::optional<std::string> instance = std::nullopt) {
    AddonHello h;
    h.service = "blender";
    h.gatewayId = std::to_string(port);
    h.instanceId = std::move(instance);
    return h;
  }

  // An add-on whose hello was accepted and that now answers with `behaviour`.
  std::unique_ptr<HostAddon> connectServing(tarrow::testing::AddonBehaviour behaviour,
                                            std::optional<std::string> instance = std::nullopt) {
    auto addon = connect();
    if (!addon) return nullptr;
    // The generation is read before the hello, so any install that follows it counts.
    long before = backend_->state().generation;
    auto reply = addon->hello(hello(instance));
    if (!reply || !reply->is_object() || reply->value("ok", false) != true) return nullptr;
    // The accepted reply goes out just before the connection is installed.
    if (!waitUntil([&] { return backend_->state().generation > before; })) return nullptr;
    addon->serve(std::move(behaviour));
    return addon;
  }

 private:
  // Declaration order matters. The home exists before the log and backend are built, and the
  // backend is destroyed first, while the log it writes to still exists.
  TempHome home_;
  GatewayLog log_;
  std::unique_ptr<UnixDomainBackend> backend_;
};

}  // namespace meshwarden_test
