/*
 * Runs one script request at a time with a panel through files in a shared folder. execute
 * publishes request.json. Each tick reads status.json for heartbeats, and inflight.json and
 * response.json for the claim and the result; it then removes the transient files and answers the
 * waiting caller. All state sits behind mutex_: finishHTTP queues replies in outbox_ while the
 * lock is held, and deliver runs them only after release. blocked_ refuses new work whenever
 * leftover or unreadable files or a failed cleanup leave the folder in doubt, until a later
 * cleanup or withdrawal clears it.
 */
#include "tarrow/framewarden/Mailbox.h"

#include <ctime>
#include <exception>

#include "tarrow/framewarden/FramewardenTexts.h"
#include "tarrow/text/Text.h"

namespace tarrow::framewarden {
namespace {

// A ready heartbeat counts for 10 seconds: if it is seen when now_() is 100.0, the panel is ready
// at 109.5 and not at 110.5.
constexpr double kReadyWindowSeconds = 10.0;

GatewaySession newSession(bool enabled) {
  return GatewaySession{1, text::makeUuid(), enabled, 0};
}

}  // namespace

double Mailbox::uptime() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Mailbox::Mailbox(MailboxFiles& files, double timeout, Clock now, Instances instances)
    : files_(files), timeout_(timeout), now_(std::move(now)), instances_(std::move(instances)) {
  // Publishing stages through session.tmp with an exclusive create, so a stale session.tmp would
  // make the publish below throw.
  files_.remove("session.tmp");
  std::vector<std::string> present = scan(false);
  // Transient files left from an earlier run block work, and the session is published as disabled
  // until a tick resolves them.
  blocked_ = !present.empty();
  session_ = newSession(present.empty());
  files_.publish(session_, "session.json", true);
}

GatewaySession Mailbox::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

bool Mailbox::blockedForTesting() const {
  std::lock_guard lock(mutex_);
  return blocked_;
}

void Mailbox::deliver(Outbox outbox) {
  for (auto& [handler, reply] : outbox) {
    if (handler) handler(std::move(reply));
  }
}

std::vector<std::string> Mailbox::scan(bool skipStatusTmp) const {
  std::vector<std::string> present;
  for (std::string_view name : kTransientMailboxFiles) {
    if (skipStatusTmp && name == "status.tmp") continue;
    if (files_.exists(name)) present.emplace_back(name);
  }
  return present;
}

bool Mailbox::isReady() const {
  return !blocked_ && !resetRequested_ && session_.enabled && phase_ && *phase_ == "ready" && heartbeatProgressed_ &&
         heartbeatAt_ && now_() - *heartbeatAt_ <= kReadyWindowSeconds;
}

void Mailbox::execute(std::string code, std::string requestID, ReplyHandler reply) {
  std::optional<GatewayReply> immediate;
  Outbox out;
  {
    std::lock_guard lock(mutex_);
    tickLocked();
    // Checks run in this order: unfinished request or block, instance count, readiness, then
    // leftover files other than status.tmp. The first check that fails picks the reply.
    immediate = [&]() -> std::optional<GatewayReply> {
      if (pending_ || blocked_ || stopping_) {
        return makeReply(resetRequested_ ? ReplyCase::resetRequiredPreviousUnfinished
                                         : ReplyCase::busyPreviousUnfinished);
      }
      AEInstances count = instances_();
      if (count == AEInstances::multiple) return makeReply(ReplyCase::instanceConflict);
      if (count != AEInstances::one) return makeReply(ReplyCase::notConnectedNoSingleInstance);
      if (!isReady()) return makeReply(ReplyCase::notConnectedPanelNotStarted);
      try {
        if (!scan(true).empty()) {
          blocked_ = true;
          return makeReply(ReplyCase::busyLeftoverFiles);
        }
      } catch (const std::exception&) {
        blocked_ = true;
        return makeReply(ReplyCase::notSubmittedFolderUnreadable);
      }

      // With now_() at 50 and timeout_ 30, an unclaimed request is withdrawn at the first tick
      // where now_() is 80 or more.
      pending_ = Pending{ScriptRequest{1, session_.gatewaySession, requestID, std::move(code)},
                         now_() + timeout_, false, false, nullptr, std::nullopt};
      try {
        // replace is false, so this fails rather than overwrite a request.json that is already
        // there.
        files_.publish(pending_->request, "request.json", false);
      } catch (const std::exception&) {
        // Decide what the panel may have seen: whatever may have reached it stays pending.
        blocked_ = true;
        bool mayHaveReached = true;
        try {
          mayHaveReached = files_.exists("request.json") || files_.exists("inflight.json");
        } catch (const std::exception&) {
          mayHaveReached = true;
        }
        // pending_ stays set without a handler, so the mailbox stays busy until a tick settles the
        // request, and later replies for it go nowhere.
        if (mayHaveReached) return makeReply(ReplyCase::deliveryUnknownPublicationUncertain, requestID);
        pending_.reset();
        return makeReply(ReplyCase::notSubmittedNotPublished);
      }
      // The handler is stored only after a successful publish; finishHTTP moves it out exactly
      // once.
      pending_->reply = std::move(reply);
      return std::nullopt;
    }();
    out.swap(outbox_);
  }
  // Replies queued by the tick run before the immediate one. Both run outside the lock, so a
  // handler can call back into this Mailbox without waiting on mutex_.
  deliver(std::move(out));
  if (immediate) reply(std::move(*immediate));
}

void Mailbox::disconnected(const std::string& requestID) {
  Outbox out;
  {
    std::lock_guard lock(mutex_);
    // Only the current request is affected. The tick that follows can still withdraw it if it was
    // never claimed, though its caller has already been answered.
    if (pending_ && pending_->request.requestId == requestID) {
      pending_->disconnected = true;
      finishHTTP(makeReply(ReplyCase::deliveryUnknownCallerGone, requestID));
      tickLocked();
    }
    out.swap(outbox_);
  }
  deliver(std::move(out));
}

void Mailbox::requestReset() {
  Outbox out;
  {
    std::lock_guard lock(mutex_);
    // A reset is recorded only when there is something to reset: a pending request, a block, or
    // any transient file. A scan failure counts as nothing.
    bool something = pending_.has_value() || blocked_;
    if (!something) {
      try {
        something = !scan(false).empty();
      } catch (const std::exception&) {
        something = false;
      }
    }
    if (something) {
      resetRequested_ = true;
      tickLocked();
    }
    out.swap(outbox_);
  }
  deliver(std::move(out));
}

GatewayHealth Mailbox::health() {
  std::lock_guard lock(mutex_);
  HealthFacts facts;
  try {
    facts.leftovers = scan(true);
  } catch (const std::exception&) {
    // An unreadable folder is reported as a single leftover named "unreadable".
    facts.leftovers = {"unreadable"};
  }
  // While a request is pending and unblocked, the backend is reported as connected whatever the
  // heartbeat says.
  if (!pending_ || blocked_) {
    facts.connected = isReady() && instances_() == AEInstances::one;
  } else {
    facts.connected = true;
  }
  facts.resetRequested = resetRequested_;
  facts.pendingClaimed = pending_ && pending_->claimed;
  facts.stopWaiting = stopPermit_.has_value();
  facts.resetCompleted = resetCompleted_;
  facts.phase = phase_;
  return makeHealth(facts);
}

void Mailbox::tick() {
  Outbox out;
  {
    std::lock_guard lock(mutex_);
    tickLocked();
    out.swap(outbox_);
  }
  deliver(std::move(out));
}

// Status comes first because a stopped phase sets stopPermit_, and stop cleanup outranks exit
// cleanup. Exit cleanup needs transient files and no instances. Only after that is a pending
// request observed or an idle folder examined. Any exception blocks the mailbox.
void Mailbox::tickLocked() {
  try {
    observeStatus();
    if (stopPermit_) {
      stopCleanup(*stopPermit_);
      return;
    }
    if (!scan(false).empty() && instances_() == AEInstances::none) {
      exitCleanup();
      return;
    }
    if (pending_) {
      observeTask();
      return;
    }
    std::vector<std::string> idle = scan(true);
    if (idle.size() == 1 && idle.front() == "request.json") {
      // A request of an earlier run that nobody claimed: take it back.
      if (!files_.remove("request.json")) return;
      blocked_ = false;
      session_.enabled = true;
      files_.remove("session.tmp");
      files_.publish(session_, "session.json", true);
    } else if (!idle.empty()) {
      blocked_ = true;
    }
  } catch (const std::exception&) {
    blocked_ = true;
  }
}

void Mailbox::observeStatus() {
  auto status = files_.decode<ConnectorStatus>("status.json", kStatusLimit);
  // A status from another gateway session is ignored. A malformed one throws, which tickLocked
  // turns into a block.
  if (!status || status->gatewaySession != session_.gatewaySession) return;
  if ((status->phase != "ready" && status->phase != "stopped") || status->heartbeatSeq < 1 ||
      status->heartbeatSeq > kMaxHeartbeatSeq) {
    throw MailboxIOError(std::string(texts::kInvalidHeartbeat));
  }
  // Only a higher heartbeatSeq is new: after seq 7, a repeated 7 or an older 6 changes nothing.
  if (status->heartbeatSeq <= lastSeq_) return;
  lastSeq_ = status->heartbeatSeq;
  phase_ = status->phase;
  if (status->phase == "ready") {
    heartbeatProgressed_ = true;
    heartbeatAt_ = now_();
    resetCompleted_ = false;
  } else {
    heartbeatProgressed_ = false;
    heartbeatAt_.reset();
    // The stopped heartbeat's sequence becomes the permit that stopCleanup writes back as
    // stoppedSeq.
    stopPermit_ = lastSeq_;
  }
}

bool Mailbox::validResult(const ScriptResult& result) const {
  return pending_ && result.gatewaySession == pending_->request.gatewaySession &&
         result.requestId == pending_->request.requestId && utf16Length(result.stdoutText) <= kMaxStdoutUnits &&
         (!result.error || utf16Length(*result.error) <= kMaxErrorUnits);
}

void Mailbox::observeTask() {
  const ScriptRequest request = pending_->request;
  // A claim must name the pending request, and it counts only once request.json is gone as well.
  if (auto inflight = files_.read("inflight.json", kInflightLimit)) {
    ScriptRequest claim = decodeRecord<ScriptRequest>(*inflight);
    if (claim.gatewaySession != request.gatewaySession || claim.requestId != request.requestId) {
      throw MailboxIOError(std::string(texts::kClaimMismatch));
    }
    if (!files_.exists("request.json")) pending_->claimed = true;
  }

  if (auto response = files_.read("response.json", kResponseLimit)) {
    std::optional<ScriptResult> result;
    try {
      result = decodeRecord<ScriptResult>(*response);
    } catch (const std::exception&) {
      result.reset();
    }
    // A result is kept only if the request was claimed and the result matches session, id and the
    // stdout and error caps. Otherwise the mailbox blocks and the caller gets resultInvalid. A
    // valid result that arrives while blocked waits for a later cleanup.
    if (result && pending_->claimed && validResult(*result)) {
      pending_->result = std::move(result);
      if (!blocked_) finishWithCleanup(false, false);
    } else {
      blocked_ = true;
      finishHTTP(makeReply(ReplyCase::resultInvalid, request.requestId));
    }
    return;
  }

  // Withdrawal is tried only for an unclaimed request whose caller left or whose deadline passed.
  // A successful removal of request.json proves the request never ran; a failed removal leaves it
  // pending for the next tick.
  if (!pending_->claimed && (pending_->disconnected || now_() >= pending_->deadline)) {
    if (files_.remove("request.json")) {
      finishHTTP(makeReply(ReplyCase::notExecutedWithdrawn, request.requestId));
      pending_.reset();
      blocked_ = false;
    }
  }
}

// Best effort before a cleanup deletes response.json: it keeps a valid result and records a claim,
// ignoring read errors.
void Mailbox::captureResult() {
  if (!pending_) return;
  if (!pending_->result) {
    try {
      if (auto response = files_.read("response.json", kResponseLimit)) {
        ScriptResult result = decodeRecord<ScriptResult>(*response);
        if (validResult(result)) pending_->result = std::move(result);
      }
    } catch (const std::exception&) {
    }
  }
  try {
    if (files_.exists("inflight.json")) pending_->claimed = true;
  } catch (const std::exception&) {
  }
}

bool Mailbox::finishWithCleanup(bool includeStatus, bool stopping) {
  bool withdrawable = false;
  // Withdrawability is judged before clean, because clean removes request.json.
  if (pending_ && !pending_->claimed && !pending_->result) {
    try {
      withdrawable = files_.exists("request.json");
    } catch (const std::exception&) {
      withdrawable = false;
    }
  }
  try {
    files_.clean(includeStatus);
  } catch (const std::exception&) {
    blocked_ = true;
    if (pending_) {
      const std::string id = pending_->request.requestId;
      // A withdrawable request with no result gets no reply here; shutdown answers it separately.
      if (pending_->result) finishHTTP(cleanupFailedReply(*pending_->result, id));
      else if (!withdrawable) finishHTTP(makeReply(ReplyCase::deliveryUnknownCleanupFailed, id));
    }
    return false;
  }
  if (pending_) {
    const std::string id = pending_->request.requestId;
    if (pending_->result) finishHTTP(resultReply(*pending_->result, id));
    else if (withdrawable) finishHTTP(makeReply(ReplyCase::notExecutedWithdrawn, id));
    else finishHTTP(makeReply(ReplyCase::deliveryUnknownNoResult, id));
  }
  pending_.reset();
  blocked_ = false;
  // Stop, exit and shutdown cleanups keep resetRequested_; stopCleanup and exitCleanup clear it
  // themselves after publishing the session.
  if (!stopping) resetRequested_ = false;
  return true;
}

void Mailbox::stopCleanup(std::int64_t permit) {
  captureResult();
  if (!finishWithCleanup(false, true)) return;
  // Publishing stoppedSeq acknowledges the panel's stop, and enabled returns to true.
  session_.stoppedSeq = permit;
  session_.enabled = true;
  files_.remove("session.tmp");
  files_.publish(session_, "session.json", true);
  stopPermit_.reset();
  resetRequested_ = false;
}

void Mailbox::exitCleanup() {
  captureResult();
  // Instances are checked again after the capture; if one has appeared, cleanup waits for a later
  // tick.
  if (instances_() != AEInstances::none) return;
  if (!finishWithCleanup(true, true)) return;
  // The new session id makes statuses of the old session ignored, and heartbeat tracking restarts
  // from seq 0. resetCompleted_ lets health report the exit cleanup.
  session_ = newSession(true);
  files_.publish(session_, "session.json", true);
  lastSeq_ = 0;
  phase_.reset();
  heartbeatAt_.reset();
  heartbeatProgressed_ = false;
  stopPermit_.reset();
  resetRequested_ = false;
  resetCompleted_ = true;
}

void Mailbox::finishHTTP(GatewayReply reply) {
  // Each request gets at most one reply: the handler is moved out and cleared, so later calls do
  // nothing.
  if (!pending_ || !pending_->reply) return;
  outbox_.emplace_back(std::move(pending_->reply), std::move(reply));
  pending_->reply = nullptr;
}

void Mailbox::shutdown() {
  Outbox out;
  {
    std::lock_guard lock(mutex_);
    // stopping_ makes execute refuse every new request from now on.
    stopping_ = true;
    if (pending_ && !pending_->claimed && !pending_->result) {
      // Unlike the panel behind a stop or exit cleanup, this panel is alive and
      // may claim the request at any moment: only a removal of "request.json"
      // that succeeds proves it never ran, as with a withdrawal at a tick.
      try {
        if (files_.remove("request.json")) {
          finishHTTP(makeReply(ReplyCase::notExecutedWithdrawn, pending_->request.requestId));
        }
      } catch (const std::exception&) {
      }
    }
    if (pending_) {
      captureResult();
      if (!finishWithCleanup(false, true) && pending_) {
        // The cleanup could not finish, and a withdrawable request would keep
        // its caller waiting: nobody will look again, so say what is known.
        finishHTTP(makeReply(ReplyCase::deliveryUnknownCleanupFailed, pending_->request.requestId));
      }
    }
    out.swap(outbox_);
  }
  deliver(std::move(out));
}

}  // namespace tarrow::framewarden
