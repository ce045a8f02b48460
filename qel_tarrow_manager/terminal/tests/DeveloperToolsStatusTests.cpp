/*
 * Tests the developer-tools detection functions against throwaway files and small scripts that
 * stand in for xcode-select, ssh-add and the installer launcher. A developer directory counts only
 * when `xcode-select -p` succeeds and prints an absolute, existing directory holding an executable
 * usr/bin/git. A Homebrew prefix counts only when it holds an executable bin/brew. The SSH agent
 * state is checked three ways: from a raw exit status and output, through a fake ssh-add, and
 * against a real ssh-agent loaded with generated keys. Installer launching and package-folder
 * removal close the file.
 */
#include "DeveloperToolsTestSupport.h"
#include "tarrow/manager/TerminalDeveloperToolsStatus.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <gtest/gtest.h>

namespace tarrow::manager {
namespace {

using namespace terminal_testing;
using SSHAgent = TerminalDeveloperToolsStatus::SSHAgent;
namespace dt = TerminalDeveloperTools;

// A developer directory whose git may be missing or not executable.
fs::path makeDeveloperDirectory(const fs::path& root, bool withGit, bool gitExecutable = true) {
  // Builds <root>/Xcode.app/Contents/Developer with its usr/bin, so the directory exists even in
  // rows that write no git.
  fs::path directory = root / "Xcode.app" / "Contents" / "Developer";
  fs::create_directories(directory / "usr" / "bin");
  if (withGit) {
    // Read and write without execute gives a git that exists but cannot be run, which detection
    // must reject.
    writeFile(directory / "usr" / "bin" / "git", "#!/bin/sh\n",
              gitExecutable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }
  return directory;
}

// One table row: whether git exists and is executable, what the fake xcode-select prints, its exit
// status, and whether a directory should be reported.
struct DeveloperDirectoryCase {
  const char* name;
  bool withGit;
  bool gitExecutable;
  std::string printed;  // "$DIR" stands for the developer directory
  int exitStatus;
  bool expectFound;
};

TEST(DeveloperToolsDetection, DeveloperDirectoryNeedsAnExecutableGit) {
  const DeveloperDirectoryCase cases[] = {
      {"with git, padded output", true, true, "  $DIR/\n\n", 0, true},
      {"without git", false, false, "$DIR", 0, false},
      {"git not executable", true, false, "$DIR", 0, false},
      {"xcode-select fails", true, true, "$DIR", 2, false},
      {"relative path", true, true, "Developer", 0, false},
      {"no such directory", true, true, "$DIR/missing", 0, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir temp;
    fs::path directory = makeDeveloperDirectory(temp.path(), row.withGit, row.gitExecutable);
    std::string printed = row.printed;
    // Only the first "$DIR" is replaced. For "  $DIR/\n\n" the script prints the padded absolute
    // path with a trailing slash, yet the bare directory is expected, so detection trims
    // whitespace and the trailing slash.
    if (auto at = printed.find("$DIR"); at != std::string::npos) printed.replace(at, 4, directory.string());
    dt::DetectionTools tools;
    // The fake exits 9 unless its first argument is -p. printf '%s' prints the text exactly,
    // adding no newline.
    tools.locations.xcodeSelect = writeScript(temp / "xcode-select",
                                              "[ \"$1\" = -p ] || exit 9\nprintf '%s' '" + printed + "'\nexit " +
                                                  std::to_string(row.exitStatus));
    // A prefix that does not exist keeps Homebrew out of the result.
    tools.locations.homebrewPrefix = temp / "no-homebrew";
    auto status = dt::detectDeveloperTools(std::nullopt, tools);
    if (row.expectFound) {
      EXPECT_EQ(status.developerDirectory, directory.string());
    } else {
      EXPECT_EQ(status.developerDirectory, std::nullopt);
    }
  }
  // No xcode-select at all.
  TempDir temp;
  dt::DetectionTools tools;
  tools.locations.xcodeSelect = temp / "absent";
  tools.locations.homebrewPrefix = temp / "no-homebrew";
  // With xcode-select absent and no Homebrew, every field must equal a default-constructed status.
  EXPECT_EQ(dt::detectDeveloperTools(std::nullopt, tools), TerminalDeveloperToolsStatus{});
}

// The same prefix is checked three times: with no brew, with a brew written with writeFile's
// default permissions, then after owner_all. Only the last check reports the prefix.
TEST(DeveloperToolsDetection, HomebrewOnlyWithAnExecutableBrewInThePrefix) {
  TempDir temp;
  dt::DetectionTools tools;
  tools.locations.xcodeSelect = temp / "absent";
  tools.locations.homebrewPrefix = temp / "homebrew";
  EXPECT_EQ(dt::detectDeveloperTools(std::nullopt, tools).homebrewPrefix, std::nullopt);
  writeFile(temp / "homebrew" / "bin" / "brew", "#!/bin/sh\n");
  EXPECT_EQ(dt::detectDeveloperTools(std::nullopt, tools).homebrewPrefix, std::nullopt);
  fs::permissions(temp / "homebrew" / "bin" / "brew", fs::perms::owner_all);
  EXPECT_EQ(dt::detectDeveloperTools(std::nullopt, tools).homebrewPrefix, (temp / "homebrew").string());
}

// Exit 1 means an agent with no identities. Other non-zero statuses, including -1, mean
// unavailable. Exit 0 counts non-empty output lines: blank lines are skipped and a last line
// without a newline still counts, so "a\n\n\nb" gives 2 and empty output gives keys(0).
TEST(DeveloperToolsDetection, SSHAgentStateFromExitStatusAndLines) {
  struct Row {
    int exitStatus;
    std::string output;
    SSHAgent expected;
  } rows[] = {
      {1, "The agent has no identities.\n", SSHAgent::noKeys()},
      {2, "", SSHAgent::unavailable()},
      {-1, "", SSHAgent::unavailable()},
      {0, "256 SHA256:a one (ED25519)\n256 SHA256:b two (ED25519)\n3072 SHA256:c three (RSA)\n", SSHAgent::keys(3)},
      {0, "", SSHAgent::keys(0)},
      {0, "a\n\n\nb", SSHAgent::keys(2)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.exitStatus);
    SCOPED_TRACE(row.output);
    EXPECT_EQ(dt::sshAgentState(row.exitStatus, row.output), row.expected);
  }
}

// For a missing, relative or empty socket path, ssh-add must not run at all; the marker file never
// appearing proves it.
TEST(DeveloperToolsDetection, SSHAddRunsOnlyForAnAbsoluteSocketWithAMinimalEnvironment) {
  TempDir temp;
  fs::path marker = temp / "ran";
  // The fake records its first argument, SSH_AUTH_SOCK, PATH and whether HOME is set, then prints
  // two lines, which count as two keys.
  fs::path sshAdd = writeScript(temp / "ssh-add",
                                "printf '%s|%s|%s|%s\\n' \"$1\" \"$SSH_AUTH_SOCK\" \"$PATH\" \"${HOME-unset}\" > " +
                                    quoted(marker) + "\necho key-one\necho key-two");
  EXPECT_EQ(dt::probeSSHAgent(std::nullopt, sshAdd), SSHAgent::unavailable());
  EXPECT_EQ(dt::probeSSHAgent(std::string("relative/agent.sock"), sshAdd), SSHAgent::unavailable());
  EXPECT_EQ(dt::probeSSHAgent(std::string(""), sshAdd), SSHAgent::unavailable());
  EXPECT_FALSE(fs::exists(marker));

  EXPECT_EQ(dt::probeSSHAgent(std::string("/run/agent.sock"), sshAdd), SSHAgent::keys(2));
  // The child got -l, the socket, PATH /usr/bin:/bin and no HOME, so the probe builds a minimal
  // environment instead of passing on the test process's own.
  EXPECT_EQ(readFile(marker), "-l|/run/agent.sock|/usr/bin:/bin|unset\n");

  // A missing ssh-add program is reported as unavailable.
  EXPECT_EQ(dt::probeSSHAgent(std::string("/run/agent.sock"), temp / "no-ssh-add"), SSHAgent::unavailable());
}

// A real ssh-agent on a socket of its own, stopped at the end.
class SSHAgentProcess {
 public:
  // -D keeps the agent in the foreground as this QProcess's child, and -a binds it to the given
  // socket.
  explicit SSHAgentProcess(const fs::path& socket) : socket_(socket) {
    agent_.setProgram("/usr/bin/ssh-agent");
    agent_.setArguments({"-D", "-a", QString::fromStdString(socket.string())});
    agent_.setProcessChannelMode(QProcess::SeparateChannels);
    agent_.start();
  }
  // Asks the agent to stop, kills it if it has not ended within ten seconds, then waits again so
  // it is gone before the temporary directory is removed.
  ~SSHAgentProcess() {
    agent_.terminate();
    if (!agent_.waitForFinished(10000)) agent_.kill();
    agent_.waitForFinished(10000);
  }
  // In the foreground mode the agent prints its variables once it listens.
  bool waitUntilListening() {
    QByteArray printed;
    // Output can arrive in pieces, so it accumulates until the variable name appears. A 30-second
    // stretch with nothing to read gives up.
    while (!printed.contains("SSH_AUTH_SOCK")) {
      if (!agent_.waitForReadyRead(30000)) return false;
      printed += agent_.readAllStandardOutput();
    }
    // The socket file must also exist before callers probe it.
    return fs::exists(socket_);
  }
  bool addKey(const fs::path& key) {
    QProcess add;
    // An environment holding only the socket and PATH keeps ssh-add away from any other agent.
    QProcessEnvironment environment;
    environment.insert("SSH_AUTH_SOCK", QString::fromStdString(socket_.string()));
    environment.insert("PATH", "/usr/bin:/bin");
    add.setProcessEnvironment(environment);
    add.start("/usr/bin/ssh-add", {QString::fromStdString(key.string())});
    return add.waitForFinished(30000) && add.exitStatus() == QProcess::NormalExit && add.exitCode() == 0;
  }

 private:
  fs::path socket_;
  QProcess agent_;
};

// Generates an unencrypted ed25519 key quietly at file. HOME points at the key's folder, so
// ssh-keygen does not touch the real home.
bool makeKey(const fs::path& file) {
  QProcess keygen;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(file.parent_path().string()));
  keygen.setProcessEnvironment(environment);
  keygen.start("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "tarrow-test", "-f",
                                       QString::fromStdString(file.string())});
  // Only the exit code is checked, not whether the process ended normally.
  return keygen.waitForFinished(30000) && keygen.exitCode() == 0;
}

TEST(DeveloperToolsDetection, RealAgentWithoutAndWithKeys) {
  ensureApplication();
  TempDir temp;
  fs::path socket = temp / "agent.sock";
  ASSERT_TRUE(makeKey(temp / "first"));
  ASSERT_TRUE(makeKey(temp / "second"));
  SSHAgentProcess agent(socket);
  ASSERT_TRUE(agent.waitUntilListening());

  // A fresh agent answers with no identities; the count then follows each added key.
  EXPECT_EQ(dt::probeSSHAgent(socket.string()), SSHAgent::noKeys());
  ASSERT_TRUE(agent.addKey(temp / "first"));
  EXPECT_EQ(dt::probeSSHAgent(socket.string()), SSHAgent::keys(1));
  ASSERT_TRUE(agent.addKey(temp / "second"));
  EXPECT_EQ(dt::probeSSHAgent(socket.string()), SSHAgent::keys(2));

  // A socket nobody listens on: ssh-add cannot reach an agent.
  EXPECT_EQ(dt::probeSSHAgent((temp / "nobody.sock").string()), SSHAgent::unavailable());

  // The background detection reads SSH_AUTH_SOCK anew each time.
  dt::DetectionTools tools;
  tools.locations.xcodeSelect = temp / "absent";
  tools.locations.homebrewPrefix = temp / "no-homebrew";
  // setenv changes the whole test process, so the caller's SSH_AUTH_SOCK is saved for restoring
  // afterwards.
  const char* saved = std::getenv("SSH_AUTH_SOCK");
  std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
  // detect(tools) reads the variable at call time: pointing at the agent it yields keys(2), unset
  // it yields unavailable.
  EXPECT_EQ(dt::detect(tools).result().sshAgent, SSHAgent::keys(2));
  ::unsetenv("SSH_AUTH_SOCK");
  EXPECT_EQ(dt::detect(tools).result().sshAgent, SSHAgent::unavailable());
  // Restored only if it was set before; otherwise it stays unset.
  if (previous) ::setenv("SSH_AUTH_SOCK", previous->c_str(), 1);
}

// The launcher returns true only on exit 0. The first fake exits 7 unless given --install, so true
// also proves that argument was passed. A failing program and a missing one both give false.
TEST(DeveloperToolsDetection, CommandLineToolsLauncherAnswersItsExitStatus) {
  TempDir temp;
  fs::path succeeds = writeScript(temp / "ok", "[ \"$1\" = --install ] || exit 7\necho started");
  fs::path fails = writeScript(temp / "fails", "echo already installed >&2\nexit 1");
  EXPECT_TRUE(dt::launchCommandLineToolsInstaller(succeeds));
  EXPECT_FALSE(dt::launchCommandLineToolsInstaller(fails));
  EXPECT_FALSE(dt::launchCommandLineToolsInstaller(temp / "absent"));
}

// Given the package file, removal takes its whole qel-homebrew- parent folder, leftovers included.
// A second call on the removed folder must pass quietly, and a package in an ordinary folder such
// as Documents stays.
TEST(DeveloperToolsDetection, PackageFolderRemovalTakesOnlyThePrivateFolder) {
  TempDir temp;
  fs::path folder = temp / "qel-homebrew-4F1B2C3D-0000-4000-8000-000000000000";
  writeFile(folder / "Homebrew-4.4.0.pkg", "package");
  writeFile(folder / "leftover", "x");
  dt::removePackageFolder(folder / "Homebrew-4.4.0.pkg");
  EXPECT_FALSE(fs::exists(folder));
  dt::removePackageFolder(folder / "Homebrew-4.4.0.pkg");  // already gone: nothing to report

  writeFile(temp / "Documents" / "Homebrew.pkg", "someone else's");
  dt::removePackageFolder(temp / "Documents" / "Homebrew.pkg");
  EXPECT_TRUE(fs::exists(temp / "Documents" / "Homebrew.pkg"));
}

}  // namespace
}  // namespace tarrow::manager
