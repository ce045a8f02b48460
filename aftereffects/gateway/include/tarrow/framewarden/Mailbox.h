// The state of the mailbox folder for the life of the gateway: admits at most
// one script, publishes it, follows the panel's claim and result through a
// 100 ms tick, withdraws what nobody claimed in time, answers each waiting
// caller once, cleans up after a stopped panel or a vanished After Effects,
// and refuses work while the folder holds traffic it cannot account for.
//
// Thread-safety: every public operation is safe from any thread; they run one
// at a time under one mutex. Reply handlers run after that mutex is released,
// on the thread of whichever operation settled the request.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarrow/framewarden/AEInstanceDetector.h"
#include "tarrow/framewarden/MailboxFiles.h"
#include "tarrow/framewarden/MailboxRecords.h"
#include "tarrow/framewarden/MailboxReplies.h"

namespace tarrow::framewarden {

class Mailbox {
 public:
  using Clock = std::function<double()>;            // seconds, monotonic
  using Instances = std::function<AEInstances()>;
  using ReplyHandler = std::function<void(GatewayReply)>;

  // Throws MailboxIOError (or the file layer's errors) when the folder cannot
  // be scanned or "session.json" cannot be written.
  Mailbox(MailboxFiles& files, double timeout, Clock now, Instances instances);
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Submits a script. `reply` runs exactly once: at once for a refusal, or
  // later, when a tick, a disconnect or the shutdown settles the request.
  void execute(std::string code, std::string requestID, ReplyHandler reply);
  // The caller of `requestID` has gone away.
  void disconnected(const std::string& requestID);
  void requestReset();
  GatewayHealth health();
  void tick();  // never fails
  // The gateway is stopping: the waiting caller, if any, is answered now as a
  // stop cleanup would answer it, the transient files are cleaned, and no new
  // script is admitted.
  void shutdown();

  // The system's uptime clock (does not advance while the machine sleeps).
  static double uptime();

  // For tests and health: the current session as last written.
  GatewaySession session() const;
  bool blockedForTesting() const;

 private:
  struct Pending {
    ScriptRequest request;
    double deadline = 0;
    bool claimed = false;
    bool disconnected = false;
    ReplyHandler reply;
    std::optional<ScriptResult> result;
  };
  using Outbox = std::vector<std::pair<ReplyHandler, GatewayReply>>;

  std::vector<std::string> scan(bool skipStatusTmp) const;
  bool isReady() const;
  void tickLocked();
  void observeStatus();
  void observeTask();
  void captureResult();
  bool finishWithCleanup(bool includeStatus, bool stopping);
  void stopCleanup(std::int64_t permit);
  void exitCleanup();
  void finishHTTP(GatewayReply reply);
  bool validResult(const ScriptResult& result) const;
  static void deliver(Outbox outbox);

  mutable std::mutex mutex_;
  MailboxFiles& files_;
  GatewaySession session_;
  std::optional<Pending> pending_;
  bool blocked_ = false;
  bool resetRequested_ = false;
  std::optional<std::int64_t> stopPermit_;
  std::int64_t lastSeq_ = 0;
  std::optional<std::string> phase_;
  std::optional<double> heartbeatAt_;
  bool heartbeatProgressed_ = false;
  bool resetCompleted_ = false;
  double timeout_;
  Clock now_;
  Instances instances_;
  bool stopping_ = false;
  Outbox outbox_;  // replies settled under the mutex, delivered after it is released
};

}  // namespace tarrow::framewarden
