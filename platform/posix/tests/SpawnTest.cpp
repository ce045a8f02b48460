/*
 * Tests ChildProcess and runToEnd by spawning real programs and checking them from outside. The
 * child's signal state is read from its own /proc status through cat over a pipe. Process groups
 * are checked with getpgid. Waiting, signalling and reaping are checked in order. Spawn failure
 * carries the system's description. An abandoned child is followed with processIsRunning and
 * waitForProcessExit after its owner is gone.
 */
#include "tarrow/posix/Spawn.h"

#include "tarrow/posix/ProcessList.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tarrow::posix {
namespace {

// Reads until read returns 0 at end of file, or a negative value on error.
std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

std::string statusField(const std::string& status, const std::string& name) {
  // Status lines have the form "Name:\t<value>\n"; the value lies between the tab and the newline.
  auto at = status.find(name + ":\t");
  if (at == std::string::npos) return "?";
  auto end = status.find('\n', at);
  // For example, "SigBlk:\t0000000000000000\n" gives the sixteen hex digits.
  return status.substr(at + name.size() + 2, end - at - name.size() - 2);
}

TEST(Spawn, ChildStartsWithDefaultSignalsAndEmptyMask) {
  // What the parent does to itself must not reach the child.
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  SpawnOptions options;
  options.program = "/bin/cat";
  options.arguments = {"/proc/self/status"};
  options.standardOutput = StdioMode::Pipe;
  // A fixed environment keeps the child independent of the test's own variables.
  options.environment = std::vector<std::string>{"PATH=/bin"};
  ChildProcess child = ChildProcess::spawn(options);
  std::string status = readAll(child.standardOutput().get());
  // The output was read to end of file first, so the child has finished writing before it is
  // reaped.
  EXPECT_EQ(child.reap().code, 0);

  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  // glibc's posix_spawn leaves only its own two internal real-time signals
  // (32 and 33, which no program may use) ignored.
  std::uint64_t ignored = std::stoull(statusField(status, "SigIgn"), nullptr, 16);
  EXPECT_EQ(ignored & ~0x180000000ull, 0u) << statusField(status, "SigIgn");
  EXPECT_EQ(statusField(status, "SigBlk"), "0000000000000000");
}

TEST(Spawn, NewProcessGroupAndExitWatching) {
  SpawnOptions options;
  options.program = "/bin/sleep";
  options.arguments = {"30"};
  options.newProcessGroup = true;
  options.standardInput = StdioMode::Null;
  ChildProcess child = ChildProcess::spawn(options);
  // The child leads a new group, so its group id equals its own pid.
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
  EXPECT_FALSE(child.hasExited());
  // A wait that runs its course lasts the whole time-out, never a fraction short.
  for (int round = 0; round < 5; ++round) {
    auto before = std::chrono::steady_clock::now();
    // waitFor returns false when the time-out runs out with the child still alive.
    EXPECT_FALSE(child.waitFor(std::chrono::milliseconds(7)));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(7)) << round;
  }
  EXPECT_TRUE(child.signalGroup(SIGTERM));
  EXPECT_TRUE(child.waitFor(std::chrono::seconds(30)));
  EXPECT_TRUE(child.hasExited());
  ExitStatus status = child.reap();
  EXPECT_TRUE(status.signaled);
  // terminationStatus gives the signal number for a child killed by a signal.
  EXPECT_EQ(status.terminationStatus(), SIGTERM);
  EXPECT_FALSE(child.signalGroup(SIGKILL));  // reaped: the id is no longer ours
}

TEST(Spawn, FailureCarriesTheSystemDescription) {
  SpawnOptions options;
  options.program = "/nonexistent/node";
  try {
    ChildProcess::spawn(options);
    FAIL() << "spawned a missing program";
  } catch (const SpawnError& e) {
    // what() holds the plain system text for ENOENT, with nothing added.
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
}

TEST(Spawn, RunToEndCapturesTheOutputAndTheStatus) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", "printf 'one\\ntwo'; exit 3"};
  options.standardOutput = StdioMode::Pipe;
  auto run = runToEnd(options);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->output, "one\ntwo");
  EXPECT_TRUE(run->exitedWith(3));

  options.arguments = {"-c", "kill -TERM $$"};
  run = runToEnd(options);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->status.signaled);
  // exitedWith only matches a normal exit; a death by signal 15 is not the same as exit code 15.
  EXPECT_FALSE(run->exitedWith(SIGTERM));

  options.program = "/nonexistent/tool";
  // When the spawn fails, runToEnd gives an empty result instead of throwing.
  EXPECT_FALSE(runToEnd(options));
}

TEST(Spawn, AnAbandonedChildRunsOnAndAnotherProcessCanAwaitItsEnd) {
  SpawnOptions options;
  options.program = "/bin/sleep";
  options.arguments = {"30"};
  pid_t pid = -1;
  {
    ChildProcess child = ChildProcess::spawn(options);
    pid = child.pid();
    // After abandon, the ChildProcess destructor at the end of this block leaves the process
    // running.
    child.abandon();
  }
  // Its owner is gone and did not kill it.
  EXPECT_TRUE(processIsRunning(pid));
  EXPECT_FALSE(waitForProcessExit(pid, std::chrono::milliseconds(20)));

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(waitForProcessExit(pid, std::chrono::seconds(30)));
  // Ended but not yet reaped: a zombie is no running process.
  EXPECT_FALSE(processIsRunning(pid));
  int raw = 0;
  // The test is still the parent, so waitpid can reap the child here.
  EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
  EXPECT_FALSE(processIsRunning(pid));
  // Once reaped, the pid counts as exited.
  EXPECT_TRUE(waitForProcessExit(pid, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace tarrow::posix
