/*
 * Table test of resolveLaunchCommand. Each case gives a start argv, an optional port option, a
 * port and extra arguments, and expects either a resolved command or a failure outcome. The first
 * occurrence of the port option gets its value replaced, or the value is appended; when the option
 * is absent, option and value are appended, then the extras. An absolute executable is tried as
 * given and then by file name under the bundle's MacOS folder, a relative one only there. An empty
 * argv yields InvalidCommand, and a missing executable yields ExecutableNotFound listing each path
 * tried.
 */
#include "TestSupport.h"
#include "tarrow/manager/LaunchCommand.h"

#include <gtest/gtest.h>

namespace tarrow::manager {
namespace {

using testing::TempDir;

TEST(LaunchCommand, WritesThePortAndFindsTheExecutable) {
  TempDir dir;
  fs::path macos = dir / "MacOS";
  // The only real executable here; owner_all gives it the execute bit, so every case that succeeds
  // resolves to this file, whatever folder part its argv names.
  testing::writeFile(macos / "Deskwarden", "#!/bin/sh\n", fs::perms::owner_all);
  std::string bundled = (macos / "Deskwarden").string();
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::optional<std::string> portArgument;
    qint64 port;
    std::vector<std::string> extra;
    LaunchCommandOutcome expected;
  };
  // How to read the failures: "tools/Other" is tried only as macos/Other, while an absolute path
  // is tried as given and then as macos plus its file name, and a directory counts as not found.
  // An empty option name adds nothing, while no option at all keeps the trailing argv element "x".
  const std::vector<Case> cases = {
      {"value replaced", {"Deskwarden", "--listen-port", "18773"}, "--listen-port", 18800, {},
       LaunchCommand{{bundled, "--listen-port", "18800"}}},
      {"value appended after a last option", {"Deskwarden", "--listen-port"}, "--listen-port", 18800, {},
       LaunchCommand{{bundled, "--listen-port", "18800"}}},
      {"option and value appended, then extras", {"Deskwarden"}, "--listen-port", 18800, {"--a", "b"},
       LaunchCommand{{bundled, "--listen-port", "18800", "--a", "b"}}},
      {"only the first occurrence", {"Deskwarden", "--listen-port", "1", "--listen-port", "2"}, "--listen-port", 443, {},
       LaunchCommand{{bundled, "--listen-port", "443", "--listen-port", "2"}}},
      {"no port argument", {"Deskwarden", "x"}, std::nullopt, 18800, {}, LaunchCommand{{bundled, "x"}}},
      {"empty port argument", {"Deskwarden"}, "", 18800, {}, LaunchCommand{{bundled}}},
      {"large port without separators", {"Deskwarden"}, "--port", 65535, {}, LaunchCommand{{bundled, "--port", "65535"}}},
      {"relative with folder part", {"bin/Deskwarden"}, std::nullopt, 1, {}, LaunchCommand{{bundled}}},
      {"absolute missing falls back", {(dir / "nowhere" / "Deskwarden").string()}, std::nullopt, 1, {},
       LaunchCommand{{bundled}}},
      {"absolute missing, no fallback", {(dir / "nowhere" / "Other").string()}, std::nullopt, 1, {},
       ExecutableNotFound{{(dir / "nowhere" / "Other").string(), (macos / "Other").string()}}},
      {"relative missing", {"tools/Other"}, std::nullopt, 1, {}, ExecutableNotFound{{(macos / "Other").string()}}},
      {"directory is not an executable", {dir.path().string()}, std::nullopt, 1, {},
       ExecutableNotFound{{dir.path().string(), (macos / dir.path().filename()).string()}}},
      {"empty first element", {""}, std::nullopt, 1, {}, InvalidCommand{}},
      {"empty vector", {}, std::nullopt, 1, {}, InvalidCommand{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerDefinition definition;
    // Only start is set, so the rest of the definition stays at its defaults.
    definition.start = StartDefinition{c.argv, c.portArgument};
    EXPECT_EQ(resolveLaunchCommand(definition, c.port, c.extra, macos), c.expected);
  }
  testing::writeFile(dir / "plain", "x");
  // A file without execute bits is not executable, so resolveCommandLine reports both candidates
  // for it, just as it does for a missing absolute path.
  EXPECT_FALSE(isExecutableRegularFile(dir / "plain"));
  EXPECT_EQ(resolveCommandLine({(dir / "plain").string()}, macos),
            LaunchCommandOutcome(ExecutableNotFound{{(dir / "plain").string(), (macos / "plain").string()}}));
}

}  // namespace
}  // namespace tarrow::manager
