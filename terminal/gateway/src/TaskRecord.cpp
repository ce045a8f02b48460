#include "tarrow/terminal/TaskRecord.h"

#include "tarrow/json/Write.h"
#include "tarrow/terminal/JsonDocument.h"
#include "tarrow/text/Text.h"

namespace tarrow::terminal {

TaskRecord::TaskRecord(const TerminalConfiguration& configuration, RunnerRequest request,
                       std::shared_ptr<const UptimeClock> clock)
    : id_(text::asciiLower(text::makeUuid())),
      request_(std::move(request)),
      createdAt_(WallClock::now()),
      job_(configuration, std::move(clock)),
      window_(static_cast<std::size_t>(request_.max_output_bytes)) {}

void TaskRecord::run() {
  {
    std::lock_guard guard(lock_);
    startedAt_ = WallClock::now();
  }
  GatewayResult result =
      job_.run(request_, [this](const std::string& stream, const std::string& text) { capture(stream, text); });

  std::lock_guard guard(lock_);
  finishedAt_ = WallClock::now();
  nlohmann::json body = parseJsonValue(result.data);
  if (!body.is_object()) body = nlohmann::json::object();
  if (!result.hasRunnerOutput) {
    auto [out, err] = window_.texts();
    body["stdout"] = out;
    body["stderr"] = err;
    body["output_truncated"] = window_.truncated();
  }
  result_ = GatewayResult{result.status, json::write(body), result.hasRunnerOutput};
  status_ = decideStatus(cancelRequested_, result.status, body);
  window_.clear();
}

std::string TaskRecord::decideStatus(bool cancelRequested, int httpStatus, const nlohmann::json& body) {
  auto isTrue = [&](const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_boolean() && it->get<bool>();
  };
  if (cancelRequested) return "cancelled";
  if (isTrue("blocked")) return "blocked";
  if (isTrue("timed_out")) return "timed_out";
  if (httpStatus > 399) return "failed";
  auto error = body.find("error");
  if (error != body.end() && error->is_string()) return "failed";
  auto exitCode = body.find("exit_code");
  if (exitCode != body.end() && exitCode->is_number())
    return isNumberWithIntegerValueZero(*exitCode) ? "completed" : "failed";
  return "failed";
}

void TaskRecord::capture(const std::string& stream, const std::string& text) {
  if (text.empty()) return;
  std::lock_guard guard(lock_);
  window_.capture(stream, text);
}

bool TaskRecord::hasResult() {
  std::lock_guard guard(lock_);
  return result_.has_value();
}

void TaskRecord::requestStop(StopReason reason) {
  std::lock_guard guard(lock_);
  if (result_) return;
  cancelRequested_ = true;
  job_.stop(reason);
}

TaskSnapshot TaskRecord::snapshot() {
  std::lock_guard guard(lock_);
  TaskSnapshot s;
  s.id = id_;
  s.status = status_;
  s.createdAt = createdAt_;
  s.startedAt = startedAt_;
  s.finishedAt = finishedAt_;
  s.command = request_.command;
  s.cwd = request_.cwd;
  s.timeoutMS = request_.timeout_ms;
  s.maxOutputBytes = request_.max_output_bytes;
  s.cancelRequested = cancelRequested_;
  s.outputTruncated = window_.truncated();
  s.result = result_;
  auto [out, err] = window_.texts();
  s.stdoutText = std::move(out);
  s.stderrText = std::move(err);
  return s;
}

}  // namespace tarrow::terminal
