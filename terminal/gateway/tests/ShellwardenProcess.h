// Starts the real Shellwarden executable from the bundle on a free port and
// talks to it over HTTP as an agent would.
#pragma once

#include "TestSupport.h"

#include "tarrow/testing/GatewayProcess.h"
#include "tarrow/testing/HttpClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace tarrow::terminal::testsupport {

struct Reply {
  int status = 0;
  std::string contentType;
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Shellwarden started with `arguments` alone, for runs that end by themselves;
// its home and output files are in `folder`, named after `name`.
inline std::unique_ptr<tarrow::testing::GatewayProcess> startShellwarden(std::vector<std::string> arguments,
                                                                         const std::string& folder,
                                                                         const std::string& name) {
  tarrow::testing::GatewayLaunch launch;
  launch.argv = {tarrow::testing::bundleProgram("Shellwarden").string()};
  launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
  launch.home = folder;
  launch.name = name;
  return std::make_unique<tarrow::testing::GatewayProcess>(launch);
}

class Shellwarden {
 public:
  // Starts Shellwarden with the policy and waits until it answers. Its home
  // and output files are in the policy's folder. A launcher (a program and
  // its arguments, setpriv say) starts Shellwarden as another user.
  explicit Shellwarden(const std::string& policyPath, std::string node = nodeProgram(),
                       std::string runner = standInRunner(), std::vector<std::string> launcher = {}) {
    port = tarrow::testing::freeLoopbackPort();
    tarrow::testing::GatewayLaunch launch;
    launch.argv = {tarrow::testing::bundleProgram("Shellwarden").string(),
                   "--listen-port", std::to_string(port), "--node", node, "--runner", runner, "--policy", policyPath};
    launch.argv.insert(launch.argv.begin(), launcher.begin(), launcher.end());
    launch.home = std::filesystem::path(policyPath).parent_path();
    launch.name = "shellwarden-" + std::filesystem::path(policyPath).stem().string();
    process = std::make_unique<tarrow::testing::GatewayProcess>(launch);
    // The start-up line comes before the bind; then the port answers.
    const std::string startLine = "shellwarden http://127.0.0.1:" + std::to_string(port) + "/";
    if (!process->waitForOutput(startLine + "\n")) ADD_FAILURE() << "no start-up line: " << process->standardError();
    std::string out = process->standardOutput();
    EXPECT_EQ(out.substr(0, out.find('\n')), startLine);
    if (!process->waitAccepting(port)) ADD_FAILURE() << "Shellwarden did not start listening";
  }

  Reply request(const std::string& method, const std::string& path, const std::string& body = {},
                std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}}) {
    headers.insert(headers.begin(), {"Host", "127.0.0.1:" + std::to_string(port)});
    return send(tarrow::testing::buildRequest(method, path, headers, body));
  }
  Reply send(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto client = tarrow::testing::HttpClient::connect(port);
    client.send(bytes);
    auto response = client.readResponse(timeout);
    if (!response) return Reply{};
    return Reply{response->status, response->header("Content-Type").value_or(""), response->body};
  }
  Reply post(const nlohmann::json& body) { return request("POST", "/", body.dump()); }

  std::uint16_t port = 0;
  std::unique_ptr<tarrow::testing::GatewayProcess> process;
};

}  // namespace tarrow::terminal::testsupport
