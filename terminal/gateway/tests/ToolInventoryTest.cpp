/*
 * Checks the parts of the tool inventory without a gateway: the fixed probe script, parsing of its
 * tab-separated tool and ssh-agent lines, and the health state as runner results are applied.
 * Runner results are built from a JSON object with the seven keys the runner reports, so each test
 * overrides only the fields it cares about.
 */
#include "tarrow/terminal/ToolInventory.h"

#include <gtest/gtest.h>

namespace tarrow::terminal {
namespace {

// A runner result with the seven keys, `fields` replacing or adding to them.
GatewayResult runnerResult(const nlohmann::json& fields) {
  // Defaults for a clean run: empty output, exit code 0, not timed out, not truncated, not
  // blocked, no error.
  nlohmann::json o = {{"stdout", ""},          {"stderr", ""},     {"exit_code", 0},  {"timed_out", false},
                      {"output_truncated", false}, {"blocked", false}, {"error", nullptr}};
  for (const auto& [key, value] : fields.items()) o[key] = value;
  auto result = GatewayResult::fromRunner(o);
  if (!result) ADD_FAILURE() << "not a runner result: " << o.dump();
  // When the object is refused, the failure is recorded and a 502 failure result is returned so
  // the test can go on.
  return result.value_or(GatewayResult::failure(502, "not a runner result"));
}

GatewayResult okBody(const std::string& out) { return runnerResult({{"stdout", out}}); }

TEST(ToolInventory, ScriptIsFixed) {
  const std::string& s = ToolInventory::script();
  // The script's length and its first and last bytes are pinned, so any change to it must update
  // this test.
  EXPECT_EQ(s.size(), 564u);
  EXPECT_EQ(s.rfind("for t in git clang swift make python3 node npm cargo go brew; do\n", 0), 0u);
  EXPECT_EQ(s.substr(s.size() - 3), "\nfi");
}

TEST(ToolInventory, ParsesToolLines) {
  // A later git line replaces the earlier one, fields after the second tab stay in the version,
  // and a line with an empty path or only two fields gives null.
  nlohmann::json tools = ToolInventory::parse(
      "git\t/usr/bin/git\tgit version 2.39\nclang\t\t\nmake\t/usr/bin/make\tGNU Make\tx\n"
      "git\t/opt/git\tnewer\nbogus\t/x\ty\nssh-agent\t0\t3\nnode\t/n\n\n");
  EXPECT_EQ(tools.size(), 10u);
  EXPECT_EQ(tools["git"], (nlohmann::json{{"path", "/opt/git"}, {"version", "newer"}}));
  EXPECT_EQ(tools["make"]["version"], "GNU Make\tx");
  EXPECT_TRUE(tools["clang"].is_null());
  EXPECT_TRUE(tools["node"].is_null());  // two fields only
  EXPECT_TRUE(tools["brew"].is_null());
}

TEST(ToolInventory, ParsesTheSSHAgentLine) {
  struct Row {
    const char* output;
    nlohmann::json expected;
  } rows[] = {
      {"git\t/g\tv\n", nullptr},
      {"ssh-agent\t0\t3\n", {{"reachable", true}, {"keys", 3}}},
      {"ssh-agent\t1\t0\n", {{"reachable", true}, {"keys", 0}}},
      {"ssh-agent\t2\t0\n", {{"reachable", false}, {"keys", 0}}},
      {"ssh-agent\tx\t9\nssh-agent\t+0\tzz\n", {{"reachable", true}, {"keys", 0}}},
  };
  for (const auto& r : rows) EXPECT_EQ(ToolInventory::parseSSHAgent(r.output), r.expected) << r.output;
}

TEST(ToolInventory, StateChanges) {
  ToolInventory inventory;
  nlohmann::json h = inventory.health();
  EXPECT_EQ(h["tools_status"], "probing");
  EXPECT_TRUE(h["tools"].is_null());
  EXPECT_TRUE(h["ssh_agent"].is_null());

  // A failure before any success moves the state from probing to unavailable.
  inventory.apply(GatewayResult::failure(502, "runner failed to start: x"));
  EXPECT_EQ(inventory.health()["tools_status"], "unavailable");

  inventory.apply(okBody("git\t/usr/bin/git\tgit 2\n"));
  h = inventory.health();
  EXPECT_EQ(h["tools_status"], "ready");
  EXPECT_EQ(h["tools"]["git"]["path"], "/usr/bin/git");
  EXPECT_TRUE(h["ssh_agent"].is_null());

  // Failures after a success keep the earlier inventory.
  inventory.apply(runnerResult({{"blocked", true}}));
  inventory.apply(runnerResult({{"stdout", "x"}, {"exit_code", 1}}));
  // Neither a blocked result, a non-zero exit nor an exit code too large for an integer replaces
  // the inventory already in place.
  inventory.apply(runnerResult({{"stdout", "x"}, {"exit_code", 1e300}}));
  EXPECT_EQ(inventory.health(), h);
}

TEST(ToolInventory, SandboxStateComesFromTheRunnersResults) {
  using nlohmann::json;
  struct Row {
    const char* name;
    json result;
    json sandbox;
  } rows[] = {
      {"confined", {{"stdout", ""}, {"exit_code", 0}, {"error", nullptr}, {"sandbox", "confined"}},
       {{"status", "confined"}, {"error", nullptr}}},
      {"unavailable, with what is missing",
       {{"stdout", ""}, {"exit_code", nullptr}, {"error", "sandbox unavailable: no bwrap"}, {"sandbox", "unavailable"}},
       {{"status", "unavailable"}, {"error", "sandbox unavailable: no bwrap"}}},
      {"a runner that does not say", {{"stdout", ""}, {"exit_code", 0}, {"error", nullptr}},
       {{"status", "unknown"}, {"error", nullptr}}},
  };
  for (const auto& row : rows) {
    ToolInventory inventory;
    EXPECT_EQ(inventory.health()["sandbox"], (json{{"status", "probing"}, {"error", nullptr}})) << row.name;
    inventory.apply(runnerResult(row.result));
    EXPECT_EQ(inventory.health()["sandbox"], row.sandbox) << row.name;
  }
}

}  // namespace
}  // namespace tarrow::terminal
