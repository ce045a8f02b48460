/*
 * Tests the tool home a sandboxed terminal uses: prepareToolHome makes its five owner-only
 * folders, empties tmp on each call while keeping the rest, refuses any entry that is not a real
 * folder and writes the git identity through the developer directory's git. Further tests cover
 * the SSH files written at each launch, writeAtomically, and measuring and removing the homes
 * folder.
 */
#include "TerminalTestSupport.h"
#include "tarrow/manager/TerminalServiceConfiguration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarrow::manager {
namespace {

using terminal_testing::readFile;
using terminal_testing::refusal;
using terminal_testing::TempDir;
using terminal_testing::writeFile;
namespace config = TerminalServiceConfiguration;

// The real-folder refusal, built from the prefix and suffix texts around the entry's name.
std::string realFolderMessage(const std::string& name) {
  return std::string(terminal_texts::realFolderPrefix) + name + terminal_texts::realFolderSuffix;
}

// A second call empties tmp but keeps cache, and with no identity given no git config folder is
// made.
TEST(ToolHome, PreparesItsFoldersAndRenewsTmp) {
  TempDir dir;
  fs::path home = dir / "homes" / "shared";
  prepareToolHome(home, std::nullopt, std::nullopt, std::nullopt);
  for (const char* name : {"home", "tmp", "cache", "config", "data"}) {
    EXPECT_EQ(fs::symlink_status(home / name).permissions() & fs::perms::all, fs::perms::owner_all) << name;
  }
  writeFile(home / "tmp" / "stale", "x");
  writeFile(home / "cache" / "kept", "x");
  prepareToolHome(home, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(fs::exists(home / "tmp" / "stale"));
  EXPECT_TRUE(fs::exists(home / "cache" / "kept"));
  EXPECT_FALSE(fs::exists(home / "config" / "git"));
}

TEST(ToolHome, RefusesEntriesThatAreNoRealFolders) {
  TempDir dir;
  fs::path home = dir / "h";
  prepareToolHome(home, std::nullopt, std::nullopt, std::nullopt);
  // A plain file in place of cache is refused.
  fs::remove_all(home / "cache");
  writeFile(home / "cache", "file");
  EXPECT_EQ(refusal([&] { prepareToolHome(home, std::nullopt, std::nullopt, std::nullopt); }), realFolderMessage("cache"));
  fs::remove(home / "cache");
  fs::remove_all(home / "tmp");
  fs::create_directories(dir / "elsewhere");
  // A symbolic link in place of tmp is refused too, and before tmp is emptied, so the file in the
  // linked folder survives.
  fs::create_directory_symlink(dir / "elsewhere", home / "tmp");
  writeFile(dir / "elsewhere" / "precious", "x");
  EXPECT_EQ(refusal([&] { prepareToolHome(home, std::nullopt, std::nullopt, std::nullopt); }), realFolderMessage("tmp"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "precious"));
}

TEST(ToolHome, CopiesTheGitIdentityWithTheDevelopersGit) {
  TempDir dir;
  fs::path developer = dir / "Developer";
  fs::path log = dir / "git.log";
  // The fake git appends its arguments to a log, so the test sees exactly what prepareToolHome
  // ran.
  writeFile(developer / "usr" / "bin" / "git", "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\n", fs::perms::owner_all);
  fs::path home = dir / "h";
  prepareToolHome(home, "Ada", "ada@example.org", developer);
  fs::path configFile = home / "config" / "git" / "config";
  // One config --file call per value on home/config/git/config, name first, then email.
  EXPECT_EQ(readFile(log), "config --file " + configFile.string() + " user.name Ada\nconfig --file " + configFile.string() +
                               " user.email ada@example.org\n");
  // A folder at the config file's path is refused with gitConfigNotFile.
  fs::create_directories(configFile);
  EXPECT_EQ(refusal([&] { prepareToolHome(home, "Ada", "ada@example.org", developer); }), terminal_texts::gitConfigNotFile);
}

// writeToolHomeSSHConfig writes an empty known_hosts.host, copies the user's ssh config through
// its symbolic link into host_config and writes tarrow_config, while known_hosts written inside
// the home stays as it was.
TEST(ToolHome, WritesTheSshFilesAndKeepsTheHomesOwn) {
  TempDir dir;
  fs::path home = dir / "h";
  fs::path userSsh = dir / "user-ssh";
  writeFile(dir / "real-config", "Host example\n");
  fs::create_directories(userSsh);
  fs::create_symlink(dir / "real-config", userSsh / "config");
  prepareToolHome(home, std::nullopt, std::nullopt, std::nullopt);
  fs::path ssh = home / "home" / ".ssh";
  fs::create_directories(ssh);
  writeFile(ssh / "known_hosts", "accepted-inside\n");
  writeFile(ssh / (".tarrow-stale"), "left by a crash");
  writeToolHomeSSHConfig(home, userSsh);
  EXPECT_EQ(readFile(ssh / "known_hosts.host"), "");
  EXPECT_EQ(readFile(ssh / "host_config"), "Host example\n");
  EXPECT_EQ(readFile(ssh / "known_hosts"), "accepted-inside\n");
  std::string s = ssh.string();
  // tarrow_config reads host keys from both known_hosts files, accepts new hosts, turns off
  // connection sharing and includes the home's own config before host_config.
  EXPECT_EQ(readFile(ssh / "tarrow_config"),
            "# Written by Tarrow at every launch. Put your own settings in config.\n"
            "Host *\n"
            "  UserKnownHostsFile \"" + s + "/known_hosts\" \"" + s + "/known_hosts.host\"\n"
            "  StrictHostKeyChecking accept-new\n"
            "  ControlMaster no\n"
            "  ControlPath none\n"
            "  Include \"" + s + "/config\"\n"
            "  Include \"" + s + "/host_config\"\n");
  for (const char* name : {"known_hosts.host", "host_config", "tarrow_config"})
    EXPECT_EQ(fs::status(ssh / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// writeAtomically replaces a symbolic link itself with a regular file and leaves the target
// unchanged; a missing parent folder is refused with sshWriteFailed.
TEST(ToolHome, AtomicWriteReplacesALinkWithoutFollowingIt) {
  TempDir dir;
  writeFile(dir / "target", "keep");
  fs::create_symlink(dir / "target", dir / "file");
  config::writeAtomically(dir / "file", "new");
  EXPECT_FALSE(fs::is_symlink(dir / "file"));
  EXPECT_EQ(readFile(dir / "file"), "new");
  EXPECT_EQ(readFile(dir / "target"), "keep");
  EXPECT_EQ(refusal([&] { config::writeAtomically(dir / "missing-folder" / "file", "x"); }), terminal_texts::sshWriteFailed);
}

// homesSize is 0 for a missing folder and at least the bytes written; removeHomes deletes the
// whole tree and may be called again once it is gone.
TEST(ToolHome, SizeAndRemoval) {
  TempDir dir;
  EXPECT_EQ(config::homesSize(dir / "homes"), 0u);
  writeFile(dir / "homes" / "shared" / "data" / "blob", std::string(10000, 'x'));
  EXPECT_GE(config::homesSize(dir / "homes"), 10000u);
  config::removeHomes(dir / "homes");
  EXPECT_FALSE(fs::exists(dir / "homes"));
  config::removeHomes(dir / "homes");
}

}  // namespace
}  // namespace tarrow::manager
