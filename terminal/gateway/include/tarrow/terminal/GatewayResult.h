// The two values every Shellwarden answer about work is made of.
//
// `GatewayResult` is an HTTP status with a ready JSON body shaped like the
// runner's result object, so that refusals, runner failures and accepted
// runner results read alike. `TaskSnapshot` is a consistent copy of one task
// record and renders as the task object of the HTTP API. Both are plain
// values, safe to copy between threads.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow::terminal {

struct GatewayResult {
  int status = 200;
  std::string data;  // one JSON object
  bool hasRunnerOutput = false;

  // The seven-key failure body with `message` in "error".
  static GatewayResult failure(int status, const std::string& message, bool timedOut = false);
  // Validates a runner result object (the bytes of the "result" value);
  // nullopt when it breaks a rule of the line protocol.
  static std::optional<GatewayResult> fromRunner(std::string_view bytes);
  // The same test on an already parsed value.
  static bool isValidRunnerResult(const nlohmann::json& object);
};

using WallClock = std::chrono::system_clock;

struct TaskSnapshot {
  std::string id;
  std::string status;
  WallClock::time_point createdAt;
  std::optional<WallClock::time_point> startedAt;
  std::optional<WallClock::time_point> finishedAt;
  std::string command;
  std::string cwd;
  std::int64_t timeoutMS = 0;
  std::int64_t maxOutputBytes = 0;
  bool cancelRequested = false;
  bool outputTruncated = false;
  std::optional<GatewayResult> result;
  std::string stdoutText;
  std::string stderrText;

  // The task object; `includeOutput` adds "stdout" and "stderr".
  nlohmann::json object(bool includeOutput) const;
};

}  // namespace tarrow::terminal
