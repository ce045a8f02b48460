// Shared fixtures of Shellwarden's tests: a private temporary folder, policy
// files, configurations pointing at the stand-in runner, and stand-in
// riskwardens.
#pragma once

#include "tarrow/terminal/TerminalConfiguration.h"
#include "tarrow/testing/WaitUntil.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrow::terminal::testsupport {

using tarrow::testing::waitUntil;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "shellwarden-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) std::abort();
    path_ = std::filesystem::canonical(made).string();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

// Empty when the file is missing or cannot be read to its end: a /proc file of
// a process that ends while it is read fails with ESRCH, which the stream
// reports by throwing.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

inline std::string servicesRoot() {
  const char* root = std::getenv("TARROW_SERVICES_ROOT");
  return root ? root : "";
}
inline std::string standInRunner() { return servicesRoot() + "/terminal/runner/run.mjs"; }
inline std::string nodeProgram() { return servicesRoot() + "/terminal/bin/node"; }
inline std::string realRiskwarden() { return servicesRoot() + "/terminal/bin/riskwarden"; }

// A riskwarden stand-in that allows every command.
inline std::string allowingRiskwarden(const TempDir& dir) {
  std::string path = dir / "allow-all";
  writeFile(path, "#!/bin/sh\ncat >/dev/null\necho '{\"allowed\":true}'\n", 0755);
  return path;
}

// A workspace folder, a policy file for it and a configuration that runs
// the stand-in runner. `extra` keys are merged into the policy.
struct TestSetup {
  std::string workspace;
  std::string policyPath;
  TerminalConfiguration configuration;
};

inline TestSetup makeSetup(const TempDir& dir, nlohmann::json extra = nlohmann::json::object(),
                       std::string node = nodeProgram(), std::string runner = standInRunner()) {
  TestSetup s;
  s.workspace = dir / "workspace";
  std::filesystem::create_directories(s.workspace);
  nlohmann::json policy = {{"workspace", s.workspace},
                           {"workspaces", {s.workspace}},
                           {"homes", {{s.workspace, dir / "home"}}},
                           {"tolvane_path", allowingRiskwarden(dir)}};
  policy.update(extra);
  s.policyPath = dir / "policy.json";
  writeFile(s.policyPath, policy.dump(), 0600);
  s.configuration = TerminalConfiguration::parse(
      {"Shellwarden", "--listen-port", "18790", "--node", node, "--runner", runner, "--policy", s.policyPath});
  return s;
}

// Whether the process is gone or only a zombie waiting to be reaped.
inline bool processGone(const std::string& pid) {
  std::string stat = readFile("/proc/" + pid + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

// Host pids of the live processes whose argument 0 is `name`. Commands run in
// a PID namespace of their own, so their "$$" means nothing here: tests name
// the processes they look for (bash's "exec -a").
inline std::vector<std::string> processesNamed(const std::string& name) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string commandLine = readFile("/proc/" + pid + "/cmdline");
    if (commandLine.substr(0, commandLine.find('\0')) == name && !processGone(pid)) found.push_back(pid);
  }
  return found;
}

// Waits (one generous bound) until no process is named `name`; true when none is.
inline bool waitUntilNoProcessNamed(const std::string& name) {
  return tarrow::testing::waitUntil([&] { return processesNamed(name).empty(); }, std::chrono::seconds(30));
}

// A process name no other test run uses.
inline std::string uniqueProcessName(const std::string& what) {
  return "tarrow-test-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
}

// Everything left on a blocking descriptor, up to its end.
inline std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// The gateway ignores SIGPIPE; so do its tests, which write to runners.
struct IgnoreSigpipe {
  IgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }
};

}  // namespace tarrow::terminal::testsupport
