/*
 * Converts between task results and JSON. A runner's final object is checked and split into the
 * seven known result keys and any further keys, a failure value is built from a status and a
 * message, and a task snapshot is rendered with defaults until a result exists.
 */
#include "tarrow/terminal/GatewayResult.h"

#include "tarrow/terminal/JsonDocument.h"
#include "tarrow/text/Text.h"

#include <array>

namespace tarrow::terminal {
namespace {

// These keys are taken out of a runner object once they are read, so whatever remains goes to
// furtherKeys.
constexpr std::array<const char*, 7> resultKeys = {"stdout",  "stderr", "exit_code", "timed_out",
                                                  "output_truncated", "blocked", "error"};

nlohmann::json errorValue(const std::optional<std::string>& error) {
  return error ? nlohmann::json(*error) : nlohmann::json(nullptr);
}

}  // namespace

// The object is built from furtherKeys first, so the seven fixed keys written afterwards replace
// any member with the same name.
nlohmann::json ResultBody::object() const {
  nlohmann::json o = furtherKeys;
  o["stdout"] = stdoutText;
  o["stderr"] = stderrText;
  o["exit_code"] = exitCode;
  o["timed_out"] = timedOut;
  o["output_truncated"] = outputTruncated;
  o["blocked"] = blocked;
  o["error"] = errorValue(error);
  return o;
}

// The third member is false here and true in fromRunner, which separates gateway-made failures
// from results the runner reported.
GatewayResult GatewayResult::failure(int status, const std::string& message, bool timedOut) {
  ResultBody body;
  body.timedOut = timedOut;
  body.error = message;
  return GatewayResult{status, std::move(body), false};
}

// Returns nullopt unless all seven keys are present with the expected types; unknown extra keys do
// not make the object invalid and are kept.
std::optional<GatewayResult> GatewayResult::fromRunner(nlohmann::json o) {
  if (!o.is_object()) return std::nullopt;
  auto is = [&](const char* key, auto test) {
    auto it = o.find(key);
    return it != o.end() && test(*it);
  };
  auto isString = [](const nlohmann::json& v) { return v.is_string(); };
  auto isBool = [](const nlohmann::json& v) { return v.is_boolean(); };
  bool valid = is("stdout", isString) && is("stderr", isString) && is("timed_out", isBool) &&
               is("output_truncated", isBool) && is("blocked", isBool) &&
               is("error", [](const nlohmann::json& v) { return v.is_string() || v.is_null(); }) &&
               is("exit_code", [](const nlohmann::json& v) { return v.is_null() || isIntegralNumber(v); });
  if (!valid) return std::nullopt;

  ResultBody body;
  body.stdoutText = std::move(o["stdout"].get_ref<std::string&>());
  body.stderrText = std::move(o["stderr"].get_ref<std::string&>());
  body.exitCode = std::move(o["exit_code"]);
  body.timedOut = o["timed_out"].get<bool>();
  body.outputTruncated = o["output_truncated"].get<bool>();
  body.blocked = o["blocked"].get<bool>();
  if (o["error"].is_string()) body.error = std::move(o["error"].get_ref<std::string&>());
  // Erasing the known keys before the move means furtherKeys can never contain a result key.
  for (const char* key : resultKeys) o.erase(key);
  body.furtherKeys = std::move(o);

  // Blocked takes precedence over timed out: an object with both set to true gets 403, and one
  // with neither gets 200.
  int status = body.blocked ? 403 : body.timedOut ? 504 : 200;
  return GatewayResult{status, std::move(body), true};
}

nlohmann::json TaskSnapshot::object(bool includeOutput) const {
  auto stamp = [](const std::optional<WallClock::time_point>& t) -> nlohmann::json {
    return t ? nlohmann::json(text::iso8601Utc(*t)) : nlohmann::json(nullptr);
  };
  // These are the values shown while no result is stored yet; a stored result overwrites them
  // further down.
  nlohmann::json o = {
      {"task_id", id},
      {"status", status},
      {"command", command},
      {"cwd", cwd},
      {"created_at", text::iso8601Utc(createdAt)},
      {"started_at", stamp(startedAt)},
      {"finished_at", stamp(finishedAt)},
      {"timeout_ms", timeoutMS},
      {"max_output_bytes", maxOutputBytes},
      {"cancel_requested", cancelRequested},
      {"exit_code", nullptr},
      {"timed_out", false},
      {"output_truncated", outputTruncated},
      {"blocked", false},
      {"error", nullptr},
  };
  if (includeOutput) {
    o["stdout"] = stdoutText;
    o["stderr"] = stderrText;
  }
  if (result) {
    const ResultBody& body = result->data;
    o["exit_code"] = body.exitCode;
    o["timed_out"] = body.timedOut;
    o["blocked"] = body.blocked;
    o["error"] = errorValue(body.error);
    // A further key named like a task key replaces it; none can be named
    // like the seven result keys, which were taken out when the line was read.
    for (const auto& [key, value] : body.furtherKeys.items()) o[key] = value;
    if (includeOutput) {
      o["stdout"] = body.stdoutText;
      o["stderr"] = body.stderrText;
    }
    // The flag is true if either the output window or the runner reported truncation.
    o["output_truncated"] = outputTruncated || body.outputTruncated;
  }
  return o;
}

}  // namespace tarrow::terminal
