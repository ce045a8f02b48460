// Starts the real Shellwarden executable from the bundle on a free port and
// talks to it over HTTP as an agent would.
#pragma once

#include "TestSupport.h"

#include "tarrow/posix/Spawn.h"
#include "tarrow/testing/HttpClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <thread>

namespace tarrow::terminal::testsupport {

// With TARROW_BUNDLE_MACOS unset, the result is just "/Shellwarden".
inline std::string shellwardenProgram() {
  const char* macos = std::getenv("TARROW_BUNDLE_MACOS");
  return std::string(macos ? macos : "") + "/Shellwarden";
}

struct Reply {
  // A Reply with status 0 and an empty body means send() got no response in time.
  int status = 0;
  std::string contentType;
  std::string body;
  // Parses without throwing, so a body that is not JSON yields a discarded value.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class GatewayProcess {
 public:
  // Starts Shellwarden with the policy and waits until it answers.
  // A launcher (a program and its arguments, setpriv say) starts Shellwarden
  // as another user.
  explicit GatewayProcess(const std::string& policyPath, std::string node = nodeProgram(),
                          std::string runner = standInRunner(), std::vector<std::string> launcher = {}) {
    port = tarrow::testing::freeLoopbackPort();
    posix::SpawnOptions options;
    options.program = shellwardenProgram();
    options.arguments = {"--listen-port", std::to_string(port), "--node", node, "--runner", runner,
                         "--policy", policyPath};
    // The launcher goes in front of the Shellwarden path. With launcher {"setpriv", "--reuid",
    // "u"}, the program becomes setpriv and the arguments become "--reuid", "u", the Shellwarden
    // path, then the usual options.
    if (!launcher.empty()) {
      options.arguments.insert(options.arguments.begin(), options.program);
      options.arguments.insert(options.arguments.begin(), launcher.begin() + 1, launcher.end());
      options.program = launcher.front();
    }
    // stdout is piped so that readLine() can read the start-up line.
    options.standardOutput = posix::StdioMode::Pipe;
    options.standardInput = posix::StdioMode::Null;
    process.emplace(posix::ChildProcess::spawn(options));
    // The start-up line comes before the bind; then the port answers.
    std::string line = readLine();
    EXPECT_EQ(line, "shellwarden http://127.0.0.1:" + std::to_string(port) + "/");
    bool listening = false;
    waitUntil([&] {
      try {
        auto client = tarrow::testing::HttpClient::connect(port);
        listening = true;
      } catch (const tarrow::testing::HttpClientError&) {
      }
      // The loop stops as soon as a connection succeeds or the child has exited, so a child that
      // dies early does not hang the wait.
      return listening || process->hasExited();
    });
    if (!listening) ADD_FAILURE() << "Shellwarden did not start listening";
  }
  ~GatewayProcess() {
    if (process && !process->hasExited()) {
      // SIGTERM, then up to 30 seconds for the child to exit.
      process->signalProcess(SIGTERM);
      process->waitFor(std::chrono::seconds(30));
    }
  }

  // Reads one byte at a time so that nothing past the newline is consumed. It stops after 30
  // seconds without data, or at end of file or a read error, and returns whatever it has, which is
  // an empty string if the child died silently.
  std::string readLine() {
    std::string line;
    char c;
    for (;;) {
      pollfd p{process->standardOutput().get(), POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) break;
      if (::read(p.fd, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  Reply request(const std::string& method, const std::string& path, const std::string& body = {},
                std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}}) {
    // Host is prepended to the caller's headers.
    headers.insert(headers.begin(), {"Host", "127.0.0.1:" + std::to_string(port)});
    return send(tarrow::testing::buildRequest(method, path, headers, body));
  }
  Reply send(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    // Every request opens a fresh connection.
    auto client = tarrow::testing::HttpClient::connect(port);
    client.send(bytes);
    auto response = client.readResponse(timeout);
    if (!response) return Reply{};
    return Reply{response->status, response->header("Content-Type").value_or(""), response->body};
  }
  Reply post(const nlohmann::json& body) { return request("POST", "/", body.dump()); }

  std::uint16_t port = 0;
  std::optional<posix::ChildProcess> process;
};

}  // namespace tarrow::terminal::testsupport
