// Black-box test support for the loopback gateways: a real gateway
// executable started as a child with its own home, output files and,
// where a test needs it, a descriptor limit; and the clients that stall it.
//
// Waits are on process and socket events with one time-out each, never on
// fixed sleeps. A GatewayProcess still running when it is destroyed is
// killed and reaped: it is always this test's own child.
//
// Thread-safety: one thread per object.
#pragma once

#include "tarrow/testing/HttpClient.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow::loopback::testing {

using namespace std::chrono_literals;

struct GatewayLaunch {
  std::vector<std::string> argv;  // the program's path first
  std::filesystem::path home;     // HOME of the child; output files go here too
  // Variables set (or, with an empty value, removed) on top of this
  // process's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // RLIMIT_NOFILE of the child (soft, hard), as a parent may hand it on.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> descriptorLimit;
};

struct GatewayExit {
  bool exited = false;  // false: ended by a signal
  int status = 0;       // exit status, or the signal's number
  std::chrono::steady_clock::time_point at;
};

class GatewayProcess {
 public:
  explicit GatewayProcess(const GatewayLaunch& launch);
  ~GatewayProcess();
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Connects to 127.0.0.1:port until it accepts; the open connection, or
  // nullopt when the child ended first or the time-out passed.
  std::optional<tarrow::testing::HttpClient> waitAccepting(std::uint16_t port,
                                                           std::chrono::milliseconds timeout = 60s);
  void signal(int number);
  // The child's end, or nullopt when it is still running after `timeout`.
  std::optional<GatewayExit> waitExit(std::chrono::milliseconds timeout = 60s);
  // The soft and hard "Max open files" of the running child.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> descriptorLimit() const;
  std::string standardOutput() const;
  std::string standardError() const;

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<GatewayExit> exit_;
  std::filesystem::path out_, err_;
};

// A fresh folder under the system's temporary folder.
std::filesystem::path makeTemporaryFolder(std::string_view prefix);
// A program of the application bundle's Contents/MacOS (TARROW_BUNDLE_MACOS).
std::filesystem::path bundleProgram(std::string_view name);

// A client that sent the head of an upload of `declared` bytes and a few of
// them, and sends nothing more.
tarrow::testing::HttpClient stalledUpload(std::uint16_t port, std::string_view path, std::size_t declared = 100,
                                          std::string_view contentType = "application/json");
// A client that sent half of a request head.
tarrow::testing::HttpClient halfHead(std::uint16_t port);
// "Host: 127.0.0.1:<port>" for a request to the gateway itself.
std::string hostField(std::uint16_t port);

}  // namespace tarrow::loopback::testing
