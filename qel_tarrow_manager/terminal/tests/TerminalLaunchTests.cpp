/*
 * Tests how a terminal launch is built from LaunchInputs: buildTerminalLaunch checks the
 * workspaces and the bundled runtime, writes a per-session JSON policy file and returns the
 * arguments that hand node, the runner script and that policy to the runner. The fixture lays out
 * a fake runtime and two workspaces in a temporary folder and points both tool probes at paths
 * that do not exist, so Xcode and Homebrew stay absent unless a test adds them. Separate tests
 * cover how runTool trims output and what the two probes report.
 */
#include "TerminalTestSupport.h"
#include "tarrow/manager/TerminalServiceConfiguration.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/stat.h>

namespace tarrow::manager {
namespace {

using terminal_testing::readFile;
using terminal_testing::TempDir;
using terminal_testing::writeFile;
namespace config = TerminalServiceConfiguration;

class TerminalLaunchTest : public ::testing::Test {
 protected:
  // Builds the least runtime the launch accepts: executable node and riskwarden, the runner script
  // and the sandbox package's package.json, whose removal later triggers componentsMissing.
  // Allowing git-config and rm gives the policy exactly rm's four rules.
  void SetUp() override {
    auto executable = fs::perms::owner_all;
    runtime = dir / "app" / "Contents" / "Resources" / "tarrows" / "terminal";
    writeFile(runtime / "bin" / "node", "#!/bin/sh\n", executable);
    writeFile(runtime / "bin" / "riskwarden", "#!/bin/sh\n", executable);
    writeFile(runtime / "runner" / "run.mjs", "");
    writeFile(runtime / "runner" / "node_modules" / "@qel" / "terminal-sandbox" / "package.json", "{}");
    fs::create_directories(dir / "ws1");
    fs::create_directories(dir / "ws2");
    inputs.workspacePaths = {(dir / "ws1").string(), (dir / "ws2").string()};
    inputs.terminalRuntimeFolder = runtime;
    inputs.installationRoot = dir / "app";
    inputs.policiesFolder = dir / "home" / "policies";
    inputs.toolHomesFolder = dir / "home" / "homes";
    inputs.userSSHFolder = dir / "home" / ".ssh";
    inputs.tools.xcodeSelect = dir / "no-xcode-select";
    inputs.tools.homebrewPrefix = dir / "no-homebrew";
    inputs.settings.allowedItems = {"git-config", "rm"};
  }

  // Keeps the launch in the fixture so tests can check its arguments and policy path, then parses
  // the policy file it wrote.
  nlohmann::json build() {
    launch = config::buildTerminalLaunch(inputs);
    return nlohmann::json::parse(readFile(launch.policyURL));
  }

  // The refusal message, or empty when the build succeeds.
  std::string refusal() {
    return terminal_testing::refusal([this] { config::buildTerminalLaunch(inputs); });
  }

  TempDir dir;
  fs::path runtime;
  config::LaunchInputs inputs;
  config::Launch launch;
};

TEST_F(TerminalLaunchTest, WritesThePolicyAndTheArguments) {
  auto policy = build();
  std::string ws1 = (dir / "ws1").string(), ws2 = (dir / "ws2").string();
  EXPECT_EQ(policy["workspace"], ws1);
  EXPECT_EQ(policy["workspaces"], (nlohmann::json{ws1, ws2}));
  std::string shared = (dir / "home" / "homes" / "shared").string();
  // In shared mode every workspace maps to the same homes/shared folder.
  EXPECT_EQ(policy["homes"], (nlohmann::json{{ws1, shared}, {ws2, shared}}));
  EXPECT_EQ(policy["home_mode"], "shared");
  // Four rules, all of them rm's; git-config shows up only as the allow_git_config flag.
  EXPECT_EQ(policy["allowed_rules"].size(), 4u);
  EXPECT_EQ(policy["allow_git_config"], true);
  EXPECT_EQ(policy["tolvane_path"], (runtime / "bin" / "riskwarden").string());
  EXPECT_EQ(policy["allow_network"], true);
  EXPECT_EQ(policy["allow_loopback"], true);
  EXPECT_EQ(policy["installation_root"], (dir / "app").string());
  // Options that are off or tools that were not found are left out of the policy rather than
  // written as null or false.
  for (const char* absent : {"developer_dir", "homebrew_prefix", "allow_brew_install", "ssh_auth_sock"})
    EXPECT_FALSE(policy.contains(absent)) << absent;
  // Read paths come sorted and each one exists; the runtime folder is among them, /Library/Apple
  // is not.
  std::vector<std::string> readPaths = policy["read_paths"];
  EXPECT_TRUE(std::is_sorted(readPaths.begin(), readPaths.end()));
  for (const auto& path : readPaths) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_NE(std::find(readPaths.begin(), readPaths.end(), runtime.string()), readPaths.end());
  EXPECT_EQ(std::find(readPaths.begin(), readPaths.end(), "/Library/Apple"), readPaths.end());

  // Each build names its policy session-<uppercase UUID>.json, so the second build at the end of
  // this test gives a different file.
  EXPECT_TRUE(std::regex_match(launch.policyURL.filename().string(),
                               std::regex("session-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json")));
  // The policy file is owner read and write only, and its folder is owner-only.
  EXPECT_EQ(fs::status(launch.policyURL).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(inputs.policiesFolder).permissions() & fs::perms::all, fs::perms::owner_all);
  // The JSON writer escapes slashes as \/, so a policy full of paths must contain that sequence.
  EXPECT_NE(readFile(launch.policyURL).find("\\/"), std::string::npos) << "slashes escaped";
  EXPECT_EQ(launch.arguments, (std::vector<std::string>{"--node", (runtime / "bin" / "node").string(), "--runner",
                                                         (runtime / "runner" / "run.mjs").string(), "--policy",
                                                         launch.policyURL.string()}));
  fs::path first = launch.policyURL;
  build();
  EXPECT_NE(first, launch.policyURL);
}

TEST_F(TerminalLaunchTest, HomebrewSshAndModes) {
  writeFile(dir / "brew" / "bin" / "brew", "#!/bin/sh\n", fs::perms::owner_all);
  inputs.tools.homebrewPrefix = dir / "brew";
  auto policy = build();
  EXPECT_EQ(policy["homebrew_prefix"], (dir / "brew").string());
  // Finding Homebrew adds homebrew_prefix only; allow_brew_install also needs the setting turned
  // on.
  EXPECT_FALSE(policy.contains("allow_brew_install"));
  inputs.settings.allowsBrewInstall = true;
  policy = build();
  EXPECT_EQ(policy["allow_brew_install"], true);

  // Only an absolute SSH_AUTH_SOCK is passed on; a relative one is dropped.
  inputs.environment["SSH_AUTH_SOCK"] = "relative/agent.sock";
  EXPECT_FALSE(build().contains("ssh_auth_sock"));
  inputs.environment["SSH_AUTH_SOCK"] = "/tmp/agent.sock";
  EXPECT_EQ(build()["ssh_auth_sock"], "/tmp/agent.sock");
  // Passing the agent on also writes tarrow_config into the shared home's .ssh folder.
  EXPECT_TRUE(fs::exists(dir / "home" / "homes" / "shared" / "home" / ".ssh" / "tarrow_config"));
  // Setting sshAgentSocket to an empty value keeps the socket out even though SSH_AUTH_SOCK is
  // still set.
  inputs.sshAgentSocket = std::optional<std::string>();
  EXPECT_FALSE(build().contains("ssh_auth_sock"));
  inputs.sshAgentSocket.reset();
  // With the override cleared, turning the setting off alone keeps the socket out.
  inputs.settings.allowsSSHAgent = false;
  EXPECT_FALSE(build().contains("ssh_auth_sock"));

  // Per-workspace mode writes "per_workspace" and gives each workspace its own home, named by 16
  // lowercase hex digits that stay the same across builds for the same path.
  inputs.settings.homeMode = TerminalHomeMode::perWorkspace;
  policy = build();
  EXPECT_EQ(policy["home_mode"], "per_workspace");
  std::string home1 = policy["homes"][(dir / "ws1").string()];
  std::string home2 = policy["homes"][(dir / "ws2").string()];
  EXPECT_NE(home1, home2);
  EXPECT_TRUE(std::regex_match(fs::path(home1).filename().string(), std::regex("[0-9a-f]{16}")));
  EXPECT_EQ(build()["homes"][(dir / "ws1").string()], home1);
}

// Each bad input is refused with its own message, and the final check shows that no refusal leaves
// a policies folder behind.
TEST_F(TerminalLaunchTest, RefusalsAndTheirMessages) {
  inputs.workspacePaths = {};
  EXPECT_EQ(refusal(), terminal_texts::noFolders);
  inputs.workspacePaths = {"relative"};
  EXPECT_EQ(refusal(), terminal_texts::noFolders);
  inputs.workspacePaths = {(dir / "ws1").string()};
  fs::remove(runtime / "runner" / "node_modules" / "@qel" / "terminal-sandbox" / "package.json");
  EXPECT_EQ(refusal(), terminal_texts::componentsMissing);
  // Runs SetUp again to put back the removed package.json; it rewrites the fixture files in the
  // same temporary folder.
  SetUp();
  inputs.workspacePaths = {(dir / "gone").string()};
  EXPECT_EQ(refusal(), terminal_texts::folderMissing);
  // A workspace inside the tool homes, inside the runtime or at a system path such as /usr/local
  // is a forbidden root.
  fs::create_directories(inputs.toolHomesFolder / "x");
  inputs.workspacePaths = {(inputs.toolHomesFolder / "x").string()};
  EXPECT_EQ(refusal(), terminal_texts::forbiddenRoot);
  fs::create_directories(runtime / "ws");
  inputs.workspacePaths = {(runtime / "ws").string()};
  EXPECT_EQ(refusal(), terminal_texts::forbiddenRoot);
  inputs.workspacePaths = {"/usr/local"};
  EXPECT_EQ(refusal(), terminal_texts::forbiddenRoot);
  // A folder listed twice fails the overlap check, whose message names the earlier entry.
  inputs.workspacePaths = {(dir / "ws1").string(), (dir / "ws1").string()};
  EXPECT_EQ(refusal(), "目录与已添加的 " + (dir / "ws1").string() + " 重复或互相包含。");
  EXPECT_FALSE(fs::exists(inputs.policiesFolder));
}

// runTool answers trimmed stdout only on exit 0; a nonzero exit, a missing program or output that
// is not valid UTF-8 (the lone byte 0377) gives nullopt, and stderr is ignored.
TEST(RunTool, TrimsOutputAndRefusesFailures) {
  EXPECT_EQ(runTool("/bin/sh", {"-c", "printf '  /opt/x\\n'"}), "/opt/x");
  EXPECT_EQ(runTool("/bin/sh", {"-c", "echo text; exit 1"}), std::nullopt);
  EXPECT_EQ(runTool("/nonexistent", {}), std::nullopt);
  EXPECT_EQ(runTool("/bin/sh", {"-c", "printf '\\377'"}), std::nullopt);
  EXPECT_EQ(runTool("/bin/sh", {"-c", "echo err >&2"}), "");
  // White space beyond ASCII goes too (a no-break space, a line separator).
  EXPECT_EQ(runTool("/bin/sh", {"-c", "printf '\\302\\240/opt/y\\342\\200\\250\\n'"}), "/opt/y");
}

// probeDeveloperDirectory runs the given xcode-select and takes the path it prints;
// probeHomebrewPrefix answers the prefix only once bin/brew exists and is executable, so a
// read-only file still gives nullopt.
TEST(Probes, DeveloperDirectoryAndHomebrew) {
  TempDir dir;
  fs::create_directories(dir / "Xcode.app" / "Contents" / "Developer");
  writeFile(dir / "xcode-select", "#!/bin/sh\necho '" + (dir / "Xcode.app" / "Contents" / "Developer").string() + "'\n",
            fs::perms::owner_all);
  config::ToolLocations tools{dir / "xcode-select", dir / "brew"};
  EXPECT_EQ(config::probeDeveloperDirectory(tools), dir / "Xcode.app" / "Contents" / "Developer");
  EXPECT_EQ(config::probeHomebrewPrefix(tools), std::nullopt);
  writeFile(dir / "brew" / "bin" / "brew", "", fs::perms::owner_read);
  EXPECT_EQ(config::probeHomebrewPrefix(tools), std::nullopt);
  fs::permissions(dir / "brew" / "bin" / "brew", fs::perms::owner_all);
  EXPECT_EQ(config::probeHomebrewPrefix(tools), dir / "brew");
  config::ToolLocations absent{dir / "missing", dir / "missing"};
  EXPECT_EQ(config::probeDeveloperDirectory(absent), std::nullopt);
}

}  // namespace
}  // namespace tarrow::manager
