#include "tarrow/jailwarden/jail.h"

#include "tarrow/jailwarden/filters.h"
#include "tarrow/jailwarden/landlock.h"
#include "tarrow/jailwarden/messages.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarrow::jailwarden {

void die(const char* message) {
  std::perror(message);
  _exit(1);
}

namespace {

// The pid that relay_signal passes signals to; written before the handlers
// are installed.
volatile sig_atomic_t forward_target = 0;

const int forwarded_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

void relay_signal(int signal_number) {
  const int saved_errno = errno;
  if (forward_target > 0) kill(forward_target, signal_number);
  errno = saved_errno;
}

// No SA_RESTART: a forwarded signal interrupts the waits, which repeat.
void forward_signals(pid_t pid) {
  forward_target = pid;
  for (int signal_number : forwarded_signals) {
    struct sigaction action = {};
    action.sa_handler = relay_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal_number, &action, nullptr);
  }
}

// Writes one short text to an existing file with a single write, as the
// /proc files for namespaces require.
__attribute__((format(printf, 2, 3))) int write_file(const char* path, const char* format, ...) {
  char buffer[256];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (length < 0) return -1;
  if (length > 255) {
    errno = EOVERFLOW;
    return -1;
  }
  const int fd = open(path, O_WRONLY);
  if (fd < 0) return -1;
  const ssize_t written = write(fd, buffer, static_cast<size_t>(length));
  const int write_errno = errno;
  close(fd);
  if (written < 0) {
    errno = write_errno;
    return -1;
  }
  if (written != length) {
    errno = EIO;
    return -1;
  }
  return 0;
}

int install_filter(const sock_filter* program, size_t length) {
  sock_fprog filter = {static_cast<unsigned short>(length), const_cast<sock_filter*>(program)};
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0);
}

// The command's status passes through init and the supervisor unchanged.
int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

// Capabilities that would let a root command undo the jail: reach init or
// other processes (ptrace, pidfd_getfd), mount or enter namespaces without
// the filters' say, load kernel code or programs (modules, BPF), reach
// devices, files by handle or raw I/O past the mount namespace (mknod,
// open_by_handle_at, iopl), or change the machine itself (reboot, clock,
// network set-up, security modules, audit, accounting, kernel log, console).
// Ordinary root work (owning files, setting ids, binding low ports) keeps
// what it needs.
const int dropped_capabilities[] = {
    CAP_SYS_ADMIN,  CAP_SYS_PTRACE,    CAP_SYS_MODULE,      CAP_SYS_RAWIO,     CAP_SYS_BOOT,
    CAP_MKNOD,      CAP_SYS_CHROOT,    CAP_BPF,             CAP_PERFMON,       CAP_SYS_TIME,
    CAP_NET_ADMIN,  CAP_MAC_ADMIN,     CAP_MAC_OVERRIDE,    CAP_SETFCAP,       CAP_AUDIT_CONTROL,
    CAP_DAC_READ_SEARCH, CAP_CHECKPOINT_RESTORE, CAP_SYSLOG, CAP_SYS_TTY_CONFIG, CAP_SYS_PACCT,
};

// Takes the dangerous capabilities out of every set before exec. The
// bounding set keeps exec from handing them back to a root command; the
// other three end them now. A capability this kernel does not know is
// nobody's to hold.
void drop_dangerous_capabilities() {
  for (int capability : dropped_capabilities) {
    const int held = prctl(PR_CAPBSET_READ, capability, 0, 0, 0);
    if (held == 1 && prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) die(messages::drop_bounding_capability);
  }
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, sets) != 0) die(messages::drop_capabilities);
  for (int capability : dropped_capabilities) {
    const uint32_t bit = CAP_TO_MASK(capability);
    __user_cap_data_struct& set = sets[CAP_TO_INDEX(capability)];
    set.effective &= ~bit;
    set.permitted &= ~bit;
    set.inheritable &= ~bit;
  }
  if (syscall(SYS_capset, &header, sets) != 0) die(messages::drop_capabilities);
}

// What the starting process sets up and all three processes inherit.
struct jail_setup {
  char** command;
  bool allow_nested;
  bool allow_unix_sockets;
  bool made_user_namespace;
  const char* debug;
  int supervisor_end;
  int worker_end;
  int supervisor_pidfd;
  int proc_fd;
  sigset_t caller_mask;
};

[[noreturn]] void run_worker(const jail_setup& setup) {
  unsetenv("SRT_OBSERVE_SOCK");
  unsetenv("SRT_ENCODED_CMD");
  unsetenv("SRT_ALLOW_NESTED_USERNS");
  unsetenv("SRT_ALLOW_UNIX_SOCKETS");

  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) die(messages::worker_no_new_privs);

  // Out of the caller's session: its terminal must not be the command's
  // controlling terminal, or the command could type into it.
  if (setsid() < 0) die(messages::new_session);

  drop_dangerous_capabilities();

  if (setup.worker_end >= 0) hand_over_listener(setup.worker_end);

  // Unix sockets are let through the base filter only inside this domain:
  // the host's abstract sockets (reachable through a shared network
  // namespace) stay out of reach, and filesystem sockets are only those the
  // caller left in the command's view.
  if (setup.allow_unix_sockets && scope_abstract_unix_sockets() != 0) die(messages::worker_unix_scope);

  if (!setup.allow_nested && install_filter(namespace_filter(), namespace_filter_length) != 0)
    die(messages::worker_namespace_filter);

  const sock_filter* base = setup.allow_unix_sockets ? base_filter_with_unix_sockets() : base_filter();
  if (install_filter(base, base_filter_length) != 0) die(messages::worker_base_filter);

  // A signal forwarded during set-up was held back until now; it reaches the
  // command's own dispositions, or ends the worker as it would the command.
  sigprocmask(SIG_SETMASK, &setup.caller_mask, nullptr);

  execvp(setup.command[0], setup.command);
  die(messages::exec_command);
}

[[noreturn]] void run_init(const jail_setup& setup) {
  // A killed supervisor takes init, and with it the whole PID namespace.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) die(messages::parent_death_signal);
  if (setup.supervisor_pidfd >= 0) {
    pollfd supervisor = {setup.supervisor_pidfd, POLLIN, 0};
    if (poll(&supervisor, 1, 0) > 0) _exit(1);  // it ended before the request above
    close(setup.supervisor_pidfd);
  }

  if (setup.supervisor_end >= 0) close(setup.supervisor_end);
  // The handle names the host's /proc: only the supervisor may hold it, as a
  // root command can reach init's descriptors.
  if (setup.proc_fd >= 0) close(setup.proc_fd);

  // Non-dumpable, and the command lacks CAP_SYS_PTRACE: it cannot attach to
  // init and make it do what its filters refuse.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) die(messages::set_dumpable);

  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die(messages::mount_private);

  // Where /proc may not be mounted (EPERM), the inherited one stays.
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 && errno != EPERM)
    die(messages::mount_proc);

  if (setup.made_user_namespace && !setup.allow_nested) {
    if (write_file("/proc/sys/user/max_user_namespaces", "0") != 0 && setup.debug != nullptr &&
        setup.debug[0] != '\0')
      std::fprintf(stderr, messages::userns_limit_warning, std::strerror(errno));
  }

  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) die(messages::clear_ambient);

  const pid_t worker = fork();
  if (worker < 0) die(messages::fork_worker);
  if (worker == 0) run_worker(setup);

  if (setup.worker_end >= 0) close(setup.worker_end);
  forward_signals(worker);
  sigprocmask(SIG_SETMASK, &setup.caller_mask, nullptr);

  // Orphans of the command are reaped and dropped; the run ends with the
  // command itself.
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(-1, &status, 0);
    if (reaped < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    if (reaped == worker) _exit(exit_status_of(status));
  }
}

}  // namespace

int run_jail(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, messages::usage, argc > 0 && argv[0] != nullptr ? argv[0] : "jailwarden");
    return 1;
  }

  jail_setup setup = {};
  setup.command = argv + 1;

  // Until a process has its relay in place, a forwarded signal would end the
  // supervisor or be dropped by init: hold them back from the start.
  sigset_t forwarded;
  sigemptyset(&forwarded);
  for (int signal_number : forwarded_signals) sigaddset(&forwarded, signal_number);
  if (sigprocmask(SIG_BLOCK, &forwarded, &setup.caller_mask) != 0) die(messages::block_signals);

  const char* nested = std::getenv("SRT_ALLOW_NESTED_USERNS");
  setup.allow_nested = nested != nullptr && std::strcmp(nested, "1") == 0;
  const char* observe_path = std::getenv("SRT_OBSERVE_SOCK");
  const char* encoded_command = std::getenv("SRT_ENCODED_CMD");
  if (encoded_command == nullptr) encoded_command = "";
  setup.debug = std::getenv("SRT_DEBUG");
  const char* unix_sockets = std::getenv("SRT_ALLOW_UNIX_SOCKETS");
  setup.allow_unix_sockets = unix_sockets != nullptr && std::strcmp(unix_sockets, "1") == 0;

  // Checked before anything is made: without the scope the command is not
  // run at all, never run with Unix sockets open to the host.
  if (setup.allow_unix_sockets) {
    const landlock_support support = abstract_unix_scope_support();
    if (support.state != landlock_support::ready) {
      char reason[128];
      if (support.state == landlock_support::too_old)
        std::snprintf(reason, sizeof reason, messages::landlock_abi_too_old, support.abi);
      else
        std::snprintf(reason, sizeof reason, "%s",
                      support.state == landlock_support::disabled ? messages::landlock_disabled
                                                                  : messages::landlock_absent);
      std::fprintf(stderr, messages::unix_sockets_need_scope, reason);
      return 1;
    }
  }

  // Both before any namespace exists: the /proc handle keeps naming the
  // process file system in which the supervisor's pids are valid.
  setup.supervisor_end = -1;
  setup.worker_end = -1;
  setup.proc_fd = -1;
  if (observe_path != nullptr && observe_path[0] != '\0') {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
      setup.supervisor_end = ends[0];
      setup.worker_end = ends[1];
      setup.proc_fd = open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
  }

  if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
    if (errno != EPERM) die(messages::unshare_pid_ns);
    // Not allowed directly: make a user namespace in which we may, mapping
    // only our own ids.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (unshare(CLONE_NEWUSER) != 0) die(messages::unshare_user);
    if (write_file("/proc/self/setgroups", "deny") != 0) die(messages::write_setgroups);
    if (write_file("/proc/self/uid_map", "%u %u 1\n", uid, uid) != 0) die(messages::write_uid_map);
    if (write_file("/proc/self/gid_map", "%u %u 1\n", gid, gid) != 0) die(messages::write_gid_map);
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) die(messages::unshare_after_userns);
    setup.made_user_namespace = true;
  }

  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) die(messages::set_dumpable);

  // Lets init tell whether the supervisor ended before init asked for the
  // parent-death signal. Without pidfds that window stays open.
  setup.supervisor_pidfd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));

  const pid_t init = fork();
  if (init < 0) die(messages::fork_init);
  if (init == 0) run_init(setup);

  // The supervisor.
  if (setup.supervisor_pidfd >= 0) close(setup.supervisor_pidfd);
  if (setup.worker_end >= 0) close(setup.worker_end);

  // Not the base filter: the observer needs its own Unix socket.
  if (!setup.allow_nested) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) die(messages::supervisor_no_new_privs);
    if (install_filter(namespace_filter(), namespace_filter_length) != 0) die(messages::supervisor_seccomp);
  }

  forward_signals(init);
  sigprocmask(SIG_SETMASK, &setup.caller_mask, nullptr);

  if (setup.supervisor_end >= 0) observe_command(setup.supervisor_end, init, setup.proc_fd, observe_path, encoded_command);

  int status = 0;
  while (waitpid(init, &status, 0) < 0) {
    if (errno != EINTR) die(messages::wait_init);
  }
  return exit_status_of(status);
}

}  // namespace tarrow::jailwarden
