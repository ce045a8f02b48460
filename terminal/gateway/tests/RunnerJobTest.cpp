/*
 * Drives RunnerJob against a real runner process and checks what run returns: the status, the JSON
 * body and whether the runner's own output is reported. Each test builds a configuration with
 * makeSetup or scriptRunner, constructs a RunnerJob, and calls run with a request and a callback
 * that receives each output chunk. Timing tests inject FakeClock and Hooks, so they can see the
 * process start, each read pass end and each signal, and move time by hand. Because run blocks,
 * those tests call it on a std::async thread and call stop from the test thread.
 */
#include "TestSupport.h"

#include "tarrow/terminal/RunnerJob.h"
#include "tarrow/terminal/ShellwardenTexts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tarrow::terminal {
namespace {

using namespace testsupport;

// A clock whose uptime, in seconds, the test sets by hand, so watchdog and kill deadlines pass
// exactly when the test moves it.
class FakeClock final : public UptimeClock {
 public:
  double now() const override { return value.load(); }
  // Atomic because the job's thread reads it while the test thread advances it.
  std::atomic<double> value{1000.0};
};

// Every request gets a 64 KiB output cap. A timeoutMS of 0 is the default, and
// NoWatchdogWithoutATimeout shows that it means no watchdog at all.
RunnerRequest request(const std::string& command, const std::string& cwd, std::int64_t timeoutMS = 0) {
  RunnerRequest r;
  r.command = command;
  r.cwd = cwd;
  r.timeout_ms = timeoutMS;
  r.max_output_bytes = 65536;
  return r;
}

// The JSON body the job produced, which is either the runner's result or the gateway's error.
nlohmann::json bodyOf(const GatewayResult& r) { return r.data.object(); }

// A well-formed final result line with every key present. Scripted runners print it after the line
// under test, so only that line can make the job fail.
const char* validResult =
    R"({"event":"result","result":{"stdout":"","stderr":"","exit_code":0,"timed_out":false,"output_truncated":false,"blocked":false,"error":null}})";

class RunnerJobTest : public ::testing::Test {
 protected:
  // Set once for the whole suite, so a write to a runner that has already exited cannot end the
  // test process with SIGPIPE.
  static void SetUpTestSuite() { static IgnoreSigpipe ignore; }
  TempDir dir;
  std::string output;
  // Appends every chunk as stream:data, so tests can search for a tagged piece without caring how
  // the runner split its writes.
  RunnerJob::OutputCallback collect = [this](const std::string& stream, const std::string& data) {
    output += stream + ":" + data;
  };
  // A runner made of a shell script; bash plays the Node.js program.
  TestSetup scriptRunner(const std::string& body) {
    std::string script = dir / "runner.sh";
    // The script first drains stdin, where the job writes the request, and then runs body. Mode
    // 0644 is enough because bash receives the script as an argument.
    writeFile(script, "cat >/dev/null\n" + body, 0644);
    return makeSetup(dir, nlohmann::json::object(), "/bin/bash", script);
  }
};

TEST_F(RunnerJobTest, RunsACommandThroughTheStandInRunner) {
  TestSetup s = makeSetup(dir);
  RunnerJob job(s.configuration);
  GatewayResult r = job.run(request("echo hello; echo oops >&2; pwd", s.workspace), collect);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.hasRunnerOutput);
  nlohmann::json body = bodyOf(r);
  // The workspace appears in stdout because pwd runs in the request's cwd.
  EXPECT_EQ(body["stdout"], "hello\n" + s.workspace + "\n");
  EXPECT_EQ(body["stderr"], "oops\n");
  EXPECT_EQ(body["exit_code"], 0);
  // Besides the final body, each stream also reaches the callback while the job runs.
  EXPECT_NE(output.find("stdout:hello\n"), std::string::npos);
  EXPECT_NE(output.find("stderr:oops\n"), std::string::npos);
}

// Each row starts a fresh runner, in its own directory, with one runner_fault setting. Rows with
// an error expect a 502 and no runner output. The others expect the command's own result despite
// the odd behaviour.
TEST_F(RunnerJobTest, StandInRunnerFaults) {
  const std::string invalid = texts::invalidProtocol;
  struct Row {
    const char* fault;
    int status;
    std::string error;  // empty: the runner's own result
  } rows[] = {
      {"invalid-line", 502, invalid},
      {"line-after-result", 502, invalid},
      {"oversized-line", 502, invalid},
      {"no-result", 502, "runner returned incomplete NDJSON (process exit 0)"},
      {"unterminated-result", 502, "runner returned incomplete NDJSON (process exit 0)"},
      {"extra-result-keys", 200, ""},
      {"stderr-flood", 200, ""},
      {"exit-status-3", 200, ""},
      {"big-output-event", 200, ""},
  };
  for (const auto& row : rows) {
    TempDir each;
    TestSetup s = makeSetup(each, {{"runner_fault", row.fault}});
    RunnerJob job(s.configuration);
    std::size_t received = 0;
    GatewayResult r = job.run(request("echo done", s.workspace),
                              [&](const std::string&, const std::string& data) { received += data.size(); });
    nlohmann::json body = bodyOf(r);
    EXPECT_EQ(r.status, row.status) << row.fault;
    if (row.error.empty()) {
      EXPECT_TRUE(r.hasRunnerOutput) << row.fault;
      EXPECT_EQ(body["stdout"], "done\n") << row.fault;
    } else {
      EXPECT_EQ(body["error"], row.error) << row.fault;
      EXPECT_FALSE(r.hasRunnerOutput) << row.fault;
    }
    if (std::string(row.fault) == "extra-result-keys") {
      // Unknown keys in the result pass through into the body instead of being dropped.
      EXPECT_EQ(body["duration_ms"], 12);
    }
    if (std::string(row.fault) == "big-output-event") {
      // The callback receives at least 4 MiB in total, so the request's 64 KiB max_output_bytes
      // does not limit what is streamed.
      EXPECT_GE(received, 4u * 1024 * 1024);
    }
  }
}

// Each bad line is followed by validResult, so a job that skipped the bad line would end with 200.
// Every row must instead end in 502 with the protocol error.
TEST_F(RunnerJobTest, EveryInvalidLineEndsTheJob) {
  const char* lines[] = {
      "",
      "[1,2]",
      R"({"event":"progress"})",
      R"({"event":"output","stream":"stdin","data":"x"})",
      R"({"event":"output","stream":"stdout","data":5})",
      R"({"event":"result"})",
      R"({"event":"result","result":{"stdout":"","stderr":"","exit_code":0,"timed_out":1,"output_truncated":false,"blocked":false,"error":null}})",
      R"({"event":"result","result":{"stdout":"","stderr":"","exit_code":1.5,"timed_out":false,"output_truncated":false,"blocked":false,"error":null}})",
      R"({"event":"result","result":{"stdout":"","stderr":"","exit_code":true,"timed_out":false,"output_truncated":false,"blocked":false,"error":null}})",
      R"({"event":"result","result":{"stdout":"","stderr":"","exit_code":0,"timed_out":false,"output_truncated":false,"blocked":false}})",
      R"({"stream":"stdout","data":"no event"})",
  };
  for (const char* line : lines) {
    // The quoted heredoc delimiter keeps bash from expanding anything inside the JSON.
    TestSetup s = scriptRunner("cat <<'END'\n" + std::string(line) + "\n" + validResult + "\nEND\n");
    RunnerJob job(s.configuration);
    GatewayResult r = job.run(request("true", s.workspace), collect);
    EXPECT_EQ(r.status, 502) << line;
    EXPECT_EQ(bodyOf(r)["error"], texts::invalidProtocol) << line;
  }
}

TEST_F(RunnerJobTest, AResultWrittenRightBeforeExitIsNeverLost) {
  // The runner writes its result and exits between the pass's reads and its
  // look at the process: the pass read nothing, yet the runner has ended.
  TestSetup s = scriptRunner(std::string("printf '%s\\n' '") + validResult + "'\n");
  std::atomic<pid_t> pid{0};
  bool first = true;
  RunnerJob::Hooks hooks;
  hooks.started = [&](pid_t p) { pid = p; };
  // drained runs after each read pass. On the first pass it blocks until the runner process is
  // gone, which forces the window where the result is still unread but the process has exited. The
  // 200 shows the job reads again and finds the result.
  hooks.drained = [&] {
    // std::exchange returns true only on the first pass and clears the flag, so later passes
    // return at once.
    if (!std::exchange(first, false)) return;
    if (!waitUntil([&] { return processGone(std::to_string(pid.load())); })) ADD_FAILURE() << "the runner did not end";
  };
  RunnerJob job(s.configuration, systemUptimeClock(), hooks);
  GatewayResult r = job.run(request("true", s.workspace), collect);
  EXPECT_EQ(r.status, 200) << r.data.object().dump();
}

// An exit status of 3 after a valid result leaves the status at 200. With only an output event and
// exit 7, the exit status appears in the error text instead.
TEST_F(RunnerJobTest, ExitStatusIsReportedOnlyWithoutResult) {
  TestSetup s = scriptRunner(std::string("printf '%s\\n' '") + validResult + "'\nexit 3\n");
  EXPECT_EQ(RunnerJob(s.configuration).run(request("true", s.workspace), collect).status, 200);
  TestSetup t = scriptRunner("printf '{\"event\":\"output\",\"stream\":\"stdout\",\"data\":\"x\"}\\n'\nexit 7\n");
  EXPECT_EQ(bodyOf(RunnerJob(t.configuration).run(request("true", t.workspace), collect))["error"],
            "runner returned incomplete NDJSON (process exit 7)");
}

TEST_F(RunnerJobTest, WatchdogThenSigkillWithAnInjectedClock) {
  TestSetup s = makeSetup(dir, {{"runner_fault", "ignore-sigterm"}});
  auto clock = std::make_shared<FakeClock>();
  std::promise<void> ready, terminated, killed;
  RunnerJob::Hooks hooks;
  // Each kind of signal fulfils its own promise, so the test can wait for SIGTERM and SIGKILL
  // separately.
  hooks.signaled = [&](int signal) { (signal == SIGTERM ? terminated : killed).set_value(); };
  RunnerJob job(s.configuration, clock, hooks);
  auto run = std::async(std::launch::async, [&] {
    return job.run(request("true", s.workspace, 1000), [&](const std::string&, const std::string& data) {
      if (data == "ready\n") ready.set_value();
    });
  });
  // The clock moves only once the runner has printed ready, so the job is surely running before
  // any deadline can pass.
  ready.get_future().wait();
  // With a 1000 ms timeout, 35.9 seconds past the start is still before the watchdog, so run must
  // not have returned.
  clock->value = 1000.0 + 35.9;
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);  // not yet
  // At 36.0 the watchdog sends SIGTERM, which this runner ignores.
  clock->value = 1000.0 + 36.0;
  terminated.get_future().wait();
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);  // SIGTERM ignored
  // Two seconds after SIGTERM the job escalates to SIGKILL and ends with 504 and timed_out set to
  // true.
  clock->value = 1000.0 + 38.0;
  killed.get_future().wait();
  GatewayResult r = run.get();
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(bodyOf(r)["error"], texts::watchdog);
  EXPECT_EQ(bodyOf(r)["timed_out"], true);
}

TEST_F(RunnerJobTest, NoWatchdogWithoutATimeout) {
  TestSetup s = makeSetup(dir, {{"runner_fault", "ignore-sigterm"}});
  auto clock = std::make_shared<FakeClock>();
  std::promise<void> ready, twoPassesLater;
  std::atomic<int> passesAfterAdvance{-1};
  std::atomic<int> signals{0};
  RunnerJob::Hooks hooks;
  hooks.signaled = [&](int) { ++signals; };
  // Counting starts only after the clock jump, so two full passes with the clock at 1e9 give the
  // job two chances to check a deadline.
  hooks.drained = [&] {
    if (passesAfterAdvance >= 0 && ++passesAfterAdvance == 2) twoPassesLater.set_value();
  };
  RunnerJob job(s.configuration, clock, hooks);
  auto run = std::async(std::launch::async, [&] {
    return job.run(request("true", s.workspace, 0), [&](const std::string&, const std::string& data) {
      if (data == "ready\n") ready.set_value();
    });
  });
  ready.get_future().wait();
  clock->value = 1e9;
  passesAfterAdvance = 0;
  twoPassesLater.get_future().wait();
  // No signal was sent although the clock moved far ahead, because a timeout of 0 disables the
  // watchdog.
  EXPECT_EQ(signals, 0);
  job.stop(StopReason::cancelled);
  // Cancel still escalates: SIGTERM at once, then SIGKILL once the clock is two seconds later.
  clock->value = 1e9 + 2.0;
  EXPECT_EQ(bodyOf(run.get())["error"], texts::cancelled);
  EXPECT_EQ(signals, 2);  // SIGTERM, then SIGKILL
}

TEST_F(RunnerJobTest, CancelEscalatesAndTheFirstReasonWins) {
  TestSetup s = makeSetup(dir, {{"runner_fault", "ignore-sigterm"}});
  auto clock = std::make_shared<FakeClock>();
  std::promise<void> ready, terminated;
  RunnerJob::Hooks hooks;
  hooks.signaled = [&](int signal) { if (signal == SIGTERM) terminated.set_value(); };
  RunnerJob job(s.configuration, clock, hooks);
  auto run = std::async(std::launch::async, [&] {
    return job.run(request("true", s.workspace), [&](const std::string&, const std::string& data) {
      if (data == "ready\n") ready.set_value();
    });
  });
  ready.get_future().wait();
  job.stop(StopReason::cancelled);
  // The second stop's reason is dropped, so the body carries cancelled and not shutdown.
  job.stop(StopReason::shutdown);
  terminated.get_future().wait();
  // Moving past the two-second escalation makes the ignored SIGTERM be followed by SIGKILL.
  clock->value = clock->value + 2.0;
  GatewayResult r = run.get();
  // A cancel ends with status 200 and the cancelled error in the body.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(bodyOf(r)["error"], texts::cancelled);
}

TEST_F(RunnerJobTest, StopBeforeRunStartsNothing) {
  TestSetup s = makeSetup(dir);
  bool started = false;
  RunnerJob::Hooks hooks;
  hooks.started = [&](pid_t) { started = true; };
  RunnerJob job(s.configuration, systemUptimeClock(), hooks);
  // A stop before run makes run return 503 without starting a process, which is why started must
  // stay false.
  job.stop(StopReason::shutdown);
  GatewayResult r = job.run(request("true", s.workspace), collect);
  EXPECT_FALSE(started);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(bodyOf(r)["error"], texts::stopping);
}

TEST_F(RunnerJobTest, MissingNodeFailsToStart) {
  TestSetup s = makeSetup(dir);
  TerminalConfiguration c = s.configuration;
  c.nodePath = dir / "gone";
  GatewayResult r = RunnerJob(c).run(request("true", s.workspace), collect);
  EXPECT_EQ(r.status, 502);
  // rfind with position 0 checks that the error starts with the failedToStart text, whatever
  // details follow it.
  EXPECT_EQ(bodyOf(r)["error"].get<std::string>().rfind(texts::failedToStart, 0), 0u);
}

TEST_F(RunnerJobTest, CancelEndsTheRunnersWholeProcessGroup) {
  // The runner leaves a child behind that it would not end itself; the
  // cancel must reach it all the same.
  std::string pidFile = dir / "child.pid";
  // bash backgrounds a sleep, records its pid, reports ready through an output event and then
  // waits. The sleep therefore lives until something outside the script ends it.
  TestSetup s = scriptRunner("sleep 300 &\necho $! > " + pidFile +
                         "\nprintf '{\"event\":\"output\",\"stream\":\"stdout\",\"data\":\"ready\"}\\n'\nwait\n");
  RunnerJob job(s.configuration);
  std::promise<void> ready;
  auto run = std::async(std::launch::async, [&] {
    return job.run(request("true", s.workspace), [&](const std::string&, const std::string& data) {
      // Here the event data has no newline, unlike the ready line of the ignore-sigterm runner.
      if (data == "ready") ready.set_value();
    });
  });
  ready.get_future().wait();
  std::string pid = readFile(pidFile);
  // Strips the trailing newline that echo wrote, so the pid is passed on as a bare number.
  pid.erase(pid.find_last_not_of("\n") + 1);
  ASSERT_FALSE(processGone(pid));
  job.stop(StopReason::cancelled);
  EXPECT_EQ(bodyOf(run.get())["error"], texts::cancelled);
  // The stop must reach the runner's whole process group, so the orphaned sleep dies as well.
  EXPECT_TRUE(waitUntil([&] { return processGone(pid); })) << "the runner's child " << pid << " outlived the cancel";
}

}  // namespace
}  // namespace tarrow::terminal
