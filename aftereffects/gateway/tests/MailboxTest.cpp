/*
 * Drives Mailbox against an AePanel that plays the panel's side of the folder: heartbeats in
 * status.json, claims that show up as inflight.json, and results in response.json. The fixture
 * controls time and the instance count through the two lambdas given to Mailbox, so tests move
 * clock and call tick instead of waiting. post hands a script to execute and records each reply; a
 * reply present right after post means admission was refused. The tests cover admission, heartbeat
 * freshness, deadlines, disconnects, invalid results, blocking, and the stop, exit and shutdown
 * cleanups.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "TempFolder.h"
#include "tarrow/framewarden/Mailbox.h"
#include "tarrow/testing/AePanel.h"

namespace tarrow::framewarden {
namespace {

using test::TempFolder;
using testing::AePanel;
namespace fs = std::filesystem;

const std::string kBusy = "AE_BUSY\n前一条尚未收尾。这次未提交。\n";
const std::string kPanelNotStarted = "AE_NOT_CONNECTED\n请在 AE 面板点 Start。这次未提交。\n";

// One POST waiting for its reply.
struct Call {
  std::optional<GatewayReply> reply;
  // Counting callback calls lets a test prove that a caller is answered exactly once.
  int replies = 0;
};

class MailboxTest : public ::testing::Test {
 protected:
  TempFolder tmp;
  std::string root = tmp / "runtime";
  double clock = 1000;
  AEInstances instances = AEInstances::one;
  // Both are heap-held so start() can rebuild them; the Mailbox is dropped before the MailboxFiles
  // it is given by reference.
  std::unique_ptr<MailboxFiles> files;
  std::unique_ptr<Mailbox> mailbox;
  AePanel panel{root};
  // Each Call is heap-held, so the references post returns stay valid as the vector grows.
  std::vector<std::unique_ptr<Call>> calls;

  void SetUp() override { start(); }

  void start() {
    // The old mailbox goes first, then the old files, so a second MailboxFiles is never opened
    // while the first still holds the folder.
    mailbox.reset();
    files.reset();
    files = std::make_unique<MailboxFiles>(root);
    // 120.0 is the deadline for unclaimed requests, in seconds of this clock, as the withdrawal
    // test shows at 119.9 and 120.0.
    mailbox = std::make_unique<Mailbox>(*files, 120.0, [this] { return clock; }, [this] { return instances; });
  }

  Call& post(const std::string& code, const std::string& id) {
    calls.push_back(std::make_unique<Call>());
    Call* call = calls.back().get();
    // The callback keeps a pointer to its Call, which calls owns for the whole test.
    mailbox->execute(code, id, [call](GatewayReply r) {
      call->reply = std::move(r);
      ++call->replies;
    });
    return *call;
  }

  // Beats "ready" and lets the mailbox take it.
  void ready() {
    panel.beat("ready");
    mailbox->tick();
  }

  // symlink_status counts a link, even a dangling one, as present.
  bool has(const std::string& name) const { return fs::exists(fs::symlink_status(root + "/" + name)); }

  void write(const std::string& name, const std::string& bytes) { std::ofstream(root + "/" + name) << bytes; }

  ScriptResult resultFor(const ScriptRequest& request, std::string out, bool ok = true) {
    // Copying the request's session and id makes the result match the request's identity.
    return ScriptResult{request.gatewaySession, request.requestId, ok, std::move(out), std::nullopt, false};
  }
};

TEST_F(MailboxTest, RunsAScriptThroughClaimAndResult) {
  EXPECT_TRUE(panel.readSession()->enabled);
  ready();
  Call& call = post("write hi", "ID-1");
  EXPECT_FALSE(call.reply) << "the caller waits for the panel";
  ASSERT_TRUE(has("request.json"));

  auto request = panel.claim();
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, (ScriptRequest{1, panel.sessionId(), "ID-1", "write hi"}));
  mailbox->tick();
  EXPECT_EQ(mailbox->health(), (GatewayHealth{"aftereffects", "connected", std::nullopt}))
      << "claimed and running: connected, no message";

  // Exactly kMaxStdoutUnits of output is accepted and passed through unchanged; one more unit is
  // tested as invalid below.
  panel.respond(resultFor(*request, std::string(kMaxStdoutUnits, 'o')));
  mailbox->tick();
  ASSERT_TRUE(call.reply);
  EXPECT_EQ(call.reply->status, 200);
  EXPECT_EQ(call.reply->text, std::string(kMaxStdoutUnits, 'o'));
  EXPECT_EQ(call.reply->requestID, "ID-1");
  // Every transient file is gone after the result, while the panel's status.json remains.
  for (auto name : kTransientMailboxFiles) EXPECT_FALSE(has(std::string(name))) << name;
  EXPECT_TRUE(has("status.json"));

  ready();
  Call& next = post("write again", "ID-2");
  EXPECT_FALSE(next.reply) << "the next script is admitted";
}

TEST_F(MailboxTest, AdmissionRefusals) {
  // Before any heartbeat the panel counts as not started, and the refusal carries no request id.
  Call& noBeat = post("x", "A");
  EXPECT_EQ(noBeat.reply->text, kPanelNotStarted);
  EXPECT_FALSE(noBeat.reply->requestID);

  ready();
  instances = AEInstances::multiple;
  // The instance count is consulted at each admission: several give a conflict and an unknown
  // count gives not connected.
  EXPECT_EQ(post("x", "B").reply->text, "AE_INSTANCE_CONFLICT\n需要明确运行一个 After Effects 主进程。这次未提交。\n");
  instances = AEInstances::unknown;
  EXPECT_EQ(post("x", "C").reply->text, "AE_NOT_CONNECTED\n需要明确运行一个 After Effects 主进程。这次未提交。\n");
  instances = AEInstances::one;

  Call& first = post("x", "D");
  EXPECT_FALSE(first.reply);
  // One request at a time: the second is refused at once while the first is pending.
  Call& second = post("y", "E");
  ASSERT_TRUE(second.reply);
  EXPECT_EQ(second.reply->status, 503);
  EXPECT_EQ(second.reply->text, kBusy);
  EXPECT_FALSE(second.reply->requestID);
}

TEST_F(MailboxTest, ReadinessEdgeAndStaleHeartbeats) {
  ready();
  // A heartbeat 10.0 seconds old is still fresh, and one 10.001 seconds old is not, so the limit
  // is inclusive.
  clock += 10.0;
  Call& atEdge = post("x", "A");
  EXPECT_FALSE(atEdge.reply) << "10.0 seconds old still counts";
  // Settle A by withdrawal so the mailbox is idle again.
  clock += 200;
  mailbox->tick();
  EXPECT_EQ(atEdge.reply->status, 504);

  ready();
  clock += 10.001;
  EXPECT_EQ(post("x", "B").reply->text, kPanelNotStarted);

  // The same sequence number again refreshes nothing.
  panel.writeStatus(panel.sessionId(), "ready", panel.lastSeq());
  mailbox->tick();
  EXPECT_EQ(post("x", "C").reply->text, kPanelNotStarted);

  // A status of another session changes nothing, even with a bad phase.
  panel.writeStatus("OTHER", "bogus", 999);
  mailbox->tick();
  EXPECT_FALSE(mailbox->blockedForTesting());
  ready();
  EXPECT_FALSE(post("x", "D").reply);
}

TEST_F(MailboxTest, WithdrawsAnUnclaimedRequestAtItsDeadline) {
  ready();
  Call& call = post("x", "A");
  // At 119.9 seconds nothing happens; at exactly 120 the request is withdrawn.
  clock += 119.9;
  mailbox->tick();
  EXPECT_FALSE(call.reply);
  EXPECT_TRUE(has("request.json"));
  clock += 0.1;
  mailbox->tick();
  ASSERT_TRUE(call.reply);
  EXPECT_EQ(*call.reply, (GatewayReply{504, "AE_NOT_EXECUTED\n没有执行，已经撤回。\n", "A"}));
  EXPECT_FALSE(has("request.json"));
  EXPECT_FALSE(panel.claim()) << "a withdrawn request cannot be claimed";
  ready();
  EXPECT_FALSE(post("y", "B").reply);
}

TEST_F(MailboxTest, DisconnectBeforeClaimWithdrawsAtOnce) {
  ready();
  Call& call = post("x", "A");
  // A disconnect for any other id is ignored.
  mailbox->disconnected("NOT-A");
  EXPECT_FALSE(call.reply) << "another id changes nothing";
  // Before a claim, the disconnect withdraws the request at once and answers 502 with the id.
  mailbox->disconnected("A");
  ASSERT_TRUE(call.reply);
  EXPECT_EQ(*call.reply, (GatewayReply{502, "AE_DELIVERY_UNKNOWN\n调用方已断开。\n", "A"}));
  EXPECT_EQ(call.replies, 1);
  EXPECT_FALSE(has("request.json")) << "withdrawn in the same call";
  EXPECT_FALSE(post("y", "B").reply) << "the next script is admitted";
}

TEST_F(MailboxTest, DisconnectAfterClaimKeepsTheRequestUntilItsResult) {
  ready();
  Call& call = post("x", "A");
  auto request = panel.claim();
  mailbox->tick();
  mailbox->disconnected("A");
  EXPECT_EQ(call.reply->status, 502);
  // After a claim, the caller gets its 502, but inflight.json keeps the mailbox busy until the
  // late result arrives and is discarded.
  clock += 1000;  // claimed requests have no deadline
  ready();
  EXPECT_TRUE(has("inflight.json"));
  EXPECT_EQ(post("y", "B").reply->text, kBusy);
  panel.respond(resultFor(*request, "late"));
  mailbox->tick();
  EXPECT_EQ(call.replies, 1) << "the result goes nowhere";
  EXPECT_FALSE(has("response.json"));
  ready();
  EXPECT_FALSE(post("z", "C").reply);
}

TEST_F(MailboxTest, InvalidResultBlocksUntilStop) {
  ready();
  Call& call = post("x", "A");
  auto request = panel.claim();
  mailbox->tick();
  // One unit over the output limit makes the result invalid, which answers 502 and blocks the
  // mailbox.
  panel.respond(resultFor(*request, std::string(kMaxStdoutUnits + 1, 'o')));
  mailbox->tick();
  ASSERT_TRUE(call.reply);
  EXPECT_EQ(*call.reply,
            (GatewayReply{502, "AE_RESULT_INVALID\n结果格式或身份错误；先核对工程，再用 Stop 收口。\n", "A"}));
  EXPECT_TRUE(mailbox->blockedForTesting());
  ready();
  EXPECT_EQ(post("y", "B").reply->text, kBusy);

  // The stopped beat clears every transient file, records its sequence number as stoppedSeq and
  // keeps the session enabled.
  panel.beat("stopped");
  std::int64_t stopSeq = panel.lastSeq();
  mailbox->tick();
  for (auto name : kTransientMailboxFiles) EXPECT_FALSE(has(std::string(name))) << name;
  auto session = panel.readSession();
  EXPECT_EQ(session->stoppedSeq, stopSeq);
  EXPECT_TRUE(session->enabled);
  EXPECT_EQ(call.replies, 1) << "the stop cleanup answers nobody";
  EXPECT_EQ(mailbox->health().message, "已停止。人仍在 AE 里，点 Start 即可再用。");
  EXPECT_EQ(mailbox->health().backend, "not_connected");
  ready();
  EXPECT_FALSE(post("z", "C").reply);
}

TEST_F(MailboxTest, ResponseBeforeClaimIsInvalid) {
  ready();
  Call& call = post("x", "A");
  ScriptRequest request{1, panel.sessionId(), "A", "x"};
  // A response that arrives before any claim has nothing to answer and is invalid.
  panel.respond(resultFor(request, "too early"));
  mailbox->tick();
  EXPECT_EQ(call.reply->status, 502);
  EXPECT_EQ(call.reply->text.substr(0, 18), "AE_RESULT_INVALID\n");
}

TEST_F(MailboxTest, UnreadableResponseBlocksSilentlyAndStopAnswers) {
  ready();
  Call& call = post("x", "A");
  panel.claim();
  mailbox->tick();
  // One byte over the response limit cannot be read, so the mailbox blocks without answering; the
  // stop then answers delivery unknown.
  write("response.json", std::string(kResponseLimit + 1, ' '));
  mailbox->tick();
  EXPECT_FALSE(call.reply) << "a response that cannot be read is not answered";
  EXPECT_TRUE(mailbox->blockedForTesting());
  panel.beat("stopped");
  mailbox->tick();
  ASSERT_TRUE(call.reply);
  EXPECT_EQ(*call.reply,
            (GatewayReply{502, "AE_DELIVERY_UNKNOWN\n任务可能已经执行，但没有可用结果。请核对工程。\n", "A"}));
}

TEST_F(MailboxTest, ValidResultWhileBlockedIsDeliveredByTheStopCleanup) {
  ready();
  Call& call = post("x", "A");
  auto request = panel.claim();
  mailbox->tick();
  // An unexplained temporary, plus a phase spelled "Ready", which must match "ready" exactly,
  // block the mailbox.
  write("response.tmp", "{}");  // something the gateway cannot account for
  panel.writeStatus(panel.sessionId(), "Ready", panel.lastSeq() + 1);
  mailbox->tick();
  EXPECT_TRUE(mailbox->blockedForTesting()) << "an invalid heartbeat blocks";
  // While blocked, a valid result is kept on disk, and the stop cleanup delivers it as 200.
  panel.respond(resultFor(*request, "kept"));
  mailbox->tick();
  EXPECT_FALSE(call.reply) << "while blocked the result is only kept";
  EXPECT_TRUE(has("response.json"));
  panel.beat("stopped");
  mailbox->tick();
  ASSERT_TRUE(call.reply);
  EXPECT_EQ(*call.reply, (GatewayReply{200, "kept", "A"}));
  EXPECT_FALSE(mailbox->blockedForTesting());
}

TEST_F(MailboxTest, ExitCleanupStartsANewSession) {
  ready();
  Call& call = post("x", "A");
  panel.claim();
  mailbox->tick();
  const std::string oldSession = panel.sessionId();
  // With no instance running, the exit cleanup answers the claimed call, removes status.json and
  // inflight.json, and publishes a new enabled session whose stoppedSeq is 0.
  instances = AEInstances::none;
  mailbox->tick();
  ASSERT_TRUE(call.reply);
  EXPECT_EQ(call.reply->text, "AE_DELIVERY_UNKNOWN\n任务可能已经执行，但没有可用结果。请核对工程。\n");
  EXPECT_FALSE(has("status.json"));
  EXPECT_FALSE(has("inflight.json"));
  auto session = panel.readSession();
  EXPECT_NE(session->gatewaySession, oldSession);
  EXPECT_TRUE(session->enabled);
  EXPECT_EQ(session->stoppedSeq, 0);
  EXPECT_EQ(mailbox->health().message, "服务已准备好。请重新打开 AE，在面板点 Start。");

  instances = AEInstances::one;
  ready();
  EXPECT_EQ(mailbox->health(), (GatewayHealth{"aftereffects", "connected", std::nullopt}));
}

TEST_F(MailboxTest, StartOverALoneRequestRecoversIt) {
  // An unaccounted request.json at start disables the session and blocks. The first tick removes
  // it and re-enables the same session.
  write("request.json", "{}");
  start();
  auto session = panel.readSession();
  EXPECT_FALSE(session->enabled);
  EXPECT_TRUE(mailbox->blockedForTesting());
  mailbox->tick();
  EXPECT_FALSE(has("request.json"));
  EXPECT_TRUE(panel.readSession()->enabled);
  EXPECT_EQ(panel.readSession()->gatewaySession, session->gatewaySession);
  ready();
  EXPECT_FALSE(post("x", "A").reply);
}

TEST_F(MailboxTest, StartOverLeftoversWithoutAfterEffectsCleansUp) {
  // The same leftover with no instance running is cleaned by the exit path, which starts a new
  // session.
  write("request.json", "{}");
  panel.beat("ready");
  start();
  const std::string first = panel.sessionId();
  instances = AEInstances::none;
  mailbox->tick();
  EXPECT_FALSE(has("request.json"));
  EXPECT_FALSE(has("status.json"));
  EXPECT_NE(panel.sessionId(), first);
  EXPECT_TRUE(panel.readSession()->enabled);
}

TEST_F(MailboxTest, StartOverAClaimWaitsForStop) {
  // A claim left from before could still be running, so admissions stay busy until the panel beats
  // stopped.
  write("inflight.json", "{}");
  start();
  ready();
  EXPECT_EQ(post("x", "A").reply->text, kBusy);
  ready();
  EXPECT_EQ(post("x", "B").reply->text, kBusy);
  panel.beat("stopped");
  mailbox->tick();
  EXPECT_FALSE(has("inflight.json"));
  ready();
  EXPECT_FALSE(post("x", "C").reply);
}

TEST_F(MailboxTest, LeftoverBeforeAdmissionBlocks) {
  ready();
  // The leftover is found during the admission itself, before any separate tick.
  write("response.tmp", "{}");
  // The tick that opens every admission already finds it and blocks.
  Call& call = post("x", "A");
  EXPECT_EQ(call.reply->text, kBusy);
  EXPECT_TRUE(mailbox->blockedForTesting());
}

TEST_F(MailboxTest, ResetOnlyWhenThereIsSomethingToReset) {
  ready();
  // On an idle, clean mailbox a reset request has no effect.
  mailbox->requestReset();
  EXPECT_EQ(mailbox->health().message, std::nullopt) << "an idle, clean mailbox has nothing to reset";
  EXPECT_FALSE(post("x", "A").reply);
  // With a request pending, reset sets its message and turns refusals into AE_RESET_REQUIRED until
  // a stop clears it.
  mailbox->requestReset();
  EXPECT_EQ(mailbox->health().message, "AE 已卡死或 Stop 点不了。请保存并退出 AE。");
  EXPECT_EQ(post("y", "B").reply->text, "AE_RESET_REQUIRED\n前一条尚未收尾。这次未提交。\n");
  panel.beat("stopped");
  mailbox->tick();
  EXPECT_NE(mailbox->health().message, "AE 已卡死或 Stop 点不了。请保存并退出 AE。");
  ready();
  EXPECT_FALSE(post("z", "C").reply);
}

TEST_F(MailboxTest, FailedSessionPublicationRepeatsTheStopCleanup) {
  ready();
  Call& call = post("x", "A");
  auto request = panel.claim();
  mailbox->tick();
  panel.beat("stopped");
  std::int64_t stopSeq = panel.lastSeq();
  fs::remove(root + "/session.json");
  // A directory at session.json makes the replacing rename fail. The cleanup still answers the
  // call but stays blocked with session.tmp left over. Once the directory is gone, the next tick
  // repeats the cleanup and succeeds.
  fs::create_directory(root + "/session.json");  // the rename over it fails
  mailbox->tick();
  EXPECT_EQ(call.reply->status, 502);
  EXPECT_TRUE(mailbox->blockedForTesting());
  EXPECT_EQ(mailbox->health().message, "执行中，请等待。") << "session.tmp is left behind while a stop waits";
  fs::remove(root + "/session.json");
  mailbox->tick();
  EXPECT_EQ(panel.readSession()->stoppedSeq, stopSeq);
  EXPECT_FALSE(mailbox->blockedForTesting());
  EXPECT_FALSE(has("session.tmp"));
}

TEST_F(MailboxTest, HeartbeatBounds) {
  struct Row {
    std::string phase;
    std::int64_t seq;
    bool valid;
  };
  // A valid heartbeat needs the exact phase "ready" and a sequence number from 1 to
  // 9007199254740991; zero, negatives, 2^53 and other phases block.
  const Row rows[] = {
      {"ready", 0, false},          {"ready", -1, false}, {"ready", 9007199254740992, false},
      {"Ready", 5, false},          {"running", 5, false}, {"ready", 9007199254740991, true},
  };
  for (const Row& row : rows) {
    // An invalid row blocks the mailbox, so each row needs a fresh one.
    start();  // a fresh session for every row
    panel.writeStatus(panel.sessionId(), row.phase, row.seq);
    mailbox->tick();
    EXPECT_EQ(mailbox->blockedForTesting(), !row.valid) << row.phase << " " << row.seq;
  }
  // The largest valid sequence number makes the panel ready.
  EXPECT_FALSE(post("x", "A").reply);
}

TEST_F(MailboxTest, ClaimIdentity) {
  ready();
  Call& call = post("x", "A");
  ASSERT_TRUE(panel.claim());
  // Another script text under the same identity is still this request's claim.
  write("inflight.json", encodeRecord(ScriptRequest{1, panel.sessionId(), "A", "something else"}));
  mailbox->tick();
  EXPECT_FALSE(mailbox->blockedForTesting());
  EXPECT_EQ(mailbox->health().message, std::nullopt);

  write("inflight.json", encodeRecord(ScriptRequest{1, panel.sessionId(), "B", "x"}));
  mailbox->tick();
  EXPECT_TRUE(mailbox->blockedForTesting()) << "a claim for another request blocks";
  EXPECT_FALSE(call.reply);
}

TEST_F(MailboxTest, FailedPublicationThatReachedNobodyIsNotSubmitted) {
  ready();
  // A file size limit below the script's size makes the write of request.tmp fail.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  Call& call = post(std::string(8192, 'x'), "A");
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  ASSERT_TRUE(call.reply);
  // Nothing reached the panel, so the reply carries no id, but request.tmp keeps the mailbox
  // blocked until a stop clears it.
  EXPECT_EQ(*call.reply, (GatewayReply{503, "AE_NOT_SUBMITTED\n源码未发布；通信暂存需 Stop 收口。\n", std::nullopt}));
  EXPECT_FALSE(has("request.json"));
  EXPECT_TRUE(has("request.tmp")) << "the temporary stays for the stop to clean";
  EXPECT_TRUE(mailbox->blockedForTesting());
  ready();
  EXPECT_EQ(post("y", "B").reply->text, kBusy);
  panel.beat("stopped");
  mailbox->tick();
  EXPECT_FALSE(has("request.tmp"));
  ready();
  EXPECT_FALSE(post("z", "C").reply);
}

TEST_F(MailboxTest, ShutdownAnswersTheWaitingCallerAndCleans) {
  ready();
  Call& claimed = post("x", "A");
  panel.claim();
  mailbox->tick();
  // Shutdown answers a claimed call with delivery unknown and removes transient files, but it
  // keeps status.json and session.json. Admission is refused afterwards.
  mailbox->shutdown();
  ASSERT_TRUE(claimed.reply);
  EXPECT_EQ(claimed.reply->text, "AE_DELIVERY_UNKNOWN\n任务可能已经执行，但没有可用结果。请核对工程。\n");
  for (auto name : kTransientMailboxFiles) EXPECT_FALSE(has(std::string(name))) << name;
  EXPECT_TRUE(has("status.json"));
  EXPECT_TRUE(has("session.json"));
  ready();
  EXPECT_EQ(post("y", "B").reply->status, 503) << "nothing is admitted while stopping";
}

TEST_F(MailboxTest, ShutdownWithdrawsOrDeliversWhatItCan) {
  ready();
  Call& unclaimed = post("x", "A");
  // Shutdown withdraws an unclaimed request and answers 504.
  mailbox->shutdown();
  EXPECT_EQ(*unclaimed.reply, (GatewayReply{504, "AE_NOT_EXECUTED\n没有执行，已经撤回。\n", "A"}));
  EXPECT_FALSE(has("request.json"));

  // Claimed since the last tick: the removal finds nothing, so it may have run.
  start();
  ready();
  Call& justClaimed = post("x", "C");
  ASSERT_TRUE(panel.claim());
  mailbox->shutdown();
  EXPECT_EQ(*justClaimed.reply,
            (GatewayReply{502, "AE_DELIVERY_UNKNOWN\n任务可能已经执行，但没有可用结果。请核对工程。\n", "C"}));
  EXPECT_FALSE(has("inflight.json"));

  start();
  ready();
  Call& answered = post("x", "B");
  auto request = panel.claim();
  // The result is written but no tick has run, so shutdown itself reads it and delivers the script
  // failure as 500.
  panel.respond(resultFor(*request, "done", false));
  mailbox->shutdown();
  EXPECT_EQ(*answered.reply, (GatewayReply{500, "AE_SCRIPT_ERROR\n脚本失败\ndone", "B"}));
}

}  // namespace
}  // namespace tarrow::framewarden
