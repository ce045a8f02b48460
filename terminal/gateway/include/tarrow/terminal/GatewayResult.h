// The two values every Shellwarden answer about work is made of.
//
// `GatewayResult` is an HTTP status with a body shaped like the runner's
// result object, so that refusals, runner failures and accepted runner
// results read alike. The body stays a typed value from the runner's line to
// the reply: it is read once, where the line arrives, and written once, where
// the reply goes out. `TaskSnapshot` is a consistent copy of one task record
// and renders as the task object of the HTTP API. Both are plain values, safe
// to copy between threads.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarrow::terminal {

// A runner result object: the seven keys every result carries, and whatever
// further keys the runner added, which pass through to the task object.
struct ResultBody {
  std::string stdoutText;
  std::string stderrText;
  // null, or the number exactly as the runner wrote it (2.0 stays 2.0 and
  // 1e300 stays 1e300), so that it goes out as it came in.
  nlohmann::json exitCode;
  bool timedOut = false;
  bool outputTruncated = false;
  bool blocked = false;
  std::optional<std::string> error;
  nlohmann::json furtherKeys = nlohmann::json::object();

  // The result object as JSON, further keys included.
  nlohmann::json object() const;
};

struct GatewayResult {
  int status = 200;
  ResultBody data;
  bool hasRunnerOutput = false;

  // The seven-key failure body with `message` in "error".
  static GatewayResult failure(int status, const std::string& message, bool timedOut = false);
  // Validates a runner result object (the parsed "result" value of the
  // result line); nullopt when it breaks a rule of the line protocol.
  static std::optional<GatewayResult> fromRunner(nlohmann::json object);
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
