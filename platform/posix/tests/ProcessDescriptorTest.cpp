/*
 * Tests openProcessDescriptor on children started with ChildProcess. The descriptor polls readable
 * once its process ends, and it stays readable after reaping. Opening one for a pid that has
 * already been reaped fails with ESRCH.
 */
#include "tarrow/posix/ProcessDescriptor.h"
#include "tarrow/posix/Spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>

namespace tarrow::posix {
namespace {

// True only when poll reports this one descriptor ready with POLLIN before the time-out runs out.
bool readable(const UniqueFd& fd, int milliseconds) {
  pollfd p{fd.get(), POLLIN, 0};
  return ::poll(&p, 1, milliseconds) == 1 && (p.revents & POLLIN) != 0;
}

TEST(ProcessDescriptor, BecomesReadableWhenTheProcessEnds) {
  SpawnOptions options;
  options.program = "/bin/sleep";
  options.arguments = {"30"};
  ChildProcess child = ChildProcess::spawn(options);
  UniqueFd watch = openProcessDescriptor(child.pid());
  ASSERT_TRUE(watch.valid()) << std::strerror(errno);
  // A zero time-out checks the current state without waiting.
  EXPECT_FALSE(readable(watch, 0));
  child.signalProcess(SIGKILL);
  EXPECT_TRUE(readable(watch, 30000));
  child.reap();
  EXPECT_TRUE(readable(watch, 0)) << "stays readable once the process is gone";
}

TEST(ProcessDescriptor, AProcessAlreadyGoneSaysSo) {
  SpawnOptions options;
  options.program = "/bin/true";
  ChildProcess child = ChildProcess::spawn(options);
  pid_t pid = child.pid();
  child.reap();
  // errno is cleared first so that the ESRCH checked below must come from this call.
  errno = 0;
  UniqueFd watch = openProcessDescriptor(pid);
  EXPECT_FALSE(watch.valid());
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace tarrow::posix
