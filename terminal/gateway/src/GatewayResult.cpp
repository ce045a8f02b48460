#include "tarrow/terminal/GatewayResult.h"

#include "tarrow/json/Write.h"
#include "tarrow/terminal/JsonDocument.h"
#include "tarrow/text/Text.h"

namespace tarrow::terminal {

GatewayResult GatewayResult::failure(int status, const std::string& message, bool timedOut) {
  nlohmann::json body = {
      {"stdout", ""},        {"stderr", ""},   {"exit_code", nullptr}, {"timed_out", timedOut},
      {"output_truncated", false}, {"blocked", false}, {"error", message},
  };
  return GatewayResult{status, json::write(body), false};
}

bool GatewayResult::isValidRunnerResult(const nlohmann::json& o) {
  if (!o.is_object()) return false;
  auto is = [&](const char* key, auto test) {
    auto it = o.find(key);
    return it != o.end() && test(*it);
  };
  auto isString = [](const nlohmann::json& v) { return v.is_string(); };
  auto isBool = [](const nlohmann::json& v) { return v.is_boolean(); };
  return is("stdout", isString) && is("stderr", isString) && is("timed_out", isBool) &&
         is("output_truncated", isBool) && is("blocked", isBool) &&
         is("error", [](const nlohmann::json& v) { return v.is_string() || v.is_null(); }) &&
         is("exit_code", [](const nlohmann::json& v) { return v.is_null() || isIntegralNumber(v); });
}

std::optional<GatewayResult> GatewayResult::fromRunner(std::string_view bytes) {
  nlohmann::json object = parseJsonValue(bytes);
  if (!isValidRunnerResult(object)) return std::nullopt;
  int status = object["blocked"].get<bool>() ? 403 : object["timed_out"].get<bool>() ? 504 : 200;
  return GatewayResult{status, std::string(bytes), true};
}

nlohmann::json TaskSnapshot::object(bool includeOutput) const {
  auto stamp = [](const std::optional<WallClock::time_point>& t) -> nlohmann::json {
    return t ? nlohmann::json(text::iso8601Utc(*t)) : nlohmann::json(nullptr);
  };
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
    nlohmann::json body = parseJsonValue(result->data);
    if (body.is_object()) {
      for (const auto& [key, value] : body.items())
        if (key != "stdout" && key != "stderr") o[key] = value;
      if (includeOutput) {
        auto text = [&](const char* key) {
          auto it = body.find(key);
          return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        o["stdout"] = text("stdout");
        o["stderr"] = text("stderr");
      }
      auto truncated = body.find("output_truncated");
      o["output_truncated"] = outputTruncated || (truncated != body.end() && truncated->is_boolean() && truncated->get<bool>());
    }
  }
  return o;
}

}  // namespace tarrow::terminal
