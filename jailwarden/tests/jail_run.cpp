/*
 * Runs the jailwarden executable as a child process with its standard output and standard error on
 * pipes, and provides the helpers that the tests build around such runs. A jail_process forks in
 * its constructor and can hand out output lines through read_line. It ends with finish, which
 * reads both pipes to their end, reaps the child and fills in a jail_result. read_line and finish
 * share one buffer, so lines already taken by read_line are not in result.out. The filter,
 * capability and nobody helpers are meant for before_exec, and each ends the child with status 126
 * when it fails. The *_unavailable checks run a kernel probe in a forked child once and keep its
 * text in a function-level static, while temp_dir and remove_tree create and delete scratch
 * folders by descriptor.
 */
#include "jail_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <stdexcept>

extern char** environ;

namespace jail_test {

const char* jailwarden_path() { return JAILWARDEN_PATH; }
const char* probe_path() { return JAIL_PROBE_PATH; }

// Example: probe({"write", "/tmp/f"}) gives {probe_path(), "write", "/tmp/f"}, which then goes
// after jailwarden's own name as jail_options::arguments.
std::vector<std::string> probe(std::initializer_list<std::string> words) {
  std::vector<std::string> arguments = {probe_path()};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return arguments;
}

jail_process::jail_process(const jail_options& options) {
  std::vector<std::string> arguments = {jailwarden_path()};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment;
  // Every inherited SRT_ variable is dropped, so only options.environment can set one; those
  // entries are appended after the inherited ones.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "SRT_", 4) != 0) environment.emplace_back(*entry);
  }
  for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);

  // argv and envp point into arguments and environment, which must stay alive and unchanged until
  // execve; both lists end with the null pointer that execve needs.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int out[2];
  int err[2];
  // Both pipes are close-on-exec, so jailwarden inherits none of the four original ends; the
  // copies that dup2 makes on descriptors 1 and 2 do not carry that flag, so only those survive
  // exec.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // before_exec runs after the redirect, so anything it writes reaches the pipes. It also runs
    // before exec, so any filters, capability drops or identity changes it makes apply to
    // jailwarden.
    if (options.before_exec) options.before_exec();
    execve(argv[0], argv.data(), envp.data());
    // Status 127 keeps a failed exec apart from the 126 that the before_exec helpers use.
    _exit(127);
  }
  // The parent must close its write ends, or its reads would never see end of output after the
  // child exits.
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

jail_process::~jail_process() {
  // A jail_process dropped without finish kills and reaps its child, so no test leaves a running
  // jailwarden or a zombie behind.
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

namespace {

// Reads whatever is ready on fd into text; false at end of output.
bool drain(int fd, std::string& text) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    text.append(buffer, static_cast<size_t>(got));
    return true;
  }
  // EINTR counts as more to come, so the caller tries again; end of output (a read of 0) and every
  // other error both end reading.
  return got < 0 && errno == EINTR;
}

// Reads fd to its end into text.
void drain_all(int fd, std::string& text) {
  // Each read blocks, so this returns only after every writer has closed the pipe.
  while (drain(fd, text)) {
  }
}

}  // namespace

bool jail_process::read_line(std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A line that is already buffered, because an earlier read went past a newline, is returned
    // without touching the pipe.
    const size_t end = out_text_.find('\n');
    if (end != std::string::npos) {
      line = out_text_.substr(0, end);
      out_text_.erase(0, end + 1);
      return true;
    }
    // Once output has ended, any trailing text without a newline stays in out_text_ and reaches
    // result.out in finish.
    if (out_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched = {out_, POLLIN, 0};
    // A time-out or an interrupted poll goes round the loop again, where the deadline check
    // decides. Example: with 50 ms left, poll waits at most 50 ms, and the next pass sees left <=
    // 0 and returns false.
    if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    if (!drain(out_, out_text_)) {
      close(out_);
      out_ = -1;
    }
  }
}

jail_result jail_process::finish(std::chrono::seconds timeout, const std::function<void()>& before_reap) {
  jail_result result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool in_time = true;
  // Loops until both pipes reach end of output. A side that is done has fd -1, which poll skips,
  // leaving its revents at 0.
  while (out_ >= 0 || err_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      in_time = false;
      break;
    }
    pollfd watched[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(watched, 2, static_cast<int>(left.count())) <= 0) continue;
    // revents also reports POLLHUP, so a side whose writer is gone is read once more, gets 0 and
    // is closed.
    if (out_ >= 0 && watched[0].revents != 0 && !drain(out_, out_text_)) {
      close(out_);
      out_ = -1;
    }
    if (err_ >= 0 && watched[1].revents != 0 && !drain(err_, err_text_)) {
      close(err_);
      err_ = -1;
    }
  }
  // On time-out the child is killed before the wait, so the wait cannot hang; any pipe still open
  // is then closed by the destructor.
  if (!in_time) kill(pid_, SIGKILL);
  if (before_reap) before_reap();
  int status = 0;
  // waitpid is retried only when a signal interrupted it.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Marks the child as reaped so that the destructor does not signal a pid that the system may
  // have reused.
  reaped_ = true;
  result.finished = in_time;
  result.exited = WIFEXITED(status);
  // When the child was killed, exit_code stays -1 and signal holds the number, for example 9 after
  // the SIGKILL of a time-out.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = out_text_;
  result.err = err_text_;
  return result;
}

namespace {
std::string check_in_child(const std::function<std::string()>& check);
std::string refused(const char* what);
}  // namespace

jail_result run_jail(const jail_options& options) {
  // Uses the default 60-second limit and no before_reap.
  jail_process process(options);
  return process.finish();
}

temp_dir::temp_dir() {
  // mkdtemp replaces the six X's and creates the folder with mode 0700, so a run as nobody needs
  // the test to open it up first.
  char pattern[] = "/tmp/jailwarden-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() { remove_tree(path_); }

namespace {

void remove_entries(int dir) {
  // fdopendir takes over the descriptor it is given, and closedir closes it, so it gets a
  // duplicate and dir stays open for the unlinkat calls below.
  DIR* list = fdopendir(dup(dir));
  if (list == nullptr) return;
  // All names are read before anything is removed, so the folder does not change while it is being
  // listed.
  std::vector<std::string> names;
  while (dirent* entry = readdir(list)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  closedir(list);
  for (const std::string& name : names) {
    // A plain unlinkat removes files and symlinks. On Linux it fails with EISDIR for a folder,
    // which is then emptied through its own descriptor and removed with AT_REMOVEDIR. Entries that
    // fail for any other reason are left in place.
    if (unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR) continue;
    // O_NOFOLLOW makes openat fail on a symlink rather than walk into its target.
    const int child = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    remove_entries(child);
    close(child);
    unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

void remove_tree(const std::string& path) {
  // A path that cannot be opened as a folder, such as a file or a symlink, is unlinked as a single
  // entry.
  const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    unlink(path.c_str());
    return;
  }
  remove_entries(dir);
  close(dir);
  rmdir(path.c_str());
}

// Each name is 250 bytes: a digit from level % 10 followed by 249 'd's, so level 13 gives "3" and
// then the d's. Seventeen levels make 4250 bytes of names plus their slashes.
std::string deep_folder_name(int level) { return std::to_string(level % 10) + std::string(249, 'd'); }

caller caller_for(caller_kind kind) {
  caller result;
  // Root is available only when the tests themselves run as root.
  if (kind == caller_kind::root) {
    result.name = "root";
    if (geteuid() != 0) result.unavailable = "the tests do not run as root";
    return result;
  }
  result.name = "unprivileged user";
  // Tests that already run unprivileged serve as this caller as they are, and need only
  // jailwarden's namespaces.
  if (geteuid() != 0) {
    result.unavailable = namespaces_unavailable();
    return result;
  }
  // When the tests run as root, the unprivileged caller is played by nobody, who is set up in the
  // child before exec.
  result.name = "nobody";
  result.before_exec = become_nobody;
  result.is_nobody = true;
  // Static, so the fork-and-check runs on the first call only. The check first drops to nobody, so
  // it asks whether an unprivileged user may make a user namespace on this machine.
  static const std::string why = check_in_child([]() -> std::string {
    become_nobody();
    if (unshare(CLONE_NEWUSER) != 0) return refused("unshare(CLONE_NEWUSER) for an unprivileged user");
    return "";
  });
  result.unavailable = why;
  return result;
}

// Launcher-side filters, installed in the child before jailwarden starts, so
// that jailwarden meets a kernel that refuses it something. Root may install
// them without no_new_privs.
static void install_launcher_filter(sock_filter* program, unsigned short length) {
  // length counts sock_filter instructions, not bytes.
  sock_fprog filter = {length, program};
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) != 0) _exit(126);
}

void refuse_syscall(uint32_t nr, uint16_t error) {
  // Loads the system call number from offset 0 of seccomp_data. A match falls through to the errno
  // return, and any other number jumps one ahead to allow. SECCOMP_RET_ERRNO | error makes the
  // call fail with errno set to error, as in refuse_syscall(SYS_seccomp, EINVAL).
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  install_launcher_filter(program, sizeof program / sizeof program[0]);
}

// Refuses nr unless its first argument carries flag.
void refuse_syscall_without_flag(uint32_t nr, uint16_t error, uint32_t flag) {
  // Offset 16 is args[0] in seccomp_data, and a word load takes 32 of its 64 bits. A different
  // call jumps four ahead to allow. Otherwise the argument is masked with flag and allowed only
  // when every bit of flag is set: with flag 0x4, 0x6 & 0x4 = 0x4 is allowed, while 0x2 & 0x4 = 0
  // is refused.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 16),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, flag),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, flag, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  install_launcher_filter(program, sizeof program / sizeof program[0]);
}

void refuse_syscall_with_argument(uint32_t nr, uint16_t error, int argument, uint32_t value) {
  // Each argument takes 8 bytes from offset 16, so argument 2 is read at 16 + 16 = 32. A different
  // call jumps three ahead to allow; a matching value falls through to the refusal, and any other
  // value skips over it.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(16 + 8 * argument)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  install_launcher_filter(program, sizeof program / sizeof program[0]);
}

void withhold_sys_admin() {
  // The bounding set is what root's capabilities are recomputed from at exec.
  if (prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0) _exit(126);
}

void become_nobody() {
  // Groups are dropped first, then the group ids, then the user ids, because setgroups and
  // setresgid are no longer permitted once the process has stopped being root.
  const gid_t nobody_group = 65534;
  const uid_t nobody = 65534;
  if (setgroups(0, nullptr) != 0 || setresgid(nobody_group, nobody_group, nobody_group) != 0 ||
      setresuid(nobody, nobody, nobody) != 0)
    _exit(126);
}

// Waits until the child has finished its exec into jailwarden, or until it
// has forked init; false when it ended first.
bool wait_for_stage(pid_t pid, bool until_init) {
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  for (;;) {
    char target[4096];
    const ssize_t length = readlink(exe.c_str(), target, sizeof target - 1);
    // readlink fails once the process has ended, which ends the wait with false.
    if (length < 0) return false;
    target[length] = '\0';
    // Before the exec, the link still names the forked test binary.
    if (std::string(target) == jailwarden_path()) {
      if (!until_init) return true;
      // The children file lists the pids of the thread's children separated by spaces, so any
      // first word means init has been forked.
      std::ifstream list(children);
      std::string first;
      if (list >> first) return true;
    }
    // A busy wait that yields the processor between checks. It has no time limit; only the stage
    // being reached or the process ending stops it.
    sched_yield();
  }
}

namespace {

// Runs check in a child (so that namespaces and filters it makes stay there)
// and returns its text: empty for success, else what the kernel refused. The
// child writes the text into a pipe with plain system calls only.
std::string check_in_child(const std::function<std::string()>& check) {
  int text[2];
  if (pipe2(text, O_CLOEXEC) != 0) return "pipe2 failed";
  const pid_t child = fork();
  if (child < 0) {
    close(text[0]);
    close(text[1]);
    return "fork failed";
  }
  if (child == 0) {
    close(text[0]);
    const std::string why = check();
    // Only a non-empty text is written. Exit status 0 means success, 1 means a refusal, and 2
    // means the write failed.
    if (!why.empty() && write(text[1], why.data(), why.size()) < 0) _exit(2);
    _exit(why.empty() ? 0 : 1);
  }
  close(text[1]);
  std::string why;
  // Reads until the child exits and its write end closes. This can only happen because the parent
  // closed its own copy of that end just before.
  drain_all(text[0], why);
  close(text[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that crashed or exited non-zero without any text is still reported as unavailable, so
  // a test never runs on a check that did not complete.
  if (why.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) why = "the feature check ended abnormally";
  return why;
}

// Must be called straight after the failing call, since it reads errno. Example: "this kernel
// refuses capget: Operation not permitted".
std::string refused(const char* what) { return std::string("this kernel refuses ") + what + ": " + std::strerror(errno); }

}  // namespace

std::string namespaces_unavailable() {
  static const std::string why = check_in_child([]() -> std::string {
    // The direct unshare is tried first. Only EPERM leads on to the route through a user
    // namespace; any other error is reported as it is.
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) == 0) return "";
    if (errno != EPERM) return refused("unshare(CLONE_NEWPID|CLONE_NEWNS)");
    if (unshare(CLONE_NEWUSER) != 0) return refused("PID and mount namespaces and unshare(CLONE_NEWUSER)");
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return refused("unshare(CLONE_NEWPID|CLONE_NEWNS) in a user namespace");
    return "";
  });
  return why;
}

std::string observation_unavailable() {
  static const std::string why = check_in_child([]() -> std::string {
    // A null program is passed with the flag: a kernel that accepts the flag then fails reading
    // the program, with EFAULT. Success, or any other errno, counts as the flag being refused.
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC_ESRCH, nullptr) == 0 ||
        errno != EFAULT)
      return refused("SECCOMP_FILTER_FLAG_TSYNC_ESRCH");
    // Installing a filter without privilege requires no_new_privs.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return refused("PR_SET_NO_NEW_PRIVS");
    // A filter that allows every call, installed only to learn whether NEW_LISTENER is accepted;
    // it lives and dies with this child.
    sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
    sock_fprog program = {1, allow};
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program) < 0)
      return refused("a seccomp filter with SECCOMP_FILTER_FLAG_NEW_LISTENER");
    return "";
  });
  return why;
}

std::string user_namespace_without_sys_admin_unavailable() {
  static const std::string why = check_in_child([]() -> std::string {
    // Version 3 uses two data words for each capability set, hence data[2].
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return refused("capget");
    // Only the effective set loses CAP_SYS_ADMIN; CAP_TO_INDEX and CAP_TO_MASK pick its word and
    // its bit.
    data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
    if (syscall(SYS_capset, &header, data) != 0) return refused("capset");
    if (unshare(CLONE_NEWUSER) != 0) return refused("unshare(CLONE_NEWUSER) without CAP_SYS_ADMIN");
    return "";
  });
  return why;
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat is used, so a symlink counts as existing even when its target does not.
  return lstat(path.c_str(), &info) == 0;
}

// Splits on '\n' and drops it: "a\n\nb\n" gives "a", "", "b". A final newline adds no empty line,
// and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace jail_test
