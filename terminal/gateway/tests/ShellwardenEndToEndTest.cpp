/*
 * Drives the real Shellwarden executable over HTTP on loopback and checks what it answers: exit
 * codes for bad start-up, the health report, running tasks and their output windows, request
 * refusals, Homebrew installs, the active-task limit, cancel and delete, shutdown on SIGTERM and
 * timeouts. Each test makes a private folder and policy through the shared fixtures, then starts
 * one gateway whose lifetime is the test's scope. Helpers at the top reduce a reply to its error
 * text or follow a posted task until it ends.
 */
#include "ShellwardenProcess.h"

#include "tarrow/terminal/ShellwardenTexts.h"

#include <gtest/gtest.h>

#include <future>

namespace tarrow::terminal {
namespace {

using namespace testsupport;

// Gives an empty string when the body is not JSON, is not an object, or has no string "error", so
// a comparison fails on the text rather than throwing.
std::string errorOf(const Reply& r) {
  auto j = r.json();
  return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>() : "";
}

// A posted task's final record. The post waits as long as the protocol lets it; when
// the task still runs then (riskwarden and the runner can be slow on a busy machine),
// it is followed with GET until it ends, and the post's own status code is not known.
struct FinalTask {
  Reply reply;
  bool answeredByThePost = true;
};

FinalTask finalTask(Shellwarden& gateway, nlohmann::json body) {
  // 30000 is the largest wait the gateway accepts; a later table row shows 30001 refused.
  body["wait_ms"] = 30000;
  FinalTask task{gateway.post(body)};
  // Any status other than 202 means the post itself carried the finished record.
  if (task.reply.status != 202) return task;
  task.answeredByThePost = false;
  // A 202 reply carries the task id; from here the record comes from GET, so the post's status is
  // lost.
  std::string id = task.reply.json().value("task_id", "");
  EXPECT_TRUE(waitUntil([&] {
    task.reply = gateway.request("GET", "/tasks/" + id);
    return task.reply.json()["status"] != "running";
  })) << "task " << id << " never ended";
  return task;
}

class ShellwardenTest : public ::testing::Test {
 protected:
  // The static local makes SIGPIPE ignored once per test binary; a write to a socket the gateway
  // has closed would otherwise end the whole run.
  static void SetUpTestSuite() { static IgnoreSigpipe ignore; }
  TempDir dir;
};

// Each row starts Shellwarden with bad arguments and expects exit code 2, nothing on stdout and
// exactly the message plus a newline on stderr.
TEST_F(ShellwardenTest, ConfigurationErrorsExitWithStatusTwo) {
  TestSetup s = makeSetup(dir);
  struct Row {
    std::vector<std::string> arguments;
    std::string message;
  } rows[] = {
      {{}, texts::usage},
      {{"--verbose", "1"}, "invalid or duplicate argument: --verbose"},
      {{"--listen-port", "2000", "--node", dir / "missing", "--runner", standInRunner(), "--policy", s.policyPath},
       texts::fileAccess},
  };
  for (const auto& row : rows) {
    // The third row is a complete command line whose node program does not exist, so only the
    // file-access check can refuse it.
    auto child = startShellwarden(row.arguments, dir.path(), "refused");
    auto end = child->waitExit(std::chrono::seconds(60));
    ASSERT_TRUE(end) << row.message;
    EXPECT_EQ(end->code(), 2) << row.message;
    EXPECT_EQ(child->standardOutput(), "");
    EXPECT_EQ(child->standardError(), row.message + "\n");
  }
}

// The second instance prints its start-up line before it tries to bind, so the line appears even
// though the port is taken; the failed bind then ends it with code 1 and some text on stderr.
TEST_F(ShellwardenTest, AnOccupiedPortEndsWithStatusOne) {
  TestSetup s = makeSetup(dir);
  Shellwarden first(s.policyPath);
  auto second = startShellwarden({"--listen-port", std::to_string(first.port), "--node", nodeProgram(), "--runner",
                                  standInRunner(), "--policy", s.policyPath},
                                 dir.path(), "second");
  auto end = second->waitExit(std::chrono::seconds(60));
  ASSERT_TRUE(end);
  EXPECT_EQ(second->standardOutput(), "shellwarden http://127.0.0.1:" + std::to_string(first.port) + "/\n");
  EXPECT_FALSE(second->standardError().empty());
  EXPECT_EQ(end->code(), 1);
}

TEST_F(ShellwardenTest, HealthTasksAndRefusals) {
  // The extra key is merged into the policy, so health must echo it back.
  TestSetup s = makeSetup(dir, {{"allowed_rules", {"git:push"}}});
  Shellwarden gateway(s.policyPath);

  Reply health = gateway.request("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.contentType, "application/json; charset=utf-8");
  EXPECT_NE(health.body.find("\"workspace\":\"" + s.workspace + "\""), std::string::npos) << health.body;
  // Checked on the raw body as a prefix, so the order of the first keys matters: allowed_rules,
  // then backend, then home.
  EXPECT_EQ(health.body.rfind("{\"allowed_rules\":[\"git:push\"],\"backend\":\"connected\",\"home\":", 0), 0u);
  // The policy has no homebrew_prefix, so the health report carries null.
  EXPECT_TRUE(health.json()["homebrew"].is_null());

  // The first tool probe runs through the runner like a task.
  nlohmann::json tools;
  EXPECT_TRUE(waitUntil([&] {
    tools = gateway.request("GET", "/health").json();
    return tools["tools_status"] != "probing";
  })) << "the tool probe never finished";
  // Ten tools match the ten names in the probe script's loop.
  EXPECT_EQ(tools["tools_status"], "ready");
  EXPECT_EQ(tools["tools"].size(), 10u);
  EXPECT_EQ(tools["tools"]["git"]["path"], "/usr/bin/git");

  // A command runs in the folder it names and its output comes back.
  std::filesystem::create_directories(s.workspace + "/sub");
  Reply ran = gateway.post({{"command", "pwd; echo out; echo err >&2"}, {"cwd", s.workspace + "/sub"}});
  EXPECT_EQ(ran.status, 200) << ran.body;
  nlohmann::json task = ran.json();
  EXPECT_EQ(task["status"], "completed");
  EXPECT_EQ(task["stdout"], s.workspace + "/sub\nout\n");
  EXPECT_EQ(task["stderr"], "err\n");
  EXPECT_EQ(task["exit_code"], 0);
  // The parsed value has plain slashes; only the raw bytes show the escaping.
  EXPECT_NE(ran.body.find("\\/sub"), std::string::npos);  // "/" written as "\/" in task replies

  // The window and the runner's capture keep the newest bytes.
  Reply big = gateway.post({{"command", "printf 0123456789abcdef"}, {"max_output_bytes", 10}});
  // The command prints 16 bytes; a window of 10 keeps the last 10, "6789abcdef", and marks the
  // output truncated.
  EXPECT_EQ(big.json()["stdout"], "6789abcdef") << big.body;
  EXPECT_EQ(big.json()["output_truncated"], true);
  // A character split across two pieces of output, whose first piece drops out.
  Reply split = gateway.post({{"command", "printf 'a\\342\\202'; sleep 0.2; printf '\\254b'"}, {"max_output_bytes", 3}});
  EXPECT_EQ(split.json()["stdout"], "b") << split.body;

  // A later GET returns the same record the post returned.
  Reply got = gateway.request("GET", "/tasks/" + task["task_id"].get<std::string>());
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.json()["stdout"], task["stdout"]);

  // Each row posts a raw body with its own headers; the first three fail on Content-Type alone,
  // which matches case-insensitively, so the upper-case row gets past it and fails on its "[]"
  // body.
  struct Row {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string error;
  } rows[] = {
      {R"({"command":"true"})", {{"Content-Type", "text/plain; charset=utf-8"}}, 415, texts::contentType},
      {R"({"command":"true"})", {{"Content-Type", "application/json-patch+json"}}, 415, texts::contentType},
      {R"({"command":"true"})", {}, 415, texts::contentType},
      {"[]", {{"Content-Type", "APPLICATION/JSON; charset=utf-8"}}, 400,
       std::string(texts::invalidRequestPrefix) + texts::badCommand},
      {R"({"command":"true","env":{}})", {{"Content-Type", "application/json"}}, 400,
       std::string(texts::invalidRequestPrefix) + texts::badCommand},
      {R"({"command":"true","wait_ms":30001})", {{"Content-Type", "application/json"}}, 400,
       "invalid request: wait_ms must be an integer in 0...30000"},
      {R"({"command":"true","cwd":"rel"})", {{"Content-Type", "application/json"}}, 400,
       std::string(texts::invalidRequestPrefix) + texts::badCwd},
      {"{\"command\":\"" + std::string(32769, 'x') + "\"}", {{"Content-Type", "application/json"}}, 400,
       std::string(texts::invalidRequestPrefix) + texts::badCommand},
      {std::string(65537, ' '), {{"Content-Type", "application/json"}}, 413, texts::bodyTooLarge},
  };
  // Only the first 60 bytes of a body are printed, so the 64 KiB rows stay readable.
  for (const auto& row : rows) {
    Reply r = gateway.request("POST", "/", row.body, row.headers);
    EXPECT_EQ(r.status, row.status) << row.body.substr(0, 60);
    EXPECT_EQ(errorOf(r), row.error) << row.body.substr(0, 60);
  }
  // A body of exactly 64 KiB is read.
  std::string exact = R"({"command":"echo exact"})";
  // Padding with spaces brings the body to exactly 65536 bytes; one byte more gives 413, as the
  // last row shows.
  exact += std::string(65536 - exact.size(), ' ');
  EXPECT_EQ(gateway.request("POST", "/", exact).status, 200);
  // The default Content-Type is application/json, so "nope" reaches the JSON parser and fails as
  // an invalid request.
  EXPECT_EQ(errorOf(gateway.request("POST", "/", "nope")).rfind("invalid request: ", 0), 0u);

  // Homebrew installs are gated before the body is looked at.
  Reply brew = gateway.request("POST", "/brew/install", "not json", {});
  EXPECT_EQ(brew.status, 403);
  EXPECT_EQ(errorOf(brew), texts::brewMissing);

  EXPECT_EQ(errorOf(gateway.request("GET", "/tasks/unknown")), texts::taskNotFound);
  EXPECT_EQ(gateway.request("POST", "/tasks/unknown/cancel").status, 404);
  Reply missing = gateway.request("GET", "/no/such/route");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(errorOf(missing), texts::notFound);
  // A cross-site browser header is refused with plain text, even on a route that does not exist,
  // so this check comes before routing.
  Reply browser = gateway.request("GET", "/no/such/route", {}, {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(browser.status, 403);
  EXPECT_EQ(browser.body, "browser request is not allowed\n");
}

TEST_F(ShellwardenTest, HomebrewInstallsRunAsTasks) {
  // A prefix without allow_brew_install: health shows the prefix with installs off, and install
  // requests are refused.
  TestSetup off = makeSetup(dir, {{"homebrew_prefix", dir / "brew"}});
  {
    Shellwarden gateway(off.policyPath);
    EXPECT_EQ(errorOf(gateway.request("POST", "/brew/install", R"({"formulae":["jq"]})")), texts::brewOff);
    EXPECT_EQ(gateway.request("GET", "/health").json()["homebrew"],
              (nlohmann::json{{"prefix", dir / "brew"}, {"install_allowed", false}}));
  }
  // A prefix whose brew only reports what it was asked.
  writeFile(dir / "brew/bin/brew", "#!/bin/sh\necho \"brew $*\"\n", 0755);
  TestSetup on = makeSetup(dir, {{"homebrew_prefix", dir / "brew"}, {"allow_brew_install", true}});
  Shellwarden gateway(on.policyPath);
  // The duplicate formula appears once in the command, and each name is qualified with
  // homebrew/core/ after --formula; the command runs in the workspace.
  Reply r = gateway.request("POST", "/brew/install", R"({"formulae":["cmake","cmake","python@3.12"]})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["command"], "brew install --formula homebrew/core/cmake homebrew/core/python@3.12");
  EXPECT_EQ(r.json()["cwd"], on.workspace);
  EXPECT_EQ(r.json()["stdout"], "brew install --formula homebrew/core/cmake homebrew/core/python@3.12\n");
  // A formula name that looks like an option is refused as a bad request.
  EXPECT_EQ(gateway.request("POST", "/brew/install", R"({"formulae":["--cask"]})").status, 400);
}

TEST_F(ShellwardenTest, ContentTypeIsRefusedBeforeTheBodyIsRead) {
  TestSetup s = makeSetup(dir);
  Shellwarden gateway(s.policyPath);
  // The head announces a body that never comes: only an answer that does not
  // wait for it arrives.
  Reply r = gateway.send("POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gateway.port) +
                         "\r\nContent-Type: text/plain\r\nContent-Length: 60000\r\n\r\n{");
  EXPECT_EQ(r.status, 415);
}

TEST_F(ShellwardenTest, LimitWaitCancelDeleteAndList) {
  TestSetup s = makeSetup(dir);
  Shellwarden gateway(s.policyPath);
  std::vector<std::string> ids;
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    names.push_back(uniqueProcessName("cancel"));
    // With wait_ms 0 the post returns at once with 202; exec -a names the sleep so the test can
    // later find it in /proc.
    Reply r = gateway.post({{"command", "echo started; exec -a " + names.back() + " sleep 120"}, {"wait_ms", 0}});
    ASSERT_EQ(r.status, 202) << r.body;
    EXPECT_EQ(r.json()["status"], "running");
    EXPECT_TRUE(r.json()["finished_at"].is_null());
    ids.push_back(r.json()["task_id"]);
  }
  // Four tasks already running fill every slot, so a fifth is refused with 429.
  Reply limited = gateway.post({{"command", "true"}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(errorOf(limited), texts::taskLimit);

  Reply list = gateway.request("GET", "/tasks");
  nlohmann::json tasks = list.json()["tasks"];
  ASSERT_EQ(tasks.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tasks[i]["task_id"], ids[3 - i]);  // newest first
    // The list leaves out task output.
    EXPECT_FALSE(tasks[i].contains("stdout"));
  }
  EXPECT_EQ(list.json()["max_active_tasks"], 4);
  EXPECT_EQ(list.json()["completed_history_limit"], 100);

  // Cancel the first two once their commands run.
  for (const auto& id : {ids[0], ids[1]})
    ASSERT_TRUE(waitUntil([&] { return gateway.request("GET", "/tasks/" + id).json()["stdout"] != ""; }))
        << "task " << id << " never printed its pid";
  Reply cancelled = gateway.request("POST", "/tasks/" + ids[0] + "/cancel");
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.json()["cancel_requested"], true);
  // DELETE of a running task cancels it, as the loop below checks for both tasks.
  Reply deleted = gateway.request("DELETE", "/tasks/" + ids[1]);
  EXPECT_EQ(deleted.status, 200);
  for (int which : {0, 1}) {
    const std::string& id = ids[which];
    nlohmann::json t;
    EXPECT_TRUE(waitUntil([&] {
      t = gateway.request("GET", "/tasks/" + id).json();
      return t["status"] != "running";
    })) << "task " << id << " kept running";
    EXPECT_EQ(t["status"], "cancelled");
    EXPECT_EQ(t["error"], texts::cancelled);
    // The command ends with its runner.
    EXPECT_TRUE(waitUntilNoProcessNamed(names[which])) << "command " << which << " outlived its cancelled task";
  }
  // Deleting a finished task returns it unchanged and keeps it listed.
  Reply again = gateway.request("DELETE", "/tasks/" + ids[1]);
  EXPECT_EQ(again.json()["status"], "cancelled");
  EXPECT_EQ(gateway.request("GET", "/tasks").json()["tasks"].size(), 4u);
  // With two slots free, a new task is accepted and waited for.
  Reply quick = gateway.post({{"command", "echo fine"}});
  EXPECT_EQ(quick.status, 200) << quick.body;
  EXPECT_EQ(quick.json()["stdout"], "fine\n");
}

TEST_F(ShellwardenTest, SigtermCancelsRunningTasksAndExitsCleanly) {
  TestSetup s = makeSetup(dir);
  Shellwarden gateway(s.policyPath);
  Reply first = gateway.post({{"command", "echo started; exec sleep 120"}, {"wait_ms", 0}});
  std::string id = first.json()["task_id"];
  ASSERT_TRUE(waitUntil([&] { return gateway.request("GET", "/tasks/" + id).json()["stdout"] == "started\n"; }))
      << "the first task's command never began";
  auto waiting = std::async(std::launch::async, [&] {
    return gateway.post({{"command", "exec sleep 120"}, {"wait_ms", 30000}});
  });
  // The second task is accepted once it appears in the list.
  ASSERT_TRUE(waitUntil([&] { return gateway.request("GET", "/tasks").json()["tasks"].size() >= 2; }))
      << "the second task never appeared";
  auto began = std::chrono::steady_clock::now();
  gateway.process->signal(SIGTERM);
  Reply answered = waiting.get();
  // The waiting post is answered during shutdown with 503 and a cancelled record that carries the
  // stopping error.
  EXPECT_EQ(answered.status, 503) << answered.body;
  EXPECT_EQ(answered.json()["status"], "cancelled");
  EXPECT_EQ(answered.json()["error"], texts::stopping);
  auto end = gateway.process->waitExit(std::chrono::seconds(20));
  ASSERT_TRUE(end);
  // Measured from the signal; the gateway must cancel both tasks and exit with 0 within 10
  // seconds.
  EXPECT_LT(end->at - began, std::chrono::seconds(10));
  EXPECT_EQ(end->code(), 0);
}

class ShellwardenWithRiskwardenTest : public ShellwardenTest {
 protected:
  // Returns early when the riskwarden binary is executable; otherwise the build macro decides
  // between failing and skipping the test.
  void SetUp() override {
    if (::access(realRiskwarden().c_str(), X_OK) == 0) return;
#ifdef SHELLWARDEN_TESTS_NEED_RISKWARDEN
    FAIL() << "riskwarden is built with these tests but not in the bundle (" << realRiskwarden() << ")";
#else
    GTEST_SKIP() << "riskwarden is not part of this build (" << realRiskwarden() << ")";
#endif
  }
};

TEST_F(ShellwardenWithRiskwardenTest, RefusedCommandIsBlockedWithItsRules) {
  TestSetup s = makeSetup(dir, {{"tolvane_path", realRiskwarden()}});
  Shellwarden gateway(s.policyPath);
  auto [refused, byPost] = finalTask(gateway, {{"command", "rm -rf build"}});
  // The 403 can only be checked when the post itself answered.
  if (byPost) {
    EXPECT_EQ(refused.status, 403) << refused.body;
  }
  nlohmann::json task = refused.json();
  EXPECT_EQ(task["status"], "blocked");
  EXPECT_EQ(task["blocked"], true);
  std::vector<std::string> rules;
  // Collects every matched rule id; the recursive-or-force rule must be among them.
  for (const auto& rule : task["matched_rules"]) rules.push_back(rule["id"]);
  EXPECT_NE(std::find(rules.begin(), rules.end(), "terminal:rm-recursive-or-force"), rules.end()) << refused.body;

  Reply allowed = finalTask(gateway, {{"command", "pwd"}}).reply;
  EXPECT_EQ(allowed.status, 200) << allowed.body;
  EXPECT_EQ(allowed.json()["stdout"], s.workspace + "\n");
}

TEST_F(ShellwardenTest, TimedOutCommandLeavesNoChildren) {
  // With the real riskwarden when it is there, else with one that allows all.
  nlohmann::json extra = nlohmann::json::object();
  if (::access(realRiskwarden().c_str(), X_OK) == 0) extra["tolvane_path"] = realRiskwarden();
  TestSetup s = makeSetup(dir, extra);
  Shellwarden gateway(s.policyPath);
  const std::string name = uniqueProcessName("timeout");
  // The limit leaves a loaded machine time to build the sandbox and start the child.
  auto [r, byPost] =
      finalTask(gateway, {{"command", "(exec -a " + name + " sleep 300) & echo started; wait"}, {"timeout_ms", 5000}});
  if (byPost) {
    // The 504 is checked only when the post answered; stdout keeps what was printed before the
    // timeout.
    EXPECT_EQ(r.status, 504) << r.body;
  }
  nlohmann::json task = r.json();
  EXPECT_EQ(task["status"], "timed_out");
  EXPECT_EQ(task["stdout"], "started\n");
  EXPECT_TRUE(waitUntilNoProcessNamed(name)) << "a child outlived its timed-out task";
}

}  // namespace
}  // namespace tarrow::terminal
