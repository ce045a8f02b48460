/*
 * Turns mailbox outcomes into HTTP replies and health reports. Each ReplyCase maps to a fixed row:
 * error code, HTTP status, message, and whether the request id is attached. makeReply renders that
 * row as two text lines. Script results become 200 or 500 with their stdout, or 502 when cleanup
 * failed afterwards. healthMessage picks at most one message from HealthFacts by a fixed priority.
 */
#include "tarrow/framewarden/MailboxReplies.h"

#include "tarrow/framewarden/FramewardenTexts.h"

namespace tarrow::framewarden {
namespace {

// carriesId decides whether makeReply keeps the request id it is given.
struct ReplyRow {
  std::string_view code;
  int status;
  bool carriesId;
  std::string_view message;
};

ReplyRow row(ReplyCase replyCase) {
  using namespace texts;
  switch (replyCase) {
    // Cases decided before publication carry no id; cases where the request may have reached the
    // panel carry it.
    case ReplyCase::bodyUnreadable: return {"AE_INVALID_REQUEST", 400, false, kBodyUnreadable};
    case ReplyCase::noScript: return {"AE_INVALID_REQUEST", 400, false, kNoScript};
    case ReplyCase::emptyScript: return {"AE_INVALID_REQUEST", 400, false, kEmptyScript};
    case ReplyCase::scriptTooLarge: return {"AE_REQUEST_TOO_LARGE", 413, false, kScriptTooLarge};
    case ReplyCase::busyPreviousUnfinished: return {"AE_BUSY", 503, false, kPreviousUnfinished};
    case ReplyCase::resetRequiredPreviousUnfinished: return {"AE_RESET_REQUIRED", 503, false, kPreviousUnfinished};
    case ReplyCase::instanceConflict: return {"AE_INSTANCE_CONFLICT", 503, false, kNoSingleInstance};
    case ReplyCase::notConnectedNoSingleInstance: return {"AE_NOT_CONNECTED", 503, false, kNoSingleInstance};
    case ReplyCase::notConnectedPanelNotStarted: return {"AE_NOT_CONNECTED", 503, false, kPanelNotStarted};
    case ReplyCase::notSubmittedFolderUnreadable: return {"AE_NOT_SUBMITTED", 503, false, kFolderUnreadable};
    case ReplyCase::busyLeftoverFiles: return {"AE_BUSY", 503, false, kLeftoverFiles};
    case ReplyCase::notSubmittedNotPublished: return {"AE_NOT_SUBMITTED", 503, false, kNotPublished};
    case ReplyCase::deliveryUnknownPublicationUncertain:
      return {"AE_DELIVERY_UNKNOWN", 502, true, kPublicationUncertain};
    case ReplyCase::deliveryUnknownCallerGone: return {"AE_DELIVERY_UNKNOWN", 502, true, kCallerGone};
    case ReplyCase::notExecutedWithdrawn: return {"AE_NOT_EXECUTED", 504, true, kWithdrawn};
    case ReplyCase::resultInvalid: return {"AE_RESULT_INVALID", 502, true, kResultInvalid};
    case ReplyCase::deliveryUnknownNoResult: return {"AE_DELIVERY_UNKNOWN", 502, true, kNoResult};
    case ReplyCase::deliveryUnknownCleanupFailed: return {"AE_DELIVERY_UNKNOWN", 502, true, kCleanupFailed};
  }
  // Reached only for a value outside the listed cases, which is answered as delivery unknown.
  return {"AE_DELIVERY_UNKNOWN", 502, true, texts::kNoResult};
}

}  // namespace

GatewayReply makeReply(ReplyCase replyCase, std::optional<std::string> requestID) {
  ReplyRow r = row(replyCase);
  GatewayReply reply;
  reply.status = r.status;
  reply.text.append(r.code).append("\n").append(r.message).append("\n");
  if (r.carriesId) reply.requestID = std::move(requestID);
  return reply;
}

// Example: ok with stdout "1" and truncated false gives "1". A failure with error E gives the
// script error code followed by E, a newline, then the stdout.
std::string format(const ScriptResult& result) {
  std::string body = result.stdoutText;
  if (result.truncated) body.append(texts::kTruncatedMark);
  if (result.ok) return body;
  std::string text(texts::kScriptErrorCode);
  text.append(result.error ? std::string_view(*result.error) : texts::kScriptFailed);
  text.append("\n").append(body);
  return text;
}

GatewayReply resultReply(const ScriptResult& result, std::string requestID) {
  return GatewayReply{result.ok ? 200 : 500, format(result), std::move(requestID)};
}

GatewayReply cleanupFailedReply(const ScriptResult& result, std::string requestID) {
  std::string text(texts::kCleanupFailedHeader);
  text.append(format(result)).append("\n");
  return GatewayReply{502, std::move(text), std::move(requestID)};
}

std::optional<std::string> healthMessage(const HealthFacts& f) {
  // Priority runs as follows: a requested reset first, then leftover files, then a finished exit
  // cleanup, a stopped panel, and finally not connected. Leftovers say running only while a stop
  // is awaited, and a lone request.json also needs a claim.
  if (f.resetRequested) return std::string(texts::kHealthResetRequested);
  if (f.leftovers.size() == 1 && f.leftovers.front() == "request.json") {
    if (f.pendingClaimed && f.stopWaiting) return std::string(texts::kHealthRunning);
    return std::nullopt;
  }
  if (!f.leftovers.empty()) {
    if (f.stopWaiting) return std::string(texts::kHealthRunning);
    return std::nullopt;
  }
  if (f.resetCompleted) return std::string(texts::kHealthExitCleaned);
  if (f.phase && *f.phase == "stopped") return std::string(texts::kHealthStopped);
  if (f.connected) return std::nullopt;
  return std::string(texts::kHealthNotConnected);
}

GatewayHealth makeHealth(const HealthFacts& facts) {
  GatewayHealth health;
  health.serviceId = std::string(texts::kServiceId);
  // backend depends on connected alone, while message may be absent even when not connected.
  health.backend = std::string(facts.connected ? texts::kBackendConnected : texts::kBackendNotConnected);
  health.message = healthMessage(facts);
  return health;
}

}  // namespace tarrow::framewarden
