// Black-box test support: a real program (a gateway, a stand-in peer, an X
// server) started as a child of the test, with its own home, its output in
// files and, where a test needs them, a pipe on its standard input, a
// descriptor handed on or a descriptor limit; and the clients that stall a
// gateway.
//
// Waits are on process and socket events with one time-out each, never on
// fixed sleeps. A child still running when its GatewayProcess is destroyed is
// asked to stop (SIGTERM, so that a gateway ends the work it started) and
// killed when it does not within a bound; either way it is reaped: it is
// always this test's own child.
//
// Thread-safety: one thread per object.
#pragma once

#include "tarrow/posix/UniqueFd.h"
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

namespace tarrow::testing {

using namespace std::chrono_literals;

struct GatewayLaunch {
  // The program first: a path, or a bare name looked up in PATH.
  std::vector<std::string> argv;
  // HOME of the child; its output files go here too.
  std::filesystem::path home;
  // Variables set (or, with an empty value, removed) on top of this
  // process's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // RLIMIT_NOFILE of the child (soft, hard), as a parent may hand it on.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> descriptorLimit;
  // The output files are <home>/<name>-stdout.txt and <home>/<name>-stderr.txt,
  // so that several children can share one home.
  std::string name = "gateway";
  // Standard input: a pipe the test writes with writeInput(), else /dev/null.
  bool inputPipe = false;
  // Standard error goes into the standard output file, interleaved as written.
  bool errorsToOutput = false;
  // One of this process's descriptors handed to the child under another
  // number (ours, the child's), such as the pipe an X server reports on.
  std::optional<std::pair<int, int>> passDescriptor = std::nullopt;
};

struct GatewayExit {
  bool exited = false;  // false: ended by a signal
  int status = 0;       // exit status, or the signal's number
  std::chrono::steady_clock::time_point at;
  // The shell's way of saying both in one number: 128 + the signal.
  int code() const { return exited ? status : 128 + status; }
};

class GatewayProcess {
 public:
  // Throws std::runtime_error when the child cannot be started at all; a
  // program that cannot be run shows as an exit with status 127.
  explicit GatewayProcess(const GatewayLaunch& launch);
  ~GatewayProcess();
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;

  static constexpr std::chrono::milliseconds stopBound = 20s;

  pid_t pid() const { return pid_; }
  // Connects to 127.0.0.1:port until it accepts; the open connection, or
  // nullopt when the child ended first or the time-out passed.
  std::optional<HttpClient> waitAccepting(std::uint16_t port, std::chrono::milliseconds timeout = 60s);
  // Waits until the standard output file holds `text`; false when the child
  // ended without writing it or the time-out passed.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout = 60s);
  void signal(int number);
  // Whether the child has ended (reaped or not). Never blocks.
  bool hasExited() const;
  // The child's end, or nullopt when it is still running after `timeout`.
  std::optional<GatewayExit> waitExit(std::chrono::milliseconds timeout = 60s);
  // Writes to the child's standard input (the launch asked for a pipe);
  // false when the child no longer reads it.
  bool writeInput(std::string_view bytes);
  // The soft and hard "Max open files" of the running child.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> descriptorLimit() const;
  std::string standardOutput() const;
  std::string standardError() const;

 private:
  pid_t pid_ = -1;
  posix::UniqueFd exitWatch_;
  posix::UniqueFd input_;
  std::optional<GatewayExit> exit_;
  std::filesystem::path out_, err_;
};

// A fresh folder under the system's temporary folder.
std::filesystem::path makeTemporaryFolder(std::string_view prefix);
// A program of the application bundle's Contents/MacOS (TARROW_BUNDLE_MACOS).
std::filesystem::path bundleProgram(std::string_view name);

// A client that sent the head of an upload of `declared` bytes and a few of
// them, and sends nothing more.
HttpClient stalledUpload(std::uint16_t port, std::string_view path, std::size_t declared = 100,
                         std::string_view contentType = "application/json");
// A client that sent half of a request head.
HttpClient halfHead(std::uint16_t port);
// "Host: 127.0.0.1:<port>" for a request to the gateway itself.
std::string hostField(std::uint16_t port);

}  // namespace tarrow::testing
