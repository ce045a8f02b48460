/*
 * Pins down the gateway's reply statuses and texts: the makeReply table for every ReplyCase, how
 * script results become replies, and the order of priority healthMessage applies among
 * HealthFacts. Each reply text starts with a code line followed by a message line.
 */
#include <gtest/gtest.h>

#include "tarrow/framewarden/MailboxReplies.h"

namespace tarrow::framewarden {
namespace {

TEST(MailboxReplies, Table) {
  struct Row {
    ReplyCase replyCase;
    int status;
    bool carriesId;
    std::string text;
  };
  // Refusals made before anything reaches the panel carry no request id. Cases where the request
  // may already have reached the panel carry it, with 502 or 504.
  const std::vector<Row> rows = {
      {ReplyCase::bodyUnreadable, 400, false, "AE_INVALID_REQUEST\n无法读取请求体。\n"},
      {ReplyCase::noScript, 400, false, "AE_INVALID_REQUEST\n请求需要 text/plain 或 JSON code 字段。\n"},
      {ReplyCase::emptyScript, 400, false, "AE_INVALID_REQUEST\n脚本为空。\n"},
      {ReplyCase::scriptTooLarge, 413, false, "AE_REQUEST_TOO_LARGE\n脚本超过 256 KiB。\n"},
      {ReplyCase::busyPreviousUnfinished, 503, false, "AE_BUSY\n前一条尚未收尾。这次未提交。\n"},
      {ReplyCase::resetRequiredPreviousUnfinished, 503, false, "AE_RESET_REQUIRED\n前一条尚未收尾。这次未提交。\n"},
      {ReplyCase::instanceConflict, 503, false,
       "AE_INSTANCE_CONFLICT\n需要明确运行一个 After Effects 主进程。这次未提交。\n"},
      {ReplyCase::notConnectedNoSingleInstance, 503, false,
       "AE_NOT_CONNECTED\n需要明确运行一个 After Effects 主进程。这次未提交。\n"},
      {ReplyCase::notConnectedPanelNotStarted, 503, false, "AE_NOT_CONNECTED\n请在 AE 面板点 Start。这次未提交。\n"},
      {ReplyCase::notSubmittedFolderUnreadable, 503, false, "AE_NOT_SUBMITTED\n无法检查通信目录。这次未提交。\n"},
      {ReplyCase::busyLeftoverFiles, 503, false, "AE_BUSY\n通信文件尚未收尾。这次未提交。\n"},
      {ReplyCase::notSubmittedNotPublished, 503, false, "AE_NOT_SUBMITTED\n源码未发布；通信暂存需 Stop 收口。\n"},
      {ReplyCase::deliveryUnknownPublicationUncertain, 502, true, "AE_DELIVERY_UNKNOWN\n无法确认交付；先核对工程。\n"},
      {ReplyCase::deliveryUnknownCallerGone, 502, true, "AE_DELIVERY_UNKNOWN\n调用方已断开。\n"},
      {ReplyCase::notExecutedWithdrawn, 504, true, "AE_NOT_EXECUTED\n没有执行，已经撤回。\n"},
      {ReplyCase::resultInvalid, 502, true, "AE_RESULT_INVALID\n结果格式或身份错误；先核对工程，再用 Stop 收口。\n"},
      {ReplyCase::deliveryUnknownNoResult, 502, true,
       "AE_DELIVERY_UNKNOWN\n任务可能已经执行，但没有可用结果。请核对工程。\n"},
      {ReplyCase::deliveryUnknownCleanupFailed, 502, true, "AE_DELIVERY_UNKNOWN\n没有可用结果，清理未完成。\n"},
  };
  for (const Row& row : rows) {
    // Only whether the id is present is checked here, not its value.
    GatewayReply reply = makeReply(row.replyCase, "ID");
    EXPECT_EQ(reply.status, row.status) << row.text;
    EXPECT_EQ(reply.text, row.text);
    EXPECT_EQ(reply.requestID.has_value(), row.carriesId) << row.text;
  }
}

TEST(MailboxReplies, FormattedResults) {
  // Without an error text, a fixed failure line stands in the middle, and stdout follows after a
  // newline.
  ScriptResult failed{"S", "R", false, "x", std::nullopt, false};
  EXPECT_EQ(resultReply(failed, "R"), (GatewayReply{500, "AE_SCRIPT_ERROR\n脚本失败\nx", "R"}));
  failed.error = "boom";
  // A given error text takes the place of that fixed line.
  EXPECT_EQ(format(failed), "AE_SCRIPT_ERROR\nboom\nx");
  ScriptResult empty{"S", "R", true, "", std::nullopt, false};
  // A successful result with empty stdout yields 200 and an empty body.
  EXPECT_EQ(resultReply(empty, "R"), (GatewayReply{200, "", "R"}));
  ScriptResult truncated{"S", "R", true, "abc", std::nullopt, true};
  EXPECT_EQ(format(truncated), "abc\n[输出已截断]\n");
  // The cleanup reply puts a code line and a message line before the formatted output, then adds
  // one more newline, which is why the text ends in two.
  EXPECT_EQ(cleanupFailedReply(truncated, "R"),
            (GatewayReply{502, "AE_CLEANUP_FAILED\n清理未完成。\nabc\n[输出已截断]\n\n", "R"}));
}

TEST(MailboxReplies, HealthMessageOrder) {
  const std::optional<std::string> none;
  const std::string running = "执行中，请等待。";
  struct Row {
    const char* name;
    HealthFacts facts;
    std::optional<std::string> message;
  };
  // Each row starts from default HealthFacts and states only the fields that differ.
  auto facts = [](auto&& edit) {
    HealthFacts f;
    edit(f);
    return f;
  };
  const std::vector<Row> rows = {
      {"reset beats everything", facts([](HealthFacts& f) {
         f.resetRequested = true;
         f.leftovers = {"request.json"};
         f.stopWaiting = true;
         f.resetCompleted = true;
       }),
       "AE 已卡死或 Stop 点不了。请保存并退出 AE。"},
      {"lone request, claimed, stop waiting", facts([](HealthFacts& f) {
         f.leftovers = {"request.json"};
         f.pendingClaimed = true;
         f.stopWaiting = true;
       }),
       running},
      {"lone request, unclaimed, stop waiting", facts([](HealthFacts& f) {
         f.leftovers = {"request.json"};
         f.stopWaiting = true;
         f.resetCompleted = true;
       }),
       none},
      {"other leftovers, stop waiting", facts([](HealthFacts& f) {
         f.leftovers = {"inflight.json"};
         f.stopWaiting = true;
       }),
       running},
      {"unreadable, no stop", facts([](HealthFacts& f) {
         f.leftovers = {"unreadable"};
         f.phase = "stopped";
       }),
       none},
      {"exit cleaned", facts([](HealthFacts& f) {
         f.resetCompleted = true;
         f.phase = "stopped";
       }),
       "服务已准备好。请重新打开 AE，在面板点 Start。"},
      {"stopped", facts([](HealthFacts& f) {
         f.phase = "stopped";
         f.connected = true;
       }),
       "已停止。人仍在 AE 里，点 Start 即可再用。"},
      {"connected", facts([](HealthFacts& f) { f.connected = true; }), none},
      {"not connected", HealthFacts{}, "未连接。请从窗口菜单打开面板，点 Start。"},
  };
  // The row's name is printed on failure to show which rule broke.
  for (const Row& row : rows) EXPECT_EQ(healthMessage(row.facts), row.message) << row.name;
  EXPECT_EQ(makeHealth(HealthFacts{}).backend, "not_connected");
}

}  // namespace
}  // namespace tarrow::framewarden
