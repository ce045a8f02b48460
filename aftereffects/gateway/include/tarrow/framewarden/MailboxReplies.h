// The replies Framewarden gives to a script POST and the health message,
// built from the texts in FramewardenTexts.h. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarrow/framewarden/MailboxRecords.h"

namespace tarrow::framewarden {

enum class ReplyCase {
  bodyUnreadable,
  noScript,
  emptyScript,
  scriptTooLarge,
  busyPreviousUnfinished,
  resetRequiredPreviousUnfinished,
  instanceConflict,
  notConnectedNoSingleInstance,
  notConnectedPanelNotStarted,
  notSubmittedFolderUnreadable,
  busyLeftoverFiles,
  notSubmittedNotPublished,
  deliveryUnknownPublicationUncertain,
  deliveryUnknownCallerGone,
  notExecutedWithdrawn,
  resultInvalid,
  deliveryUnknownNoResult,
  deliveryUnknownCleanupFailed,
};

// The coded refusal of `replyCase`: code line, message line, each ended by a
// line feed. The request id is kept only for the cases that carry one.
GatewayReply makeReply(ReplyCase replyCase, std::optional<std::string> requestID = std::nullopt);

// The text made of a script's result.
std::string format(const ScriptResult& result);
// 200 with the formatted result when it succeeded, else 500.
GatewayReply resultReply(const ScriptResult& result, std::string requestID);
// 502 AE_CLEANUP_FAILED embedding the formatted result.
GatewayReply cleanupFailedReply(const ScriptResult& result, std::string requestID);

// What the health message is chosen from.
struct HealthFacts {
  bool resetRequested = false;
  std::vector<std::string> leftovers;  // the scan's names; {"unreadable"} when it failed
  bool pendingClaimed = false;         // a request is pending and claimed
  bool stopWaiting = false;            // a "stopped" status awaits its cleanup
  bool resetCompleted = false;
  std::optional<std::string> phase;
  bool connected = false;
};

std::optional<std::string> healthMessage(const HealthFacts& facts);
GatewayHealth makeHealth(const HealthFacts& facts);

}  // namespace tarrow::framewarden
