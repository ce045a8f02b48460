// jailwarden's processes, namespaces, filters in place, exit statuses and
// signals, through the real executable.

#include "jail_run.h"
#include "tarrow/jailwarden/landlock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace jail_test;

// "name value" lines into a map; the value is the rest of the line with its
// whitespace runs folded, so that /proc's padded columns compare simply.
std::map<std::string, std::string> facts(const std::string& out) {
  std::map<std::string, std::string> result;
  for (const std::string& line : split_lines(out)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    std::string value;
    std::string word;
    while (words >> word) value += (value.empty() ? "" : " ") + word;
    result[name] = value;
  }
  return result;
}

// Every run needs jailwarden's namespaces; a kernel that refuses them skips.
class JailRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = namespaces_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  std::getline(file, text);
  return text;
}

TEST_F(JailRun, ExitStatusesCarryTheCommandsOutcome) {
  struct row {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const row rows[] = {
      {"exit 0", probe({"exit", "0"}), 0, ""},
      {"exit 3", probe({"exit", "3"}), 3, ""},
      {"exit 255", probe({"exit", "255"}), 255, ""},
      {"killed by SIGKILL", probe({"signal", "9"}), 137, ""},
      {"ended by SIGSEGV", probe({"signal", "11"}), 139, ""},
      {"background process left running", {"/bin/sh", "-c", "sleep 1000 & exit 4"}, 4, ""},
      {"command not found", {"no-such-command-for-jailwarden"}, 1,
       "jailwarden: execvp: No such file or directory\n"},
      {"no command", {}, 1, std::string("Usage: ") + jailwarden_path() + " <command> [args...]\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const jail_result result = run_jail({r.arguments, {}, {}});
    ASSERT_TRUE(result.finished);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, r.status);
    EXPECT_EQ(result.err, r.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(JailRun, CommandIsPidTwoUnderAFreshProc) {
  const jail_result result = run_jail({probe({"pid"}), {}, {}});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0);
  // Process 1 is jailwarden's init: /proc is the new namespace's own.
  EXPECT_EQ(result.out, "2 jailwarden\n");
}

TEST_F(JailRun, CommandRunsUnderTheBaseAndNamespaceFilters) {
  if (geteuid() != 0) GTEST_SKIP() << "the expected table is root's";
  const std::map<std::string, std::string> expected = {
      {"mount", "EPERM"},          {"umount2", "EPERM"},
      {"pivot_root", "EPERM"},     {"unshare_user", "EPERM"},
      {"unshare_mount", "EPERM"},  {"unshare_user_and_net", "EPERM"},
      {"unshare_uts", "EPERM"},    {"clone_user", "EPERM"},  // the filters allow it; root lacks CAP_SYS_ADMIN
      {"clone_mount", "EPERM"},    {"clone3", "ENOSYS"},
      {"setns", "EPERM"},          {"open_tree", "EPERM"},
      {"fsopen", "EPERM"},         {"mount_setattr", "EPERM"},
      {"io_uring_setup", "EPERM"}, {"io_uring_enter", "EPERM"},
      {"socket_unix", "EPERM"},    {"socket_vsock", "EPERM"},
      {"socket_inet", "ok"},       {"no_syscall", "ENOSYS"},
  };
  const jail_result result = run_jail({probe({"refusals"}), {}, {}});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(facts(result.out), expected);
}

// A listening Unix socket of the test's own: a path, or with a leading "@"
// an abstract name. Closed with the object.
class unix_listener {
 public:
  explicit unix_listener(const std::string& name) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    ready_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 8) == 0;
  }
  ~unix_listener() {
    if (fd_ >= 0) close(fd_);
  }
  unix_listener(const unix_listener&) = delete;
  unix_listener& operator=(const unix_listener&) = delete;
  bool ready() const { return ready_; }

 private:
  int fd_ = -1;
  bool ready_ = false;
};

// SRT_ALLOW_UNIX_SOCKETS lets Unix sockets through the base filter only
// together with the Landlock scope: a filesystem socket in the command's view
// answers, an abstract socket made outside the jail does not (it would be the
// host's, through a shared network namespace), and the command's own abstract
// sockets work. Anything but exactly "1" leaves every Unix socket refused.
TEST_F(JailRun, UnixSocketsOnlyWithTheOptInAndOnlyInsideTheScope) {
  if (tarrow::jailwarden::abstract_unix_scope_support().state != tarrow::jailwarden::landlock_support::ready)
    GTEST_SKIP() << "this kernel's Landlock cannot scope abstract Unix sockets";
  temp_dir dir;
  const std::string filesystem = dir.path() + "/agent.sock";
  const std::string abstract = "@jailwarden-test-" + std::to_string(getpid());
  unix_listener agent(filesystem);
  unix_listener host(abstract);
  ASSERT_TRUE(agent.ready() && host.ready()) << std::strerror(errno);

  const std::map<std::string, std::string> refused = {
      {"filesystem", "EPERM"}, {"abstract_outside", "EPERM"}, {"abstract_own", "EPERM"}};
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"opted in",
       {{"SRT_ALLOW_UNIX_SOCKETS", "1"}},
       {{"filesystem", "ok"}, {"abstract_outside", "EPERM"}, {"abstract_own", "ok"}}},
      {"not opted in", {}, refused},
      {"any other value", {{"SRT_ALLOW_UNIX_SOCKETS", "true"}}, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const jail_result result = run_jail({probe({"unix", filesystem, abstract}), c.environment, {}});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(facts(result.out), c.expected);
  }
}

// A kernel without the scope: jailwarden does not start the command at all
// and says what is missing, rather than run it with open Unix sockets.
TEST_F(JailRun, UnixSocketsWithoutTheScopeRefuseToStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to install the filter that hides Landlock";
  const jail_result result =
      run_jail({probe({"exit", "0"}), {{"SRT_ALLOW_UNIX_SOCKETS", "1"}}, [] { refuse_syscall(444, ENOSYS); }});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "jailwarden: SRT_ALLOW_UNIX_SOCKETS needs Landlock's abstract Unix socket scope (Landlock ABI 6, Linux "
            "6.12 or later), but this kernel has no Landlock; not starting, Unix sockets are never allowed without "
            "it\n");
}

TEST_F(JailRun, X32CallIsKilled) {
  const jail_result result = run_jail({probe({"x32"}), {}, {}});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 128 + SIGSYS);
  EXPECT_EQ(result.out, "");
}

TEST_F(JailRun, OnlyExactlyOneAllowsNesting) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, so that jailwarden makes its namespaces without the user-namespace fallback";
  const std::string host_limit = read_text("/proc/sys/user/max_user_namespaces");
  struct row {
    const char* value;
    const char* unshare_user;
  };
  const row rows[] = {{"1", "ok"}, {"true", "EPERM"}, {"01", "EPERM"}, {"", "EPERM"}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::string("SRT_ALLOW_NESTED_USERNS=") + r.value);
    const jail_result result = run_jail({probe({"ids"}), {{"SRT_ALLOW_NESTED_USERNS", r.value}}, {}});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    const auto seen = facts(result.out);
    EXPECT_EQ(seen.at("unshare_user"), r.unshare_user);
    // jailwarden could make the namespaces itself: the limit is not touched.
    EXPECT_EQ(seen.at("max_user_namespaces"), host_limit);
  }
  EXPECT_EQ(read_text("/proc/sys/user/max_user_namespaces"), host_limit);
}

TEST_F(JailRun, SrtVariablesAreStrippedExceptDebug) {
  temp_dir dir;
  const std::string socket_path = dir.path() + "/nobody-listens.sock";
  const jail_result result = run_jail({probe({"environment"}),
                                       {{"SRT_OBSERVE_SOCK", socket_path},
                                        {"SRT_ENCODED_CMD", "ZWNobw=="},
                                        {"SRT_ALLOW_NESTED_USERNS", "0"},
                                        {"SRT_ALLOW_UNIX_SOCKETS", "0"},
                                        {"SRT_DEBUG", "yes"},
                                        {"SRT_OTHER", "kept"},
                                        {"PLAIN", "kept too"}},
                                       {}});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0);
  const auto lines = split_lines(result.out);
  auto has = [&](const std::string& entry) { return std::find(lines.begin(), lines.end(), entry) != lines.end(); };
  auto has_name = [&](const std::string& name) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(name + "=", 0) == 0; });
  };
  EXPECT_FALSE(has_name("SRT_OBSERVE_SOCK"));
  EXPECT_FALSE(has_name("SRT_ENCODED_CMD"));
  EXPECT_FALSE(has_name("SRT_ALLOW_NESTED_USERNS"));
  EXPECT_FALSE(has_name("SRT_ALLOW_UNIX_SOCKETS"));
  EXPECT_TRUE(has("SRT_DEBUG=yes"));
  EXPECT_TRUE(has("SRT_OTHER=kept"));
  EXPECT_TRUE(has("PLAIN=kept too"));
}

TEST_F(JailRun, ForwardedSignalEndsTheCommand) {
  // SIGQUIT's default action dumps core: no core file for the test's sake.
  auto no_core = [] {
    const rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
  };
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
    SCOPED_TRACE(strsignal(signal_number));
    jail_process jail({probe({"ready"}), {}, no_core});
    std::string line;
    ASSERT_TRUE(jail.read_line(line));
    ASSERT_EQ(line, "ready");
    ASSERT_EQ(kill(jail.pid(), signal_number), 0);
    const jail_result result = jail.finish();
    ASSERT_TRUE(result.finished);
    ASSERT_TRUE(result.exited) << "jailwarden itself was ended by signal " << result.signal;
    EXPECT_EQ(result.exit_code, 128 + signal_number);
  }
}

TEST_F(JailRun, SignalDuringSetUpIsNotLost) {
  // Sent as early as jailwarden runs, or as soon as init exists: either way
  // the signal must reach the command, not end the supervisor or vanish in
  // init (the command waits for it forever).
  for (bool until_init : {false, true}) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      SCOPED_TRACE(std::string(until_init ? "after init's fork" : "after exec") + ", attempt " +
                   std::to_string(attempt));
      jail_process jail({probe({"ready"}), {}, {}});
      if (!wait_for_stage(jail.pid(), until_init)) {
        ADD_FAILURE() << "jailwarden ended before the signal";
        continue;
      }
      ASSERT_EQ(kill(jail.pid(), SIGTERM), 0);
      const jail_result result = jail.finish(std::chrono::seconds(30));
      ASSERT_TRUE(result.finished) << "the command kept running";
      // Before main() has blocked them, nothing of jailwarden's can catch a
      // signal: then jailwarden ends by it, before it has made anything.
      if (!until_init && !result.exited) {
        EXPECT_EQ(result.signal, SIGTERM);
        continue;
      }
      ASSERT_TRUE(result.exited) << "jailwarden itself was ended by signal " << result.signal;
      EXPECT_EQ(result.exit_code, 128 + SIGTERM);
    }
  }
}

TEST_F(JailRun, KilledSupervisorTakesTheCommandWithIt) {
  jail_process jail({probe({"ready"}), {}, {}});
  std::string line;
  ASSERT_TRUE(jail.read_line(line));
  ASSERT_EQ(line, "ready");
  ASSERT_EQ(kill(jail.pid(), SIGKILL), 0);
  // Standard output closes only once the command, too, has ended.
  const jail_result result = jail.finish(std::chrono::seconds(30));
  EXPECT_TRUE(result.finished) << "the command outlived its supervisor";
  EXPECT_EQ(result.signal, SIGKILL);
}

TEST_F(JailRun, FallsBackToAUserNamespaceForAnUnprivilegedCaller) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start jailwarden as nobody";
  const pid_t check = fork();
  if (check == 0) {
    become_nobody();
    _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(check, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    GTEST_SKIP() << "this kernel does not let an unprivileged user create a user namespace";

  const jail_result result = run_jail({probe({"ids"}), {}, become_nobody});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const auto seen = facts(result.out);
  EXPECT_EQ(seen.at("uid_map"), "65534 65534 1");
  EXPECT_EQ(seen.at("gid_map"), "65534 65534 1");
  EXPECT_EQ(seen.at("setgroups"), "deny");
  EXPECT_EQ(seen.at("max_user_namespaces"), "0");
  EXPECT_EQ(seen.at("unshare_user"), "EPERM");

  const jail_result pid = run_jail({probe({"pid"}), {}, become_nobody});
  ASSERT_TRUE(pid.exited);
  EXPECT_EQ(pid.exit_code, 0) << pid.err;
  EXPECT_EQ(pid.out.substr(0, 2), "2 ");

  const jail_result code = run_jail({probe({"exit", "7"}), {}, become_nobody});
  ASSERT_TRUE(code.exited);
  EXPECT_EQ(code.exit_code, 7);
}

TEST_F(JailRun, RefusedNamespacesTakeTheFallbackOrFail) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to withhold CAP_SYS_ADMIN and to install the launcher filters";
  if (const std::string why = user_namespace_without_sys_admin_unavailable(); !why.empty()) GTEST_SKIP() << why;
  // Root without CAP_SYS_ADMIN may not make PID and mount namespaces, but may
  // make a user namespace and then make them inside it.
  struct row {
    const char* nested;
    const char* limit;
    const char* unshare_user;
  };
  for (const row& r : {row{"", "0", "EPERM"}, row{"1", "2147483647", "ok"}}) {
    SCOPED_TRACE(std::string("CAP_SYS_ADMIN withheld, SRT_ALLOW_NESTED_USERNS=") + r.nested);
    const jail_result result = run_jail({probe({"ids"}), {{"SRT_ALLOW_NESTED_USERNS", r.nested}}, withhold_sys_admin});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto seen = facts(result.out);
    EXPECT_EQ(seen.at("uid_map"), "0 0 1");
    EXPECT_EQ(seen.at("gid_map"), "0 0 1");
    EXPECT_EQ(seen.at("setgroups"), "deny");
    EXPECT_EQ(seen.at("max_user_namespaces"), r.limit);
    EXPECT_EQ(seen.at("unshare_user"), r.unshare_user);
  }
  {
    SCOPED_TRACE("every unshare refused");
    const jail_result result = run_jail({probe({"exit", "0"}), {}, [] { refuse_syscall(SYS_unshare, EPERM); }});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "jailwarden: unshare(CLONE_NEWUSER): Operation not permitted\n");
  }
  {
    SCOPED_TRACE("unshare failing otherwise");
    const jail_result result = run_jail({probe({"exit", "0"}), {}, [] { refuse_syscall(SYS_unshare, EINVAL); }});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "jailwarden: unshare(CLONE_NEWPID|CLONE_NEWNS): Invalid argument\n");
  }
}

TEST_F(JailRun, LimitWarningOnlyWithDebugAndOnlyAfterTheFallback) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to withhold CAP_SYS_ADMIN and to install the launcher filter";
  if (const std::string why = user_namespace_without_sys_admin_unavailable(); !why.empty()) GTEST_SKIP() << why;
  // The limit is jailwarden's only one-byte write: refusing those makes the
  // limit fail and nothing else.
  auto refuse_limit = [] { refuse_syscall_with_argument(SYS_write, EACCES, 2, 1); };
  const std::string warning =
      "jailwarden: could not set user.max_user_namespaces (Permission denied); the seccomp filter alone keeps the "
      "command from making namespaces\n";
  struct row {
    const char* name;
    bool fallback;
    const char* debug;
    std::string err;
  };
  const row rows[] = {
      {"fallback, SRT_DEBUG set", true, "1", warning},
      {"fallback, SRT_DEBUG empty", true, "", ""},
      {"no fallback, SRT_DEBUG set", false, "1", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const bool fallback = r.fallback;
    const jail_result result = run_jail({probe({"exit", "0"}), {{"SRT_DEBUG", r.debug}}, [fallback, refuse_limit] {
                                           if (fallback) withhold_sys_admin();
                                           refuse_limit();
                                         }});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, r.err);
  }
}

}  // namespace

namespace {

using namespace jail_test;

// What a jailed command must not be able to do, for every kind of caller.
class JailHoldsFor : public ::testing::TestWithParam<caller_kind> {
 protected:
  void SetUp() override {
    if (const std::string why = namespaces_unavailable(); !why.empty()) GTEST_SKIP() << why;
    who = caller_for(GetParam());
    if (!who.unavailable.empty()) GTEST_SKIP() << who.name << ": " << who.unavailable;
  }
  caller who;
};

TEST_P(JailHoldsFor, CommandCannotTypeIntoTheCallersTerminal) {
  // The caller's terminal, as an interactive shell has it: its controlling
  // terminal and the command's standard input, in raw mode so that the
  // input queue counts every byte pushed into it.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  termios mode = {};
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  cfmakeraw(&mode);
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);

  const std::function<void()> drop = who.before_exec;
  const jail_result result = run_jail({probe({"terminal"}), {}, [terminal, drop] {
                                         if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 ||
                                             dup2(terminal, STDIN_FILENO) < 0)
                                           _exit(126);
                                         if (drop) drop();
                                       }});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::map<std::string, std::string> expected = {
      {"session_leader", "yes"},
      {"controlling_terminal", "ENXIO"},
      {"tiocsti", "EPERM"},
      {"tioclinux", "EPERM"},
  };
  EXPECT_EQ(facts(result.out), expected);
  int queued = -1;
  ASSERT_EQ(ioctl(terminal, FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 0) << "the command typed into the caller's terminal";
  close(terminal);
  close(master);
}

// The capabilities a root command must not keep, as capability numbers.
const int dangerous_capabilities[] = {
    21 /* SYS_ADMIN */, 19 /* SYS_PTRACE */, 16 /* SYS_MODULE */, 17 /* SYS_RAWIO */, 22 /* SYS_BOOT */,
    27 /* MKNOD */,     18 /* SYS_CHROOT */, 39 /* BPF */,        38 /* PERFMON */,    25 /* SYS_TIME */,
    12 /* NET_ADMIN */, 33 /* MAC_ADMIN */,  32 /* MAC_OVERRIDE */, 31 /* SETFCAP */,  30 /* AUDIT_CONTROL */,
    2 /* DAC_READ_SEARCH */,
};

TEST_P(JailHoldsFor, CommandCannotReachInitNorKeepDangerousCapabilities) {
  struct row {
    std::string name;
    std::function<void()> before_exec;
  };
  std::vector<row> rows = {{who.name, who.before_exec}};
  if (GetParam() == caller_kind::root && user_namespace_without_sys_admin_unavailable().empty())
    rows.push_back({"root without CAP_SYS_ADMIN, through the user-namespace fallback", withhold_sys_admin});
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const jail_result result = run_jail({probe({"reach-init"}), {}, r.before_exec});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto seen = facts(result.out);
    for (const char* refused : {"ptrace_init", "pidfd_getfd_init", "mknod", "chroot"}) {
      ASSERT_TRUE(seen.count(refused)) << refused << " missing from\n" << result.out;
      EXPECT_EQ(seen.at(refused), "EPERM") << refused;
    }
    for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"}) {
      ASSERT_TRUE(seen.count(set)) << set;
      const unsigned long long mask = std::stoull(seen.at(set), nullptr, 16);
      for (int capability : dangerous_capabilities)
        EXPECT_EQ(mask & (1ull << capability), 0u) << set << " holds capability " << capability;
    }
  }
}

TEST_P(JailHoldsFor, InitHoldsNoHandleOnTheHostsProc) {
  temp_dir dir;
  // Observation asked for (nobody listens): the supervisor then opens its
  // handle on the host's /proc before the namespaces exist.
  const jail_result result = run_jail(
      {probe({"init-descriptors"}), {{"SRT_OBSERVE_SOCK", dir.path() + "/absent.sock"}}, who.before_exec});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "other_proc none\n");
}

INSTANTIATE_TEST_SUITE_P(Callers, JailHoldsFor, ::testing::Values(caller_kind::root, caller_kind::unprivileged),
                         [](const ::testing::TestParamInfo<caller_kind>& info) {
                           return info.param == caller_kind::root ? "Root" : "Unprivileged";
                         });

}  // namespace
