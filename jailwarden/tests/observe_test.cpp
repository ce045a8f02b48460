// Observation through the real executable: the hand-over, the records on the
// observe socket, and a command that keeps working whatever the observer
// cannot do.

#include "jail_run.h"

#include "tarrow/jailwarden/observe_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

namespace {

using namespace jail_test;

// Every run needs jailwarden's namespaces; all but the run on a kernel
// without the filter flag also need the seccomp listener.
class JailObserve : public ::testing::Test {
 protected:
  void SetUp() override {
    // The check's text is cached, so skipping costs one fork per test binary, not one per test.
    if (const std::string why = namespaces_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

// A macro rather than a function, because GTEST_SKIP has to return from the test body itself.
#define SKIP_WITHOUT_OBSERVATION()                                                          \
  do {                                                                                       \
    if (const std::string why = observation_unavailable(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// The caller's side of the observe socket. jailwarden's records wait in the
// socket's buffer until the test reads them after the run.
class observe_listener {
 public:
  explicit observe_listener(std::string path) : path_(std::move(path)) {
    // The socket is non-blocking so that accept4 returns at once when no connection is waiting.
    // The backlog of 8 lets several runs' connections wait, and bind fails if the path already
    // exists.
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen on " + path_);
  }
  // The socket file is not removed here. It goes with the temp_dir, which each test declares
  // before its listener so that the folder outlives it.
  ~observe_listener() { close(fd_); }
  observe_listener(const observe_listener&) = delete;
  observe_listener& operator=(const observe_listener&) = delete;

  const std::string& path() const { return path_; }

  // Everything sent on the one connection of a finished run; nothing when
  // jailwarden never connected.
  std::optional<std::string> take_connection() {
    // With the non-blocking listener, an empty queue gives -1 at once, which is read as jailwarden
    // never having connected. Connections are taken oldest first, one per call.
    const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return std::nullopt;
    std::string text;
    char buffer[65536];
    ssize_t got;
    // On Linux the accepted socket does not inherit O_NONBLOCK, so each read blocks until
    // jailwarden's end is closed. After a finished run that has already happened, and read returns
    // 0.
    while ((got = read(connection, buffer, sizeof buffer)) != 0) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text.append(buffer, static_cast<size_t>(got));
    }
    close(connection);
    return text;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Builds an expected record without the trailing newline, as split_lines returns lines. pid is
// text taken from the first record received.
std::string record(int nr, const char* name, const std::string& pid, const std::string& path) {
  return "{\"nr\":" + std::to_string(nr) + ",\"syscall\":\"" + name + "\",\"pid\":" + pid + ",\"path\":\"" + path +
         "\"}";
}

TEST_F(JailObserve, ReportsFileModifyingCallsInOrder) {
  SKIP_WITHOUT_OBSERVATION();
  temp_dir dir;
  observe_listener listener(dir.path() + "/observe.sock");
  const std::string work = dir.path() + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);

  // SRT_OBSERVE_SOCK names the socket that jailwarden connects to. With no before_exec, the run
  // keeps the tests' own identity.
  const jail_result result = run_jail({probe({"fileops", work}), {{"SRT_OBSERVE_SOCK", listener.path()}}, {}});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");

  const auto sent = listener.take_connection();
  ASSERT_TRUE(sent.has_value());
  ASSERT_FALSE(sent->empty());
  EXPECT_EQ(sent->back(), '\n');
  const auto lines = split_lines(*sent);
  std::smatch match;
  // The pid is read from the first record and put into every expected line, so all records must
  // carry the same pid.
  ASSERT_TRUE(std::regex_search(lines.front(), match, std::regex("\"pid\":([0-9]+),")));
  // The pid as the supervisor sees it, not the command's own 2.
  const std::string pid = match[1];
  EXPECT_NE(pid, "2");

  const std::string& w = work;
  // There is one record per file-changing call, in the probe's order. rename, renameat and linkat
  // each report both paths, source first. The escaped name shows a quote, a backslash, a newline,
  // a tab and 0x01 escaped, with the UTF-8 é passed through unchanged.
  const std::vector<std::string> expected = {
      record(257, "openat", pid, w + "/created"),
      record(2, "open", pid, w + "/created"),
      record(82, "rename", pid, w + "/created"),
      record(82, "rename", pid, w + "/renamed"),
      record(257, "openat", pid, w + "/relative"),
      record(264, "renameat", pid, w + "/relative"),
      record(264, "renameat", pid, w + "/moved"),
      record(257, "openat", pid, w + "/q\\\"b\\\\s\\u000at\\u0009c\\u0001-\xc3\xa9"),
      record(85, "creat", pid, w + "/made"),
      record(266, "symlinkat", pid, w + "/link"),
      record(265, "linkat", pid, w + "/made"),
      record(265, "linkat", pid, w + "/hard"),
      record(83, "mkdir", pid, w + "/sub"),
      record(84, "rmdir", pid, w + "/sub"),
      record(83, "mkdir", pid, w + "/edge"),
      record(87, "unlink", pid, w + "/hard"),
      record(437, "openat2", pid, w + "/renamed"),
      record(261, "futimesat", pid, w + "/moved"),
      record(188, "setxattr", pid, w + "/renamed"),
      record(189, "lsetxattr", pid, w + "/link"),
      record(197, "removexattr", pid, w + "/renamed"),
      record(198, "lremovexattr", pid, w + "/link"),
      record(463, "setxattrat", pid, w + "/moved"),
      record(466, "removexattrat", pid, w + "/moved"),
      record(257, "openat", pid, "/" + w + "/from-root"),
  };
  EXPECT_EQ(lines, expected);

  // Every observed call went on unchanged.
  for (const char* name : {"/renamed", "/moved", "/made", "/link", "/edge", "/from-root"})
    EXPECT_TRUE(file_exists(work + name)) << name;
  // The hard link is gone because of the recorded unlink, which shows that the unlink took effect
  // too.
  EXPECT_FALSE(file_exists(work + "/hard"));
}

TEST_F(JailObserve, EncodedCommandOpensTheStreamAndRidesOnEveryRecord) {
  SKIP_WITHOUT_OBSERVATION();
  temp_dir dir;
  observe_listener listener(dir.path() + "/observe.sock");
  // 1000 bytes, so the first line's cut at 700 shows against a record that carries all of them.
  const std::string command = std::string(700, 'A') + std::string(300, 'B');
  const std::string file = dir.path() + "/written";

  const jail_result result = run_jail(
      {probe({"write", file}), {{"SRT_OBSERVE_SOCK", listener.path()}, {"SRT_ENCODED_CMD", command}}, {}});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0);

  const auto sent = listener.take_connection();
  ASSERT_TRUE(sent.has_value());
  const auto lines = split_lines(*sent);
  // One opening line, plus one record for the single write.
  ASSERT_EQ(lines.size(), 2u) << *sent;
  EXPECT_EQ(lines[0], "{\"encodedCommand\":\"" + std::string(700, 'A') + "\"}");
  EXPECT_NE(lines[1].find("\"path\":\"" + file + "\",\"encodedCommand\":\"" + command + "\"}"), std::string::npos)
      << lines[1];
}

TEST_F(JailObserve, RecordTooLongForTheLineKeepsItsEnd) {
  SKIP_WITHOUT_OBSERVATION();
  temp_dir dir;
  observe_listener listener(dir.path() + "/observe.sock");
  const std::string command(6000, 'C');

  // A 4000-byte path and a 6000-byte command cannot share one line, so the path gives way and the
  // command stays whole.
  const jail_result result = run_jail(
      {probe({"long-path", "4000"}), {{"SRT_OBSERVE_SOCK", listener.path()}, {"SRT_ENCODED_CMD", command}}, {}});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0);

  const auto sent = listener.take_connection();
  ASSERT_TRUE(sent.has_value());
  const auto lines = split_lines(*sent);
  ASSERT_EQ(lines.size(), 2u);
  const std::string& line = lines[1];
  // Counted with its newline, the line comes to 8959 bytes.
  EXPECT_EQ(line.size() + 1, 8959u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(line, match, std::regex("\\{\"nr\":257,\"syscall\":\"openat\",\"pid\":[0-9]+,"
                                                       "\"path\":\"/(p+)\",\"encodedCommand\":\"(C+)\"\\}")));
  // The path keeps its leading '/' and loses part of its end.
  EXPECT_LT(match[1].length(), 4000);
  EXPECT_EQ(match[2].length(), 6000);
}

TEST_F(JailObserve, CommandRunsWhenTheObserveSocketCannotBeReached) {
  SKIP_WITHOUT_OBSERVATION();
  temp_dir dir;
  struct row {
    const char* name;
    std::string socket_path;
    std::string error_text;
  };
  // This path is longer than sun_path, so connect fails with ENAMETOOLONG, whose text is "File
  // name too long".
  const std::string too_long = dir.path() + "/" + std::string(120, 's');
  const row rows[] = {
      {"nobody listens", dir.path() + "/absent.sock", "No such file or directory"},
      {"path too long for a socket address", too_long, "File name too long"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Both rows write to the same file name, so it is removed first to show that each run wrote it
    // again.
    const std::string file = dir.path() + "/written";
    unlink(file.c_str());
    const jail_result result =
        run_jail({probe({"write", file}), {{"SRT_OBSERVE_SOCK", r.socket_path}, {"SRT_ENCODED_CMD", "x"}}, {}});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(file_exists(file));
    // The failure goes to standard error as one JSON line, while the command still exits 0.
    EXPECT_EQ(result.err, "{\"observe_init_error\":\"connect " + r.socket_path + ": " + r.error_text + "\"}\n");
  }
}

TEST_F(JailObserve, KernelThatRefusesOneCallOfTheObservation) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to install the launcher filter";
  // Not a skip: the first row refuses seccomp outright, so it runs whether or not this kernel
  // offers the listener.
  const bool listener_available = observation_unavailable().empty();
  const std::string handover_failed = "jailwarden: observe sendmsg failed\n";
  struct row {
    const char* name;
    bool needs_listener;  // the row shows something only where the kernel offers it
    std::function<void()> refuse;
    int status;
    std::string err;
    bool written;
    bool connected;  // with the record of the write
  };
  const row rows[] = {
      {"no SECCOMP_FILTER_FLAG_TSYNC_ESRCH: no listener, no connect", false,
       [] { refuse_syscall(SYS_seccomp, EINVAL); }, 0, "", true, false},
      {"no pidfd_open: the observer checks on init by waitid", true,
       [] { refuse_syscall(SYS_pidfd_open, ENOSYS); }, 0, "", true, true},
      {"listener cannot be sent: status 125 before the command", true,
       [] { refuse_syscall(SYS_sendmsg, EPERM); }, 125, handover_failed, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.needs_listener && !listener_available) continue;
    // Each row gets its own folder and listener, so one row's connection cannot be taken by the
    // next.
    temp_dir dir;
    observe_listener listener(dir.path() + "/observe.sock");
    const std::string file = dir.path() + "/written";
    const jail_result result = run_jail({probe({"write", file}),
                                         {{"SRT_OBSERVE_SOCK", listener.path()}, {"SRT_ENCODED_CMD", "x"}},
                                         r.refuse});
    // finished being false would mean jailwarden hung on the refused call and was killed at the
    // 60-second limit.
    ASSERT_TRUE(result.finished);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, r.status) << result.out;
    EXPECT_EQ(result.err, r.err);
    EXPECT_EQ(file_exists(file), r.written);
    const auto sent = listener.take_connection();
    ASSERT_EQ(sent.has_value(), r.connected);
    if (r.connected) {
      // A connected run starts with the command line and later carries the record of the write.
      EXPECT_EQ(sent->rfind("{\"encodedCommand\":\"x\"}\n", 0), 0u) << *sent;
      EXPECT_NE(sent->find("\"path\":\"" + file + "\",\"encodedCommand\":\"x\"}\n"), std::string::npos) << *sent;
    }
  }
}

TEST_F(JailObserve, SignalsDuringTheHandOverCostNeitherListenerNorWrites) {
  SKIP_WITHOUT_OBSERVATION();
  // The command ignores SIGUSR1 (an ignored signal stays ignored across
  // exec), so the stream of signals only interrupts jailwarden's own calls.
  temp_dir dir;
  observe_listener listener(dir.path() + "/observe.sock");
  // Several attempts are made, because whether a signal lands inside a given call of the hand-over
  // depends on timing.
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string file = dir.path() + "/written-" + std::to_string(attempt);
    // A jail_process rather than run_jail, because the test needs the pid while the run goes on,
    // and a before_reap hook.
    jail_process jail({probe({"write", file}),
                       {{"SRT_OBSERVE_SOCK", listener.path()}},
                       [] { signal(SIGUSR1, SIG_IGN); }});
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      // From exec on, jailwarden has the ignored disposition set above.
      if (!wait_for_stage(jail.pid(), false)) return;
      // A signal every 50 microseconds (50000 ns), plus whatever time kill itself takes.
      const timespec pause = {0, 50000};
      while (!stop.load()) {
        kill(jail.pid(), SIGUSR1);
        nanosleep(&pause, nullptr);
      }
    });
    // before_reap stops and joins the sender before waitpid, so kill never reaches a pid that has
    // been reaped and reused.
    const jail_result result = jail.finish(std::chrono::seconds(60), [&] {
      stop = true;
      sender.join();
    });
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(file_exists(file));
    // All attempts share one listener. Each connection is taken right after its run, so the oldest
    // one pending belongs to this run.
    const auto sent = listener.take_connection();
    ASSERT_TRUE(sent.has_value());
    EXPECT_NE(sent->find("\"path\":\"" + file + "\"}\n"), std::string::npos) << *sent;
  }
}

}  // namespace

namespace {

using namespace jail_test;

// Runs its tests once for root and once for an unprivileged caller, skipping any caller this
// machine cannot provide.
class JailObserveFor : public ::testing::TestWithParam<caller_kind> {
 protected:
  void SetUp() override {
    if (const std::string why = namespaces_unavailable(); !why.empty()) GTEST_SKIP() << why;
    SKIP_WITHOUT_OBSERVATION();
    // who holds the before_exec and the is_nobody flag that each test passes on to its run.
    who = caller_for(GetParam());
    if (!who.unavailable.empty()) GTEST_SKIP() << who.name << ": " << who.unavailable;
  }
  caller who;
};

// Makes levels nested folders under parent as the probe's "deep" mode
// expects them; returns the full path of the deepest.
std::string make_deep_folders(const std::string& parent, int levels, bool for_nobody) {
  // Folders are made and entered by descriptor, one level at a time, because the full path soon
  // grows past PATH_MAX and could not be used as a single name.
  std::string path = parent;
  int dir = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < levels && dir >= 0; ++level) {
    const std::string name = deep_folder_name(level);
    // mkdirat's result is not checked: the openat just after it fails for a folder that could not
    // be made, which ends the loop with dir at -1.
    mkdirat(dir, name.c_str(), 0755);
    const int child = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = child;
    path += "/" + name;
  }
  if (dir < 0) throw std::runtime_error("cannot make the deep folders under " + parent);
  // Only the deepest folder is given to nobody; that is where the probe creates its files. With
  // zero levels, this is the parent itself.
  if (for_nobody && fchown(dir, 65534, 65534) != 0) throw std::runtime_error("cannot give the deepest folder to nobody");
  close(dir);
  return path;
}

TEST_P(JailObserveFor, WritesDeeperThanTheKernelNamesAreStillReported) {
  const std::string marker = tarrow::jailwarden::incomplete_path_marker;
  struct row {
    const char* name;
    int levels;
    bool complete;
  };
  // 17 levels of 250 bytes are past the kernel's 4095-byte names but fit a
  // record; 40 levels do not fit, and only their end is reported.
  for (const row& r : {row{"about 4,300 bytes deep", 17, true}, row{"about 10,000 bytes deep", 40, false}}) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    if (who.is_nobody) {
      // mkdtemp made the folder 0700, so nobody must be let in to reach the deep folders and the
      // socket.
      ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    }
    observe_listener listener(dir.path() + "/observe.sock");
    if (who.is_nobody) {
      // Connecting to a Unix socket needs write permission on its file.
      ASSERT_EQ(chmod(listener.path().c_str(), 0777), 0);
    }
    const std::string deepest = make_deep_folders(dir.path(), r.levels, who.is_nobody);

    const jail_result result = run_jail({probe({"deep", dir.path(), std::to_string(r.levels)}),
                                         {{"SRT_OBSERVE_SOCK", listener.path()}},
                                         who.before_exec});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    const auto sent = listener.take_connection();
    ASSERT_TRUE(sent.has_value());
    const auto lines = split_lines(*sent);
    ASSERT_EQ(lines.size(), 2u) << *sent;

    // The probe writes two files in the deepest folder, named by-cwd and by-descriptor. Both must
    // be reported under the full path of that folder.
    const std::string names[] = {"by-cwd", "by-descriptor"};
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(names[i]);
      std::smatch match;
      ASSERT_TRUE(std::regex_match(lines[i], match,
                                   std::regex("\\{\"nr\":257,\"syscall\":\"openat\",\"pid\":[0-9]+,\"path\":\"(.*)\"\\}")))
          << lines[i].substr(0, 200);
      const std::string path = match[1];
      const std::string full = deepest + "/" + names[i];
      if (r.complete) {
        EXPECT_EQ(path, full);
        continue;
      }
      // Too deep for one record, the path starts with the marker and then holds the real path's
      // last bytes, beginning at a '/'.
      ASSERT_EQ(path.rfind(marker, 0), 0u) << path.substr(0, 200);
      const std::string end = path.substr(marker.size());
      ASSERT_FALSE(end.empty());
      EXPECT_EQ(end[0], '/');
      ASSERT_LT(end.size(), full.size());
      EXPECT_EQ(full.compare(full.size() - end.size(), end.size(), end), 0) << "not the end of the real path";
      // Most of a record's room is used: the reader learns nearly all of
      // where the write went.
      EXPECT_GT(end.size(), 7000u);
      // The marker and the kept end together stay within 8191 bytes.
      EXPECT_LE(path.size(), 8191u);
    }
  }
}

// Names the instances Root and Unprivileged rather than by their index.
INSTANTIATE_TEST_SUITE_P(Callers, JailObserveFor, ::testing::Values(caller_kind::root, caller_kind::unprivileged),
                         [](const ::testing::TestParamInfo<caller_kind>& info) {
                           return info.param == caller_kind::root ? "Root" : "Unprivileged";
                         });

}  // namespace
