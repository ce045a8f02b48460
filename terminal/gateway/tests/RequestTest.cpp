/*
 * Tests how requests are parsed and results are shaped: RunnerRequest bodies for tasks and brew
 * installs, GatewayResult built as a failure or from runner JSON, TaskSnapshot's JSON object, and
 * TaskRecord's status decision. errorOf maps InvalidRequest to its message, JsonSyntaxError to
 * "json" and success to "", so each table row names one outcome.
 */
#include "tarrow/json/Write.h"
#include "tarrow/terminal/GatewayResult.h"
#include "tarrow/terminal/JsonDocument.h"
#include "tarrow/terminal/RunnerRequest.h"
#include "tarrow/terminal/ShellwardenTexts.h"
#include "tarrow/terminal/TaskRecord.h"

#include <gtest/gtest.h>

namespace tarrow::terminal {
namespace {

std::string errorOf(const std::string& body, bool brew = false) {
  try {
    if (brew) {
      RunnerRequest::parseBrewInstall(body, "/ws");
    } else {
      // "/ws" is the cwd used when the body has none.
      RunnerRequest::parse(body, "/ws");
    }
  } catch (const RunnerRequest::InvalidRequest& e) {
    return e.what();
  } catch (const JsonSyntaxError&) {
    return "json";
  }
  return "";
}

TEST(RunnerRequest, TaskBodies) {
  const std::string command = texts::badCommand;
  struct Row {
    std::string body;
    std::string expected;
  } rows[] = {
      {"[]", command},
      {"{\"command\":\"ls\",\"env\":{}}", command},
      {"{\"command\":\" \\n \"}", command},
      {"{\"command\":\"a\\u0000b\"}", command},
      {"{\"command\":7}", command},
      {"{\"cwd\":\"/tmp\"}", command},
      {"{\"command\":\"" + std::string(32769, 'x') + "\"}", command},
      {"{\"command\":\"" + std::string(16384, '\xc3') + "\"}", "json"},  // invalid UTF-8
      {"{\"command\":\"ls\",\"cwd\":\"tmp\"}", texts::badCwd},
      {"{\"command\":\"ls\",\"cwd\":5}", texts::badCwd},
      {"not json", "json"},
      {"42", "json"},
      {"\"ls\"", "json"},
      {"{\"command\":\"ls\",\"timeout_ms\":-1}", "timeout_ms must be an integer in 0...2147483647"},
      {"{\"command\":\"ls\",\"timeout_ms\":1.5}", "timeout_ms must be an integer in 0...2147483647"},
      {"{\"command\":\"ls\",\"timeout_ms\":\"100\"}", "timeout_ms must be an integer in 0...2147483647"},
      {"{\"command\":\"ls\",\"timeout_ms\":true}", "timeout_ms must be an integer in 0...2147483647"},
      {"{\"command\":\"ls\",\"timeout_ms\":null}", "timeout_ms must be an integer in 0...2147483647"},
      {"{\"command\":\"ls\",\"timeout_ms\":2147483648}", "timeout_ms must be an integer in 0...2147483647"},
      {"{\"command\":\"ls\",\"max_output_bytes\":0}", "max_output_bytes must be an integer in 1...1048576"},
      {"{\"command\":\"ls\",\"max_output_bytes\":1048577}", "max_output_bytes must be an integer in 1...1048576"},
  };
  // Bodies are cut to 80 characters so the 32 KiB rows stay readable in failure messages.
  for (const auto& row : rows) EXPECT_EQ(errorOf(row.body), row.expected) << row.body.substr(0, 80);
}

TEST(RunnerRequest, AcceptedTaskBodies) {
  // Multi-byte characters count in bytes: 10922 three-byte characters plus two bytes is 32768.
  std::string exact;
  for (int i = 0; i < 10922; ++i) exact += "\xe2\x82\xac";
  exact += "ab";
  ASSERT_EQ(exact.size(), 32768u);
  EXPECT_EQ(errorOf(nlohmann::json({{"command", exact}}).dump()), "");
  EXPECT_EQ(errorOf(nlohmann::json({{"command", exact + "c"}}).dump()), texts::badCommand);

  // Leading blanks in the command are kept, cwd need not exist, 1e3 is read as 1000, and wait_ms
  // is tolerated.
  RunnerRequest r = RunnerRequest::parse(R"({"command":"  ls","cwd":"/nowhere","timeout_ms":1e3,"max_output_bytes":1,"wait_ms":5})", "/ws");
  EXPECT_EQ(r.command, "  ls");
  EXPECT_EQ(r.cwd, "/nowhere");
  EXPECT_EQ(r.timeout_ms, 1000);
  EXPECT_EQ(r.max_output_bytes, 1);
  // An integer-valued float such as 1048576.0 passes. Without max_output_bytes the default is
  // 262144.
  r = RunnerRequest::parse(R"({"command":"ls","timeout_ms":0,"max_output_bytes":1048576.0})", "/ws");
  EXPECT_EQ(r.cwd, "/ws");
  EXPECT_EQ(r.timeout_ms, 0);
  EXPECT_EQ(r.max_output_bytes, 1048576);
  EXPECT_EQ(RunnerRequest::parse(R"({"command":"ls"})", "/ws").max_output_bytes, 262144);
  // line() writes one JSON line with stream set to true and a trailing newline.
  EXPECT_EQ(r.line(),
            "{\"command\":\"ls\",\"cwd\":\"/ws\",\"timeout_ms\":0,\"max_output_bytes\":1048576,\"stream\":true}\n");
  // The second argument is returned when the key is absent, and a value above the third is
  // refused.
  EXPECT_THROW(RunnerRequest::integer(nlohmann::json::parse(R"({"wait_ms":30001})"), 10000, 30000, "wait_ms"),
               RunnerRequest::InvalidRequest);
  EXPECT_EQ(RunnerRequest::integer(nlohmann::json::object(), 10000, 30000, "wait_ms"), 10000);
}

TEST(RunnerRequest, BrewInstallBodies) {
  RunnerRequest r = RunnerRequest::parseBrewInstall(R"({"formulae":["cmake","cmake","python@3.12"]})", "/ws");
  // Duplicates are dropped in first-seen order, and each formula gets the homebrew/core/ prefix.
  EXPECT_EQ(r.command, "brew install --formula homebrew/core/cmake homebrew/core/python@3.12");
  EXPECT_EQ(*r.brew_install, (std::vector<std::string>{"cmake", "python@3.12"}));
  EXPECT_EQ(r.cwd, "/ws");
  EXPECT_NE(r.line().find("\"brew_install\":[\"cmake\",\"python@3.12\"]"), std::string::npos);

  std::string many = "[";
  for (int i = 0; i < 21; ++i) many += std::string(i ? "," : "") + "\"f" + std::to_string(i) + "\"";
  many += "]";
  // Upper case, a leading dash, a slash, an empty name, an empty list and 21 entries are each
  // refused.
  for (std::string formulae : {std::string("[\"CMake\"]"), std::string("[\"--cask\"]"), std::string("[\"a/b\"]"),
                               std::string("[\"\"]"), std::string("[]"), many})
    EXPECT_EQ(errorOf("{\"formulae\":" + formulae + "}", true), texts::badFormulae) << formulae;
  EXPECT_EQ(errorOf("{}", true), texts::badFormulae);
  // Any cwd key in a brew body is refused.
  EXPECT_EQ(errorOf(R"({"formulae":["jq"],"cwd":"/x"})", true), texts::badFormulae);
}

TEST(GatewayResult, FailureBody) {
  GatewayResult f = GatewayResult::failure(404, "task not found");
  // A failure carries every standard key, with exit_code null and the given error.
  EXPECT_EQ(f.data.object(),
            nlohmann::json::parse(R"({"stdout":"","stderr":"","exit_code":null,"timed_out":false,
              "output_truncated":false,"blocked":false,"error":"task not found"})"));
  EXPECT_FALSE(f.hasRunnerOutput);
}

TEST(GatewayResult, RunnerResultRules) {
  const std::string base = R"("stdout":"","stderr":"","output_truncated":false,)";
  struct Row {
    // Blocked wins over timed_out and gives 403. A timeout alone gives 504. An integer-valued
    // float exit_code and extra keys pass. A fractional or boolean exit_code, a non-boolean
    // timed_out, a missing or non-string error, a missing stderr or a non-object body are refused.
    std::string body;
    int status;  // 0: refused
  } rows[] = {
      {"{" + base + R"("exit_code":7,"timed_out":false,"blocked":false,"error":null})", 200},
      {"{" + base + R"("exit_code":null,"timed_out":true,"blocked":true,"error":"x"})", 403},
      {"{" + base + R"("exit_code":null,"timed_out":true,"blocked":false,"error":null})", 504},
      {"{" + base + R"("exit_code":2.0,"timed_out":false,"blocked":false,"error":null,"duration_ms":3})", 200},
      {"{" + base + R"("exit_code":1.5,"timed_out":false,"blocked":false,"error":null})", 0},
      {"{" + base + R"("exit_code":true,"timed_out":false,"blocked":false,"error":null})", 0},
      {"{" + base + R"("exit_code":0,"timed_out":1,"blocked":false,"error":null})", 0},
      {"{" + base + R"("exit_code":0,"timed_out":false,"blocked":false})", 0},
      {"{" + base + R"("exit_code":0,"timed_out":false,"blocked":false,"error":5})", 0},
      {R"({"stdout":"","output_truncated":false,"exit_code":0,"timed_out":false,"blocked":false,"error":null})", 0},
      {"[1]", 0},
  };
  for (const auto& row : rows) {
    auto r = GatewayResult::fromRunner(nlohmann::json::parse(row.body));
    EXPECT_EQ(r ? r->status : 0, row.status) << row.body;
    if (r) {
      EXPECT_TRUE(r->hasRunnerOutput);
    }
  }
}

TEST(TaskSnapshot, TaskObject) {
  TaskSnapshot s;
  s.id = "abc";
  s.status = "running";
  s.createdAt = WallClock::from_time_t(1797291062);  // 2026-12-14T23:31:02Z
  s.command = "ls";
  s.cwd = "/tmp/x";
  s.timeoutMS = 5;
  s.maxOutputBytes = 10;
  s.stdoutText = "so far";
  nlohmann::json running = s.object(true);
  EXPECT_EQ(running["created_at"], "2026-12-14T23:31:02Z");
  EXPECT_TRUE(running["started_at"].is_null());
  EXPECT_TRUE(running["finished_at"].is_null());
  EXPECT_TRUE(running["exit_code"].is_null());
  EXPECT_TRUE(running["error"].is_null());
  EXPECT_EQ(running["stdout"], "so far");
  // With stdout included, the running object has 17 keys.
  EXPECT_EQ(running.size(), 17u);
  EXPECT_FALSE(s.object(false).contains("stdout"));
  // Writing with the option set escapes each "/" as "\/".
  EXPECT_EQ(json::write(s.object(false), {true}).find("\"\\/tmp\\/x\"") != std::string::npos, true);

  s.status = "completed";
  s.outputTruncated = true;
  s.result = GatewayResult::fromRunner(nlohmann::json::parse(R"({"stdout":"final","stderr":"e","exit_code":0,
      "timed_out":false,"output_truncated":false,"blocked":false,"error":null,"duration_ms":12,"status":"odd"})"));
  ASSERT_TRUE(s.result);
  nlohmann::json done = s.object(true);
  EXPECT_EQ(done["stdout"], "final");
  EXPECT_EQ(done["exit_code"], 0);
  EXPECT_EQ(done["duration_ms"], 12);
  EXPECT_EQ(done["status"], "odd");  // a runner key named like a task key replaces it
  // The snapshot's output_truncated of true is reported even though the runner's result says
  // false.
  EXPECT_EQ(done["output_truncated"], true);
  EXPECT_FALSE(s.object(false).contains("stdout"));
}

// The result goes out as the runner wrote it: numbers keep their form and
// further keys pass through, in the result and in the task object alike.
TEST(GatewayResult, RunnerResultKeepsItsContent) {
  // exit_code 2.0 and duration_ms 3.5 must come back in the same textual form, and matched_rules
  // must pass through untouched.
  const std::string line =
      R"({"blocked":false,"duration_ms":3.5,"error":null,"exit_code":2.0,"matched_rules":["a/b"],)"
      R"("output_truncated":false,"stderr":"","stdout":"\u00e9/x","timed_out":false})";
  auto r = GatewayResult::fromRunner(nlohmann::json::parse(line));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data.object().dump(), nlohmann::json::parse(line).dump());
  TaskSnapshot s;
  s.result = r;
  nlohmann::json task = s.object(true);
  EXPECT_EQ(task["exit_code"].dump(), "2.0");
  EXPECT_EQ(task["matched_rules"], nlohmann::json::array({"a/b"}));
  EXPECT_EQ(task["stdout"], "\u00e9/x");
}

TEST(TaskRecord, StatusDecision) {
  // Cancellation turns an exit of 0 into "cancelled". HTTP 403 gives "blocked" and 504 gives
  // "timed_out". A non-zero or null exit, an error, or any other HTTP status gives "failed". 0.0
  // counts as zero.
  auto body = [](nlohmann::json exitCode, std::optional<std::string> error, bool blocked, bool timedOut) {
    ResultBody b;
    b.exitCode = std::move(exitCode);
    b.error = std::move(error);
    b.blocked = blocked;
    b.timedOut = timedOut;
    return b;
  };
  struct Row {
    bool cancel;
    int http;
    ResultBody body;
    const char* status;
  } rows[] = {
      {false, 200, body(0, std::nullopt, false, false), "completed"},
      {true, 200, body(0, std::nullopt, false, false), "cancelled"},
      {false, 200, body(2, std::nullopt, false, false), "failed"},
      {false, 200, body(nullptr, std::nullopt, false, false), "failed"},
      {false, 403, body(nullptr, std::nullopt, true, true), "blocked"},
      {false, 504, body(nullptr, std::nullopt, false, true), "timed_out"},
      {false, 200, body(0, "boom", false, false), "failed"},
      {false, 502, body(0, std::nullopt, false, false), "failed"},
      {false, 200, body(0.0, std::nullopt, false, false), "completed"},
      // Exit statuses far outside any integer type are simply not 0.
      {false, 200, body(1e300, std::nullopt, false, false), "failed"},
      {false, 200, body(18446744073709551615ull, std::nullopt, false, false), "failed"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(TaskRecord::decideStatus(r.cancel, r.http, r.body), r.status)
        << r.body.object().dump() << " " << r.http;
}

}  // namespace
}  // namespace tarrow::terminal
