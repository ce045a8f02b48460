#include "TestSupport.h"

#include "tarrow/terminal/ShellwardenTexts.h"
#include "tarrow/terminal/TerminalConfiguration.h"

#include <gtest/gtest.h>

namespace tarrow::terminal {
namespace {

using testsupport::TempDir;
using testsupport::writeFile;
using Config = TerminalConfiguration;

class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node = dir / "node";
    runner = dir / "run.mjs";
    policy = dir / "policy.json";
    workspace = dir / "ws";
    std::filesystem::create_directories(workspace);
    // node gets mode 0755. The runner file is later passed as node to produce the "not executable"
    // refusal.
    writeFile(node, "#!/bin/sh\n", 0755);
    writeFile(runner, "// runner\n");
    // The homes entry keyed by the workspace is required. The "homes without workspace" row below
    // is refused for lacking it.
    writePolicy({{"workspace", workspace}, {"homes", {{workspace, "/h"}}}});
  }
  void writePolicy(const nlohmann::json& value) { writeFile(policy, value.dump()); }
  std::vector<std::string> args(const std::string& port = "18790") {
    return {"/x/Shellwarden", "--listen-port", port, "--node", node, "--runner", runner, "--policy", policy};
  }
  std::string errorOf(const std::vector<std::string>& arguments) {
    try {
      Config::parse(arguments);
    } catch (const Config::ConfigurationError& e) {
      return e.what();
    } catch (const Config::PlatformError& e) {
      return std::string("platform: ") + e.what();
    }
    return "";
  }
  std::string policyErrorOf(const nlohmann::json& value) {
    writePolicy(value);
    return errorOf(args());
  }

  TempDir dir;
  std::string node, runner, policy, workspace;
};

TEST_F(ConfigurationTest, CommandLineRefusals) {
  const std::string usage = texts::usage;
  // Bad ports (below 1024, above 65535, empty, with a leading blank or overflowing), a relative
  // node path and any missing option all fall back to the usage text. Only a repeated, unknown or
  // valueless option names itself.
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string expected;
  } rows[] = {
      {"no arguments", {"/x/Shellwarden"}, usage},
      {"node twice", {"/x", "--node", node, "--node", node}, "invalid or duplicate argument: --node"},
      {"unknown option", {"/x", "--verbose", "1"}, "invalid or duplicate argument: --verbose"},
      {"option without value", {"/x", "--listen-port", "2000", "--node"}, "invalid or duplicate argument: --node"},
      {"option missing", {"/x", "--listen-port", "2000", "--node", node, "--runner", runner}, usage},
      {"port 1023", args("1023"), usage},
      {"port 65536", args("65536"), usage},
      {"port empty", args(""), usage},
      {"port with blank", args(" 2000"), usage},
      {"port overflowing", args("99999999999999999999"), usage},
      {"relative node", {"/x", "--listen-port", "2000", "--node", "node", "--runner", runner, "--policy", policy}, usage},
      {"node not executable", {"/x", "--listen-port", "2000", "--node", runner, "--runner", runner, "--policy", policy},
       texts::fileAccess},
      {"policy missing", {"/x", "--listen-port", "2000", "--node", node, "--runner", runner, "--policy", dir / "none"},
       texts::fileAccess},
  };
  for (const auto& row : rows) EXPECT_EQ(errorOf(row.arguments), row.expected) << row.name;
  // A value is taken unchanged even when it looks like an option.
  EXPECT_EQ(errorOf({"/x", "--node", "--runner"}), usage);
}

TEST_F(ConfigurationTest, PortBoundsAndSign) {
  // Both port bounds are inclusive, and a leading "+" is accepted and dropped.
  for (const char* port : {"1024", "65535", "+2000"}) EXPECT_EQ(errorOf(args(port)), "") << port;
  EXPECT_EQ(Config::parse(args("+2000")).listenPort, 2000);
}

TEST_F(ConfigurationTest, PolicyRefusals) {
  const std::string other = dir / "other";
  struct Row {
    const char* name;
    nlohmann::json policy;
    std::string expected;
  } rows[] = {
      {"top-level array", nlohmann::json::array({workspace}), texts::workspaceNotAbsolute},
      {"workspace missing", {{"homes", {{workspace, "/h"}}}}, texts::workspaceNotAbsolute},
      {"workspace relative", {{"workspace", "ws"}, {"homes", {{"ws", "/h"}}}}, texts::workspaceNotAbsolute},
      {"workspace a number", {{"workspace", 3}}, texts::workspaceNotAbsolute},
      {"workspace not on disk", {{"workspace", other}, {"homes", {{other, "/h"}}}}, texts::workspaceMissing},
      {"workspace a file", {{"workspace", runner}, {"homes", {{runner, "/h"}}}}, texts::workspaceMissing},
      {"workspaces without workspace",
       {{"workspace", workspace}, {"workspaces", {"/a"}}, {"homes", {{workspace, "/h"}}}}, texts::workspacesInvalid},
      {"workspaces relative",
       {{"workspace", workspace}, {"workspaces", {workspace, "b"}}, {"homes", {{workspace, "/h"}}}},
       texts::workspacesInvalid},
      {"homes missing", {{"workspace", workspace}}, texts::homesInvalid},
      {"homes without workspace", {{"workspace", workspace}, {"homes", {{"/a", "/h"}}}}, texts::homesInvalid},
      {"homes with a number", {{"workspace", workspace}, {"homes", {{workspace, "/h"}, {"/a", 1}}}},
       texts::homesInvalid},
  };
  for (const auto& row : rows) EXPECT_EQ(policyErrorOf(row.policy), row.expected) << row.name;
}

TEST_F(ConfigurationTest, PolicySizeAndSyntax) {
  // Exactly 1 MiB passes the size check; one byte more fails before parsing.
  std::string body = nlohmann::json({{"workspace", workspace}, {"homes", {{workspace, "/h"}}}}).dump();
  // Padding with spaces makes the file exactly maxPolicyBytes long while keeping it valid JSON.
  std::string padded = body + std::string(Config::maxPolicyBytes - body.size(), ' ');
  writeFile(policy, padded);
  EXPECT_EQ(errorOf(args()), "");
  writeFile(policy, padded + " ");
  EXPECT_EQ(errorOf(args()), texts::policyTooLarge);
  writeFile(policy, "{not json");
  // Broken JSON and a top-level string both surface as PlatformError, unlike the top-level array
  // above, which reports workspaceNotAbsolute. rfind at position 0 checks only the prefix.
  EXPECT_EQ(errorOf(args()).rfind("platform: ", 0), 0u);
  writeFile(policy, "\"/a/string\"");
  EXPECT_EQ(errorOf(args()).rfind("platform: ", 0), 0u);
}

TEST_F(ConfigurationTest, OptionalPolicyKeys) {
  auto parse = [&](nlohmann::json extra) {
    nlohmann::json p = {{"workspace", workspace}, {"homes", {{workspace, "/home/x"}}}};
    p.update(extra);
    writePolicy(p);
    return Config::parse(args());
  };
  // Optional keys of the wrong type fall back: a non-array workspaces gives just the workspace, a
  // non-string home_mode gives "shared", and allowed_rules with any non-string entry becomes
  // empty. defaultHome is the homes value for the workspace.
  Config c = parse({{"workspaces", "not an array"}, {"home_mode", 7}, {"allowed_rules", {"a:b", 3}}});
  EXPECT_EQ(c.workspaces, std::vector<std::string>{workspace});
  EXPECT_EQ(c.homeMode, "shared");
  EXPECT_TRUE(c.allowedRules.empty());
  EXPECT_EQ(c.defaultHome, "/home/x");
  EXPECT_FALSE(c.homebrewPrefix);

  // workspaces entries need not exist on disk, and any string is kept as home_mode.
  c = parse({{"workspaces", {"/does/not/exist", workspace}}, {"home_mode", "anything"}, {"allowed_rules", {"git:*"}}});
  EXPECT_EQ(c.workspaces.size(), 2u);
  EXPECT_EQ(c.homeMode, "anything");
  EXPECT_EQ(c.allowedRules, std::vector<std::string>{"git:*"});

  struct Brew {
    nlohmann::json extra;
    bool allowed;
  } brews[] = {
      {{{"allow_brew_install", true}}, false},
      {{{"homebrew_prefix", "/opt/homebrew"}, {"allow_brew_install", true}}, true},
      {{{"homebrew_prefix", "/opt/homebrew"}, {"allow_brew_install", 1}}, true},
      {{{"homebrew_prefix", "/opt/homebrew"}, {"allow_brew_install", 2}}, false},
      {{{"homebrew_prefix", "/opt/homebrew"}, {"allow_brew_install", "true"}}, false},
      {{{"homebrew_prefix", "/opt/homebrew"}}, false},
  };
  for (const auto& b : brews) EXPECT_EQ(parse(b.extra).allowsBrewInstall, b.allowed) << b.extra.dump();
}

}  // namespace
}  // namespace tarrow::terminal
