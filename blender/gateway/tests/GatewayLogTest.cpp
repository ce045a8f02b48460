/*
 * Tests GatewayLog, which appends lines stamped with the time and the process id to a log file
 * under a given home folder and moves a full file aside to a single ".1" generation. It also tests
 * ParentWatch, which runs an action once a watched process ends unless it was cancelled first. The
 * log tests supply a fixed clock so every stamp is predictable, and they turn off echoing to
 * standard output. The watch tests spawn a throwaway sleep process and kill it.
 */
#include "tarrow/meshwarden/GatewayLog.h"

#include <future>
#include <regex>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "Support.h"

// Handed to posix_spawnp so the sleeper inherits this process's environment.
extern char** environ;

namespace tarrow::meshwarden {
namespace {

using meshwarden_test::readFile;
using meshwarden_test::TempHome;
namespace fs = std::filesystem;

// Clock given to GatewayLog so every line carries the same stamp, which lets the tests compare
// whole file contents.
std::chrono::system_clock::time_point fixedTime() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1772352942));  // 2026-03-01T08:15:42Z
}

TEST(GatewayLog, AppendsStampedLinesUnderTheHomeFolder) {
  TempHome home;
  GatewayLog log("meshwarden", home.path(), fixedTime);
  log.setEchoToStandardOutput(false);
  EXPECT_FALSE(fs::exists(home.path() / "Library"));  // nothing on disk before the first line
  log.write("first");
  // A non-ASCII message must reach the file byte for byte.
  log.write("插件已连接");
  EXPECT_EQ(log.url(), home.path() / "Library/Logs/qel-tarrow/meshwarden.log");
  std::string pid = std::to_string(getpid());
  EXPECT_EQ(readFile(log.url()), "2026-03-01T08:15:42Z [" + pid + "] first\n" +
                                     "2026-03-01T08:15:42Z [" + pid + "] 插件已连接\n");
}

// The limit is inclusive: a file of exactly 524288 bytes (512 KiB) still takes the next line,
// while at 524289 it is renamed to ".1" before the write.
TEST(GatewayLog, RotatesOnlyOnceTheFileIsOver512KiB) {
  TempHome home;
  GatewayLog log("nodewarden", home.path(), fixedTime);
  log.setEchoToStandardOutput(false);
  fs::create_directories(log.url().parent_path());
  fs::path previous = log.url().string() + ".1";

  // Exactly at the limit: no rotation, the line is appended.
  { std::ofstream(log.url(), std::ios::binary) << std::string(524288, 'x'); }
  { std::ofstream(previous, std::ios::binary) << "older generation"; }
  log.write("at limit");
  // The size grows by exactly one stamped line, which shows the line was appended and no rotation
  // happened.
  EXPECT_EQ(fs::file_size(log.url()), 524288 + std::string("2026-03-01T08:15:42Z [" + std::to_string(getpid()) + "] at limit\n").size());
  EXPECT_EQ(readFile(previous), "older generation");

  // One byte more: the file moves to ".1", replacing the older one, and the line starts a new file.
  { std::ofstream(log.url(), std::ios::binary | std::ios::trunc) << std::string(524289, 'y'); }
  log.write("fresh");
  EXPECT_EQ(fs::file_size(previous), 524289u);
  EXPECT_EQ(readFile(log.url()), "2026-03-01T08:15:42Z [" + std::to_string(getpid()) + "] fresh\n");
}

// A write whose folder cannot be created must fail without throwing.
TEST(GatewayLog, UnwritableFolderDoesNotStopTheWriter) {
  TempHome home;
  // "Library" is a file, so the log folder cannot be created.
  { std::ofstream(home.path() / "Library") << "not a folder"; }
  GatewayLog log("meshwarden", home.path());
  log.setEchoToStandardOutput(false);
  EXPECT_NO_THROW(log.write("still running"));
}

// Starts "sleep 60" as a process to watch, and records a test failure when spawning fails.
pid_t spawnSleeper() {
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
  EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  return pid;
}

TEST(ParentWatch, RunsItsActionWhenTheWatchedProcessEnds) {
  pid_t watched = spawnSleeper();
  std::promise<void> fired;
  ParentWatch watch(watched, [&] { fired.set_value(); });
  kill(watched, SIGKILL);
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Reaps the killed child so it does not stay behind as a zombie.
  waitpid(watched, nullptr, 0);
}

TEST(ParentWatch, CancelledWatchStaysQuiet) {
  pid_t watched = spawnSleeper();
  std::atomic<bool> fired{false};
  {
    ParentWatch watch(watched, [&] { fired = true; });
    // The watch is cancelled before the kill, so the action must stay unrun even after the process
    // ends and is reaped.
    watch.cancel();
    kill(watched, SIGKILL);
    waitpid(watched, nullptr, 0);
  }
  EXPECT_FALSE(fired.load());
}

}  // namespace
}  // namespace tarrow::meshwarden
