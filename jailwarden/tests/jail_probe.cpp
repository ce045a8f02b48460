// A command for the jailwarden tests to run inside the jail: each mode makes a
// few system calls and prints what happened, one fact per line.
//
//   jail_probe exit <code> | signal <n> | pid | environment | ids | refusals
//   jail_probe x32 | ready | write <file> | fileops <dir> | long-path <length>
//   jail_probe terminal | reach-init | init-descriptors | deep <dir> <levels>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The process environment, printed entry by entry in the environment mode.
extern char** environ;

namespace {

// Whole file as text with trailing newlines dropped, so the value fits on one output line; a
// failed open yields unreadable: followed by the error text instead.
std::string read_file(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return std::string("unreadable:") + std::strerror(errno);
  std::string text;
  char buffer[512];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Reads errno, so it must be called right after the failing call; the listed codes print by name,
// any other as strerror text.
const char* outcome(long result) {
  if (result >= 0) return "ok";
  switch (errno) {
    case EPERM: return "EPERM";
    case ENOSYS: return "ENOSYS";
    case EINVAL: return "EINVAL";
    case EBADF: return "EBADF";
    case EFAULT: return "EFAULT";
    case EACCES: return "EACCES";
    case ENXIO: return "ENXIO";
    case ENOTTY: return "ENOTTY";
    default: return std::strerror(errno);
  }
}

// Each call in a child, so that one that succeeds (a new namespace, say)
// leaves the next ones untouched.
template <typename Call>
void report(const char* name, Call call) {
  // Flushing before fork keeps buffered output from being printed a second time by the child.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const long result = call();
    std::printf("%s %s\n", name, outcome(result));
    std::fflush(stdout);
    // _exit skips stdio cleanup and exit handlers in the child; its line was already flushed.
    _exit(0);
  }
  int status = 0;
  // Waiting makes lines come out in call order; the child's exit status is not looked at.
  waitpid(child, &status, 0);
}

// A Unix address: a leading "@" names an abstract socket (its first byte 0).
socklen_t unix_address(const std::string& name, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // At most sizeof sun_path - 1 bytes are copied, so the cleared address keeps a terminating zero.
  std::memcpy(address.sun_path, name.data(), std::min(name.size(), sizeof address.sun_path - 1));
  // For @name the @ byte itself becomes the zero, so the abstract name keeps the length of the
  // given string.
  if (name[0] == '@') address.sun_path[0] = '\0';
  // The length covers exactly the copied bytes with no terminator, which matters for abstract
  // names, where every byte is part of the name: @probe gives the sun_path offset plus 6.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::min(name.size(), sizeof address.sun_path - 1));
}

// Returns -1 with errno set by socket or connect, otherwise connect's 0.
long connect_unix(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  const socklen_t length = unix_address(name, address);
  return connect(fd, reinterpret_cast<sockaddr*>(&address), length);
}

// Reaches a filesystem socket and an abstract one that the caller listens on,
// and one abstract socket of the command's own.
int unix_sockets(const std::string& filesystem, const std::string& abstract) {
  report("filesystem", [&] { return connect_unix(filesystem); });
  report("abstract_outside", [&] { return connect_unix(abstract); });
  // An abstract listener of the command's own, named after the caller's with -own appended; the
  // connect succeeds into the backlog of one although nothing accepts.
  report("abstract_own", [&] {
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0) return -1L;
    sockaddr_un address;
    const std::string own = abstract + "-own";
    const socklen_t length = unix_address(own, address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0) return -1L;
    return connect_unix(own);
  });
  return 0;
}

// Each call runs in its own child. Numbers 425 to 442 are the io_uring, mount-API and clone3 calls
// that the filter tests check by the same numbers.
int refusals() {
  report("mount", [] { return long(syscall(SYS_mount, "none", "/tmp", "tmpfs", 0, nullptr)); });
  report("umount2", [] { return long(syscall(SYS_umount2, "/proc", 0)); });
  report("pivot_root", [] { return long(syscall(SYS_pivot_root, "/", "/")); });
  report("unshare_user", [] { return long(syscall(SYS_unshare, CLONE_NEWUSER)); });
  report("unshare_mount", [] { return long(syscall(SYS_unshare, CLONE_NEWNS)); });
  report("unshare_user_and_net", [] { return long(syscall(SYS_unshare, CLONE_NEWUSER | CLONE_NEWNET)); });
  report("unshare_uts", [] { return long(syscall(SYS_unshare, CLONE_NEWUTS)); });
  report("clone_user", [] {
    // clone with no new stack behaves like fork; the child leaves at once and the parent's
    // positive pid counts as ok.
    const long pid = syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, 0);
    if (pid == 0) _exit(0);
    return pid;
  });
  report("clone_mount", [] {
    const long pid = syscall(SYS_clone, CLONE_NEWNS | SIGCHLD, nullptr, nullptr, nullptr, 0);
    if (pid == 0) _exit(0);
    return pid;
  });
  // clone3 with no argument struct; a seccomp verdict is reached before the kernel looks at the
  // arguments.
  report("clone3", [] { return long(syscall(435, nullptr, 0)); });
  report("setns", [] {
    // If open fails, setns gets -1 and the kernel answers EBADF unless a filter refuses first.
    const int fd = open("/proc/self/ns/uts", O_RDONLY);
    return long(syscall(SYS_setns, fd, 0));
  });
  report("open_tree", [] { return long(syscall(428, AT_FDCWD, "/", 0)); });
  report("fsopen", [] { return long(syscall(430, "tmpfs", 0)); });
  report("mount_setattr", [] { return long(syscall(442, AT_FDCWD, "/", 0, nullptr, 0)); });
  report("io_uring_setup", [] { return long(syscall(425, 1, nullptr)); });
  report("io_uring_enter", [] { return long(syscall(426, -1, 0, 0, 0, nullptr, 0)); });
  report("socket_unix", [] { return long(socket(AF_UNIX, SOCK_STREAM, 0)); });
  // Domain 40 is AF_VSOCK, refused by the base filter along with AF_UNIX.
  report("socket_vsock", [] { return long(socket(40, SOCK_STREAM, 0)); });
  report("socket_inet", [] { return long(socket(AF_INET, SOCK_DGRAM, 0)); });
  // Number -1, which the filters let through.
  report("no_syscall", [] { return long(syscall(-1)); });
  return 0;
}

// Makes one of each path-changing call inside dir, mixed with calls marked as not reported; no
// result is checked.
int fileops(const std::string& dir) {
  const std::string created = dir + "/created";
  const std::string renamed = dir + "/renamed";
  // The working directory is set so that the relative names below resolve inside dir.
  syscall(SYS_chdir, dir.c_str());
  long fd = syscall(SYS_openat, AT_FDCWD, created.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  close(static_cast<int>(fd));
  close(static_cast<int>(syscall(SYS_openat, AT_FDCWD, created.c_str(), O_RDONLY)));  // not reported
  close(static_cast<int>(syscall(SYS_open, created.c_str(), O_RDONLY)));              // not reported
  // Write flags in open's second argument, so the observe filter notifies.
  close(static_cast<int>(syscall(SYS_open, created.c_str(), O_WRONLY | O_APPEND)));
  syscall(SYS_rename, created.c_str(), renamed.c_str());
  close(static_cast<int>(syscall(SYS_openat, AT_FDCWD, "relative", O_WRONLY | O_CREAT, 0644)));
  const long dirfd = syscall(SYS_openat, AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY);
  // Rename named by a directory descriptor on one side and the working directory on the other.
  syscall(SYS_renameat, dirfd, "relative", AT_FDCWD, "moved");
  syscall(SYS_openat, -5, "bad-descriptor", O_WRONLY | O_CREAT, 0644);  // not reported
  // A name with a quote, backslash, newline, tab, a control byte and non-ASCII bytes.
  close(static_cast<int>(syscall(SYS_openat, AT_FDCWD, (dir + "/q\"b\\s\nt\tc\x01-\xc3\xa9").c_str(),
                                 O_WRONLY | O_CREAT, 0644)));
  fd = syscall(SYS_openat, AT_FDCWD, renamed.c_str(), O_RDONLY);
  syscall(SYS_utimensat, fd, nullptr, nullptr, 0);  // descriptor form: not reported
  close(static_cast<int>(fd));
  close(static_cast<int>(syscall(SYS_creat, (dir + "/made").c_str(), 0644)));
  syscall(SYS_symlinkat, "target text", dirfd, "link");
  syscall(SYS_linkat, AT_FDCWD, (dir + "/made").c_str(), dirfd, "hard", 0);
  syscall(SYS_mkdir, (dir + "/sub").c_str(), 0755);
  syscall(SYS_rmdir, (dir + "/sub").c_str());
  // A name that ends right before an inaccessible page: a whole 4096-byte
  // read from its start cannot succeed.
  const long page = sysconf(_SC_PAGESIZE);
  // Two pages, the second then made inaccessible.
  auto* pages = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  mprotect(pages + page, page, PROT_NONE);
  const std::string edge = dir + "/edge";
  // Placed so the terminating zero is the last readable byte: a 20-byte edge path starts 21 bytes
  // before the boundary.
  char* edge_name = pages + page - edge.size() - 1;
  std::memcpy(edge_name, edge.c_str(), edge.size() + 1);
  syscall(SYS_mkdir, edge_name, 0755);
  syscall(SYS_unlink, (dir + "/hard").c_str());
  open_how how = {};
  how.flags = O_RDONLY;
  // openat2 carries its flags inside open_how; this read-only open is still an observed call.
  close(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, renamed.c_str(), &how, sizeof how)));
  syscall(SYS_futimesat, dirfd, "moved", nullptr);
  syscall(SYS_setxattr, renamed.c_str(), "user.probe", "1", 1, 0);
  syscall(SYS_lsetxattr, (dir + "/link").c_str(), "user.probe", "1", 1, 0);
  syscall(SYS_removexattr, renamed.c_str(), "user.probe");
  syscall(SYS_lremovexattr, (dir + "/link").c_str(), "user.probe");
  syscall(463, dirfd, "moved", 0, "user.probe", nullptr, 0);  // setxattrat
  syscall(466, dirfd, "moved", 0, "user.probe");              // removexattrat
  // Back at the root, dir without its leading slash names the same folder, provided dir is
  // absolute.
  syscall(SYS_chdir, "/");
  close(static_cast<int>(syscall(SYS_openat, AT_FDCWD, (dir.substr(1) + "/from-root").c_str(), O_WRONLY | O_CREAT,
                                 0644)));
  return 0;
}

// What the command can do to the terminal on its standard input.
int terminal() {
  // A session leader's session id equals its own pid.
  std::printf("session_leader %s\n", getsid(0) == getpid() ? "yes" : "no");
  std::printf("controlling_terminal %s\n", outcome(open("/dev/tty", O_RDWR)));
  const char typed = '#';
  // TIOCSTI would push this byte into the terminal's input queue.
  std::printf("tiocsti %s\n", outcome(ioctl(STDIN_FILENO, TIOCSTI, &typed)));
  char selection = 2;  // TIOCLINUX's "paste selection"
  std::printf("tioclinux %s\n", outcome(ioctl(STDIN_FILENO, TIOCLINUX, &selection)));
  return 0;
}

// Capability sets, as hexadecimal masks, and ways to reach init.
int reach_init() {
  // Copies the five capability lines verbatim, newline included.
  FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    for (const char* name : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"}) {
      if (std::strncmp(line, name, std::strlen(name)) == 0) std::printf("%s", line);
    }
  }
  if (status != nullptr) std::fclose(status);
  // Attaching to pid 1, and copying its descriptor 0 through a pidfd, both test reach into init.
  report("ptrace_init", [] { return ptrace(PTRACE_SEIZE, 1, nullptr, nullptr); });
  report("pidfd_getfd_init", [] {
    const long pidfd = syscall(SYS_pidfd_open, 1, 0);
    if (pidfd < 0) return pidfd;
    return long(syscall(SYS_pidfd_getfd, pidfd, 0, 0));
  });
  report("mknod", [] {
    // Named per process, and removed again if creation works.
    const std::string device = "/tmp/jail-probe-device-" + std::to_string(getpid());
    const long made = mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3));
    if (made == 0) unlink(device.c_str());
    return made;
  });
  report("chroot", [] { return long(chroot("/")); });
  return 0;
}

// A descriptor of init's that leads to a process file system other than the
// command's own /proc.
int init_descriptors() {
  // Device of the command's own /proc, to tell another proc instance apart.
  struct stat own;
  stat("/proc", &own);
  // Unreadable (init is not dumpable, for a caller without CAP_SYS_PTRACE)
  // is as good as empty.
  DIR* list = opendir("/proc/1/fd");
  if (list == nullptr) {
    std::printf("other_proc none\n");
    return 0;
  }
  int found = 0;
  while (dirent* entry = readdir(list)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/1/fd/") + entry->d_name;
    struct statfs file_system;
    struct stat target;
    // Counts a descriptor only if it is a directory on a proc file system with another device than
    // the command's /proc.
    if (statfs(path.c_str(), &file_system) == 0 && file_system.f_type == 0x9fa0 /* PROC_SUPER_MAGIC */ &&
        stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode) && target.st_dev != own.st_dev) {
      std::printf("other_proc %s\n", entry->d_name);
      ++found;
    }
  }
  closedir(list);
  // Nothing matched: the output still ends with an other_proc line.
  if (found == 0) std::printf("other_proc none\n");
  return 0;
}

// Walks down levels nested folders under dir (named by deep_folder_name)
// by relative names, then writes at the bottom by the working directory and
// by a directory descriptor.
int deep(const std::string& dir, int levels) {
  // Exit code 3 when dir is unreachable, 4 when a level fails, after printing its number and the
  // error.
  if (chdir(dir.c_str()) != 0) return 3;
  for (int level = 0; level < levels; ++level) {
    // Each name is a digit followed by 249 d, 250 bytes: level 12 uses 2 and the d run. The
    // absolute path grows by 251 bytes a level, so a few levels pass PATH_MAX while each relative
    // step stays short.
    const std::string name = std::to_string(level % 10) + std::string(249, 'd');
    if (chdir(name.c_str()) != 0) {
      std::printf("level %d: %s\n", level, std::strerror(errno));
      return 4;
    }
  }
  close(static_cast<int>(syscall(SYS_openat, AT_FDCWD, "by-cwd", O_WRONLY | O_CREAT, 0644)));
  const int here = open(".", O_RDONLY | O_DIRECTORY);
  // The same kind of write relative to a descriptor for the bottom folder instead of the working
  // directory.
  close(static_cast<int>(syscall(SYS_openat, here, "by-descriptor", O_WRONLY | O_CREAT, 0644)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 for a missing or unknown mode or a wrong argument count.
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "signal" && argc == 3) {
    const int number = std::atoi(argv[2]);
    // The default action is restored so raise ends the process by that signal; a signal whose
    // default is to be ignored lets it return 0.
    signal(number, SIG_DFL);
    raise(number);
    return 0;
  }
  if (mode == "pid") {
    // Its own pid and the name of pid 1 as seen from its pid namespace.
    std::printf("%d %s\n", static_cast<int>(getpid()), read_file("/proc/1/comm").c_str());
    return 0;
  }
  if (mode == "environment") {
    for (char** entry = environ; *entry != nullptr; ++entry) std::printf("%s\n", *entry);
    return 0;
  }
  if (mode == "ids") {
    std::printf("uid_map %s\n", read_file("/proc/self/uid_map").c_str());
    std::printf("gid_map %s\n", read_file("/proc/self/gid_map").c_str());
    std::printf("setgroups %s\n", read_file("/proc/self/setgroups").c_str());
    std::printf("max_user_namespaces %s\n", read_file("/proc/sys/user/max_user_namespaces").c_str());
    // Tries a new user namespace directly, without a child.
    std::printf("unshare_user %s\n", outcome(syscall(SYS_unshare, CLONE_NEWUSER)));
    return 0;
  }
  if (mode == "refusals") return refusals();
  if (mode == "unix" && argc == 4) return unix_sockets(argv[2], argv[3]);
  if (mode == "x32") {
    std::fflush(stdout);
    // The line after this call appears only if the process survives it, hence the flush before.
    syscall(0x40000000 | SYS_getpid);
    std::printf("x32 call returned\n");
    return 0;
  }
  if (mode == "ready") {
    std::printf("ready\n");
    std::fflush(stdout);
    // After announcing readiness, only waits for signals and never returns.
    for (;;) pause();
  }
  if (mode == "write" && argc == 3) {
    const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit 1 with the error text when the file cannot be created or written.
    if (fd < 0 || write(fd, "x", 1) != 1) {
      std::printf("write failed: %s\n", std::strerror(errno));
      return 1;
    }
    close(fd);
    return 0;
  }
  if (mode == "fileops" && argc == 3) return fileops(argv[2]);
  if (mode == "terminal") return terminal();
  if (mode == "reach-init") return reach_init();
  if (mode == "init-descriptors") return init_descriptors();
  if (mode == "deep" && argc == 4) return deep(argv[2], std::atoi(argv[3]));
  if (mode == "long-path" && argc == 3) {
    // Never created: the record is made when the call is stopped, before the
    // kernel looks at the name.
    const std::string path = "/" + std::string(static_cast<size_t>(std::atoi(argv[2])), 'p');
    syscall(SYS_openat, AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT, 0644);
    return 0;
  }
  return 2;
}
