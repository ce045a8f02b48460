// Which developer tools the sandboxed shell can use, and whether an SSH agent
// with keys is reachable from it, found by running one fixed script through
// the terminal runner exactly as a task would run.
//
// Probes run on threads the inventory owns; they are not tasks (no limit, no
// listing, no cancel). Destroying the inventory stops the runners of probes
// still in flight and joins their threads, so that no probe outlives the
// service.
//
// Thread-safety: every operation may be called from any thread; the lock is
// held only while fields are read or replaced, never while a runner runs.
#pragma once

#include "tarrow/terminal/RunnerJob.h"
#include "tarrow/terminal/TerminalConfiguration.h"
#include "tarrow/terminal/WorkerSet.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tarrow::terminal {

class ToolInventory {
 public:
  ToolInventory() = default;
  ToolInventory(const ToolInventory&) = delete;
  ToolInventory& operator=(const ToolInventory&) = delete;
  ~ToolInventory();

  // Starts one probe in the background and returns at once.
  void probe(const TerminalConfiguration& configuration);
  // {"sandbox", "tools_status", "tools", "ssh_agent"}; "sandbox" is
  // {"status", "error"}: "probing" until the first probe has run, then what
  // the runner reported ("confined", "unavailable" with the error naming
  // what is missing, "stand-in"), or "unknown" from a runner that does not say.
  nlohmann::json health();
  // Waits until no probe is in flight (tests and shutdown).
  bool waitIdle(std::chrono::milliseconds timeout) { return probes_.waitIdle(timeout); }

  static const std::string& script();
  static nlohmann::json parse(std::string_view output);
  static nlohmann::json parseSSHAgent(std::string_view output);
  // Applies one probe's outcome under the lock.
  void apply(const GatewayResult& result);

 private:
  std::mutex lock_;
  std::string status_ = "probing";
  nlohmann::json found_ = nlohmann::json::object();
  nlohmann::json sshAgent_ = nullptr;
  nlohmann::json sandbox_ = {{"status", "probing"}, {"error", nullptr}};
  bool closing_ = false;
  std::set<std::shared_ptr<RunnerJob>> running_;
  WorkerSet probes_;  // last: joined before the fields its items touch go away
};

}  // namespace tarrow::terminal
