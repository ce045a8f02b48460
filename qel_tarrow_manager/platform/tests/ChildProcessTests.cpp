/*
 * Tests ChildProcess and InputPipe against real processes. A write to a pipe whose reader closed
 * fails and leaves no SIGPIPE pending. A child starts with SIGPIPE and SIGTERM not ignored and
 * SIGUSR1 not blocked, even when the parent's were. Launch errors carry the system's error text.
 * An exit collected before the event loop runs still emits exited, and dropping the object leaves
 * a running child alive.
 */
#include "tarrow/manager/platform/ChildProcess.h"
#include "tarrow/manager/testing/ManagerTestSupport.h"
#include "tarrow/posix/ProcessList.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarrow::manager {
namespace {

TEST(ChildProcess, WriteToAPipeWhoseReaderIsGoneFailsQuietly) {
  // The default disposition ends the process on SIGPIPE: the test survives only if
  // the write never raises it.
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  InputPipe pipe{posix::UniqueFd(fds[1])};
  EXPECT_FALSE(pipe.write("requestReset\n"));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  std::signal(SIGPIPE, previous);
}

// Returns the text after "name:" on the matching line of /proc/<pid>/status; empty when the file
// or the field is missing.
std::string statusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  }
  return {};
}

TEST(ChildProcess, StartsWithDefaultSignalDispositions) {
  testing::ensureApplication();
  // The parent ignores SIGPIPE and SIGTERM and blocks SIGUSR1 only around the launch, so clear
  // bits in the child show that spawning reset them.
  auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
  auto previousTerm = std::signal(SIGTERM, SIG_IGN);
  sigset_t blocked, previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
  auto launched = ChildProcess::launch({"/bin/sleep", "30"}, true);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  std::signal(SIGPIPE, previousPipe);
  std::signal(SIGTERM, previousTerm);

  auto& child = *launched.process;
  // SigIgn and SigBlk are hex masks where signal n is bit n-1; for example SIGTERM (15) is bit 14,
  // 0x4000.
  auto bit = [](int signal) { return 1ull << (signal - 1); };
  EXPECT_EQ(std::stoull(statusField(child.pid(), "SigIgn"), nullptr, 16) & (bit(SIGPIPE) | bit(SIGTERM)), 0u);
  EXPECT_EQ(std::stoull(statusField(child.pid(), "SigBlk"), nullptr, 16) & bit(SIGUSR1), 0u);
  bool announced = false;
  QObject::connect(&child, &ChildProcess::exited, [&announced] { announced = true; });
  EXPECT_TRUE(child.isRunning());
  child.terminate();
  EXPECT_TRUE(child.waitForExit(5000));
  EXPECT_TRUE(testing::runUntil([&] { return announced; }));
  EXPECT_FALSE(posix::processIsRunning(child.pid()));
}

TEST(ChildProcess, LaunchFailureCarriesTheSystemDescription) {
  try {
    ChildProcess::launch({"/nonexistent/gateway"}, false);
    FAIL() << "launched";
  } catch (const SpawnError& error) {
    EXPECT_STREQ(error.what(), "No such file or directory");
  }
}

TEST(ChildProcess, AnEndCollectedBeforeTheNoticeIsStillAnnounced) {
  testing::ensureApplication();
  auto launched = ChildProcess::launch({"/bin/sh", "-c", "exit 0"}, false);
  auto& child = *launched.process;
  bool announced = false;
  QObject::connect(&child, &ChildProcess::exited, [&announced] { announced = true; });
  // Collected here, before the event loop has run once.
  ASSERT_TRUE(child.waitForExit(30000));
  EXPECT_FALSE(child.isRunning());
  EXPECT_TRUE(testing::runUntil([&] { return announced; })) << "the end was never announced";
}

TEST(ChildProcess, AChildStillRunningWhenItsObjectGoesIsLeftRunning) {
  testing::ensureApplication();
  pid_t pid = -1;
  {
    auto launched = ChildProcess::launch({"/bin/sleep", "30"}, false);
    pid = launched.process->pid();
  }
  // The manager never kills a gateway, not even one that ignored SIGTERM at quit.
  EXPECT_TRUE(posix::processIsRunning(pid));
  ::kill(pid, SIGKILL);
  // After the kill the test waits for the end, then waitpid collects the child, which its dropped
  // object left unreaped.
  EXPECT_TRUE(posix::waitForProcessExit(pid, std::chrono::seconds(30)));
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace tarrow::manager
