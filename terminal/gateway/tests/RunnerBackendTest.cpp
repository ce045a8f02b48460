/*
 * Tests RunnerBackend with real shell commands and setups from makeSetup. accepted() unwraps a
 * Submission into its Record. waitFor() turns the callback-based wait into a blocking call through
 * a promise. The tests cover the cap on active tasks, snapshots while running and at the end,
 * cancellation, the history limit and stopping.
 */
#include "TestSupport.h"

#include "tarrow/terminal/RunnerBackend.h"
#include "tarrow/terminal/ShellwardenTexts.h"

#include <gtest/gtest.h>

#include <future>

namespace tarrow::terminal {
namespace {

using namespace testsupport;

RunnerRequest request(const std::string& command, const std::string& cwd) {
  RunnerRequest r;
  r.command = command;
  r.cwd = cwd;
  return r;
}

class RunnerBackendTest : public ::testing::Test {
 protected:
  // The function-local static creates one IgnoreSigpipe for the whole suite.
  static void SetUpTestSuite() { static IgnoreSigpipe ignore; }

  static RunnerBackend::Record accepted(RunnerBackend::Submission s) {
    auto* record = std::get_if<RunnerBackend::Record>(&s);
    if (!record) ADD_FAILURE() << "refused: " << std::get<GatewayResult>(s).data.object().dump();
    // On refusal the failure is recorded and an empty Record is returned, so the test goes on.
    return record ? *record : nullptr;
  }
  static TaskSnapshot waitFor(RunnerBackend& backend, const RunnerBackend::Record& r, std::int64_t ms = 60000) {
    std::promise<TaskSnapshot> done;
    backend.wait(r, ms, {}, [&](TaskSnapshot s) { done.set_value(std::move(s)); });
    // Blocks until the backend calls back, after at most ms milliseconds.
    return done.get_future().get();
  }
  // A task that runs until it is cancelled, once its command has begun.
  RunnerBackend::Record startLong(RunnerBackend& backend, const std::string& workspace) {
    auto r = accepted(backend.submit(request("echo started; exec sleep 120", workspace)));
    // Waiting for "started" proves the command is running and not merely queued.
    if (r && !waitUntil([&] { return !r->snapshot().stdoutText.empty(); }))
      ADD_FAILURE() << "the long task's command never began";
    return r;
  }

  TempDir dir;
};

TEST_F(RunnerBackendTest, FourActiveTasksAtMost) {
  TestSetup s = makeSetup(dir);
  RunnerBackend backend(s.configuration);
  std::vector<RunnerBackend::Record> running;
  // Four sleeping tasks fill every slot, so the fifth submission gets 429 with taskLimit.
  for (int i = 0; i < 4; ++i) running.push_back(accepted(backend.submit(request("exec sleep 120", s.workspace))));
  auto refused = backend.submit(request("true", s.workspace));
  ASSERT_TRUE(std::holds_alternative<GatewayResult>(refused));
  EXPECT_EQ(std::get<GatewayResult>(refused).status, 429);
  EXPECT_EQ(std::get<GatewayResult>(refused).data.error, texts::taskLimit);

  auto cancelled = backend.cancel(running[0]->id());
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->cancelRequested);
  TaskSnapshot done = waitFor(backend, running[0]);
  EXPECT_EQ(done.status, "cancelled");
  ASSERT_TRUE(done.result);
  EXPECT_EQ(done.result->data.object()["error"], texts::cancelled);
  // The slot is free once the bookkeeping of the finished task has run.
  RunnerBackend::Submission next;
  EXPECT_TRUE(waitUntil([&] {
    next = backend.submit(request("true", s.workspace));
    return std::holds_alternative<RunnerBackend::Record>(next);
  })) << "the cancelled task's slot was never freed";
}

TEST_F(RunnerBackendTest, WaitReturnsRunningOrFinalSnapshots) {
  TestSetup s = makeSetup(dir);
  RunnerBackend backend(s.configuration);
  auto slow = accepted(backend.submit(request("exec sleep 120", s.workspace)));
  // A wait of 0 returns at once with the running snapshot and no result.
  TaskSnapshot at0 = waitFor(backend, slow, 0);
  EXPECT_EQ(at0.status, "running");
  EXPECT_FALSE(at0.result);

  auto quick = accepted(backend.submit(request("printf hi", s.workspace)));
  TaskSnapshot final = waitFor(backend, quick);
  EXPECT_EQ(final.status, "completed");
  ASSERT_TRUE(final.result);
  EXPECT_EQ(final.result->data.object()["stdout"], "hi");
  EXPECT_TRUE(final.stdoutText.empty());  // the window is emptied: the output lives in the result
  EXPECT_TRUE(final.finishedAt && final.startedAt);

  // Cancelling a finished task changes nothing.
  auto again = backend.cancel(quick->id());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->cancelRequested);
  EXPECT_EQ(again->status, "completed");
  EXPECT_FALSE(backend.cancel("no-such-task"));
  backend.cancel(slow->id());
}

TEST_F(RunnerBackendTest, HistoryKeepsTheLastHundredFinishedTasksNewestFirst) {
  // bash stands in for Node.js: a runner that answers at once keeps this quick.
  std::string script = dir / "runner.sh";
  // The script discards the request on stdin and answers with one fixed result event.
  writeFile(script,
            "cat >/dev/null\nprintf '%s\\n' '{\"event\":\"result\",\"result\":{\"stdout\":\"\",\"stderr\":\"\","
            "\"exit_code\":0,\"timed_out\":false,\"output_truncated\":false,\"blocked\":false,\"error\":null}}'\n");
  TestSetup s = makeSetup(dir, nlohmann::json::object(), "/bin/bash", script);
  RunnerBackend backend(s.configuration);
  std::vector<std::string> ids;
  // 101 tasks, one more than the history keeps.
  for (int i = 0; i < 101; ++i) {
    auto r = accepted(backend.submit(request("true", s.workspace)));
    ids.push_back(r->id());
    EXPECT_EQ(waitFor(backend, r).status, "completed");
  }
  // The bookkeeping runs just after the result is stored; wait for it.
  ASSERT_TRUE(waitUntil([&] { return !backend.lookup(ids.front()); })) << "the oldest task was never dropped";
  EXPECT_TRUE(backend.lookup(ids[1]));
  auto list = backend.list();
  ASSERT_EQ(list.size(), 100u);
  // Newest first: list[0] is ids[100] and the last entry is ids[1].
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].id, ids[100 - i]) << i;
}

TEST_F(RunnerBackendTest, StopRefusesNewTasksAndEndsRunningOnes) {
  TestSetup s = makeSetup(dir);
  RunnerBackend backend(s.configuration);
  auto a = startLong(backend, s.workspace);
  auto b = startLong(backend, s.workspace);
  auto began = std::chrono::steady_clock::now();
  backend.stop();
  // stop() ends tasks that would sleep 120 seconds within 5 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  auto refused = backend.submit(request("true", s.workspace));
  ASSERT_TRUE(std::holds_alternative<GatewayResult>(refused));
  EXPECT_EQ(std::get<GatewayResult>(refused).status, 503);
  for (const auto& r : {a, b}) {
    TaskSnapshot done = waitFor(backend, r);
    EXPECT_EQ(done.status, "cancelled");
    // Tasks ended by stop() are cancelled with HTTP 503 and the stopping error.
    EXPECT_EQ(done.result->status, 503);
    nlohmann::json body = done.result->data.object();
    EXPECT_EQ(body["error"], texts::stopping);
    EXPECT_EQ(body["stdout"], "started\n");  // completed from the window
  }
  backend.stop();  // again: nothing new, returns
}

}  // namespace
}  // namespace tarrow::terminal
