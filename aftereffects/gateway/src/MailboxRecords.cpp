/*
 * Converts the mailbox records to and from JSON text. Encoders build one object per record type.
 * Decoders parse the text into an object and read each required key through helpers that throw
 * RecordDecodingError on a missing key or wrong type, so a record decodes fully or not at all.
 * utf16Length measures UTF-8 text in UTF-16 code units for the size caps.
 */
#include "tarrow/framewarden/MailboxRecords.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "tarrow/json/Read.h"
#include "tarrow/json/Write.h"

namespace tarrow::framewarden {
namespace {

using nlohmann::json;

// Library parse errors are rethrown as RecordDecodingError like every other decoding failure; a
// top-level array or scalar is rejected as well.
json parseObject(std::string_view text) {
  json value;
  try {
    value = tarrow::json::parse(text);
  } catch (const json::exception& error) {
    throw RecordDecodingError(std::string("JSON 无法解析：") + error.what());
  }
  if (!value.is_object()) throw RecordDecodingError("JSON 顶层不是对象");
  return value;
}

const json& member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw RecordDecodingError(std::string("缺少键 ") + key);
  return *it;
}

std::string stringMember(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_string()) throw RecordDecodingError(std::string("键 ") + key + " 不是字符串");
  return value.get<std::string>();
}

bool boolMember(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_boolean()) throw RecordDecodingError(std::string("键 ") + key + " 不是布尔值");
  return value.get<bool>();
}

std::int64_t intMember(const json& object, const char* key) {
  const json& value = member(object, key);
  const std::string bad = std::string("键 ") + key + " 不是 64 位整数";
  // An unsigned value above INT64_MAX would wrap in get<int64_t>, so it is rejected.
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw RecordDecodingError(bad);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    // A number written with a fraction or exponent still counts when it is integral.
    double number = value.get<double>();
    // 2^63 is exactly representable as a double but is one past INT64_MAX, so the upper bound is
    // exclusive. 3.0 and 1e3 decode as 3 and 1000; 2.5 and 1e19 are rejected.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
        number < 9223372036854775808.0) {
      return static_cast<std::int64_t>(number);
    }
  }
  throw RecordDecodingError(bad);
}

std::string write(const json& value) { return tarrow::json::write(value); }

}  // namespace

std::string encodeRecord(const GatewaySession& r) {
  return write(json{{"protocolVersion", r.protocolVersion},
                    {"gatewaySession", r.gatewaySession},
                    {"enabled", r.enabled},
                    {"stoppedSeq", r.stoppedSeq}});
}

std::string encodeRecord(const ConnectorStatus& r) {
  return write(json{{"gatewaySession", r.gatewaySession}, {"phase", r.phase}, {"heartbeatSeq", r.heartbeatSeq}});
}

std::string encodeRecord(const ScriptRequest& r) {
  return write(json{{"protocolVersion", r.protocolVersion},
                    {"gatewaySession", r.gatewaySession},
                    {"requestId", r.requestId},
                    {"code", r.code}});
}

std::string encodeRecord(const ScriptResult& r) {
  json value{{"gatewaySession", r.gatewaySession},
             {"requestId", r.requestId},
             {"ok", r.ok},
             {"stdout", r.stdoutText},
             {"truncated", r.truncated}};
  // error is written only when present; decoding treats an absent and a null error alike.
  if (r.error) value["error"] = *r.error;
  return write(value);
}

std::string encodeRecord(const GatewayHealth& r) {
  json value{{"serviceId", r.serviceId}, {"backend", r.backend}};
  if (r.message) value["message"] = *r.message;
  return write(value);
}

template <>
GatewaySession decodeRecord<GatewaySession>(std::string_view text) {
  json o = parseObject(text);
  return GatewaySession{intMember(o, "protocolVersion"), stringMember(o, "gatewaySession"), boolMember(o, "enabled"),
                        intMember(o, "stoppedSeq")};
}

template <>
ConnectorStatus decodeRecord<ConnectorStatus>(std::string_view text) {
  json o = parseObject(text);
  return ConnectorStatus{stringMember(o, "gatewaySession"), stringMember(o, "phase"), intMember(o, "heartbeatSeq")};
}

template <>
ScriptRequest decodeRecord<ScriptRequest>(std::string_view text) {
  json o = parseObject(text);
  return ScriptRequest{intMember(o, "protocolVersion"), stringMember(o, "gatewaySession"),
                       stringMember(o, "requestId"), stringMember(o, "code")};
}

template <>
ScriptResult decodeRecord<ScriptResult>(std::string_view text) {
  json o = parseObject(text);
  ScriptResult r;
  r.gatewaySession = stringMember(o, "gatewaySession");
  r.requestId = stringMember(o, "requestId");
  r.ok = boolMember(o, "ok");
  r.stdoutText = stringMember(o, "stdout");
  // A null error leaves r.error empty, just as a missing key does.
  if (auto it = o.find("error"); it != o.end() && !it->is_null()) {
    if (!it->is_string()) throw RecordDecodingError("键 error 不是字符串");
    r.error = it->get<std::string>();
  }
  r.truncated = boolMember(o, "truncated");
  return r;
}

std::size_t utf16Length(std::string_view utf8) {
  // Example: "é" (C3 A9) counts 1 and a four-byte emoji counts 2, so the caps compare against
  // UTF-16 lengths.
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;       // four-byte sequences lie outside the BMP: a surrogate pair
  }
  return units;
}

}  // namespace tarrow::framewarden
