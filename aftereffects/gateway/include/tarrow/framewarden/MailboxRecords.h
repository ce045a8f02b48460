// The records exchanged with the After Effects panel through the mailbox
// folder, and the two in-memory records the mailbox hands to the routes.
//
// Files are one compact JSON object each. Decoding requires every listed key
// with its JSON type (only ScriptResult's "error" may be missing or null),
// ignores unknown keys and takes integers only when they are integral and
// within the signed 64-bit range. Value types; thread-compatible.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarrow::framewarden {

// "session.json": written by the gateway, read by the panel.
struct GatewaySession {
  std::int64_t protocolVersion = 1;
  std::string gatewaySession;
  bool enabled = true;
  std::int64_t stoppedSeq = 0;
  bool operator==(const GatewaySession&) const = default;
};

// "status.json": the panel's heartbeat.
struct ConnectorStatus {
  std::string gatewaySession;
  std::string phase;
  std::int64_t heartbeatSeq = 0;
  bool operator==(const ConnectorStatus&) const = default;
};

// "request.json" (the gateway's) and "inflight.json" (the panel's claimed copy).
struct ScriptRequest {
  std::int64_t protocolVersion = 1;
  std::string gatewaySession;
  std::string requestId;
  std::string code;
  bool operator==(const ScriptRequest&) const = default;
};

// "response.json": the panel's result of one script run.
struct ScriptResult {
  std::string gatewaySession;
  std::string requestId;
  bool ok = false;
  std::string stdoutText;  // "stdout"
  std::optional<std::string> error;
  bool truncated = false;
  bool operator==(const ScriptResult&) const = default;
};

// The answer to one script POST.
struct GatewayReply {
  int status = 200;
  std::string text;
  std::optional<std::string> requestID;
  bool operator==(const GatewayReply&) const = default;
};

// The body of GET /health.
struct GatewayHealth {
  std::string serviceId = "aftereffects";
  std::string backend;
  std::optional<std::string> message;
  bool operator==(const GatewayHealth&) const = default;
};

// A file that does not decode into its record.
class RecordDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string encodeRecord(const GatewaySession& record);
std::string encodeRecord(const ConnectorStatus& record);
std::string encodeRecord(const ScriptRequest& record);
std::string encodeRecord(const ScriptResult& record);  // "error" left out when absent
std::string encodeRecord(const GatewayHealth& record);  // "message" left out when absent

template <class Record>
Record decodeRecord(std::string_view json);  // throws RecordDecodingError
template <> GatewaySession decodeRecord<GatewaySession>(std::string_view json);
template <> ConnectorStatus decodeRecord<ConnectorStatus>(std::string_view json);
template <> ScriptRequest decodeRecord<ScriptRequest>(std::string_view json);
template <> ScriptResult decodeRecord<ScriptResult>(std::string_view json);

// The length of valid UTF-8 text in UTF-16 code units (the panel's unit for its limits).
std::size_t utf16Length(std::string_view utf8);

// Limits of a result's texts, in UTF-16 code units.
inline constexpr std::size_t kMaxStdoutUnits = 131072;
inline constexpr std::size_t kMaxErrorUnits = 32768;
// The valid range of "heartbeatSeq".
inline constexpr std::int64_t kMaxHeartbeatSeq = 9007199254740991;

}  // namespace tarrow::framewarden
