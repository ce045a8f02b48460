/*
 * Implements ChildProcess. spawn builds posix_spawn attributes that reset every signal disposition
 * and the mask and may give the child a new group, and file actions that wire each standard
 * stream, change the working folder and close every descriptor from 3 up. The object then holds
 * the pid, a pidfd when the kernel gives one, and the parent's pipe ends. hasExited and waitFor
 * test the pidfd, or waitid with WNOWAIT, without reaping. reap collects the status once and
 * closes the pidfd, and release kills and reaps an unreaped child before the object is emptied or
 * destroyed.
 */
#include "tarrow/posix/Spawn.h"

#include "tarrow/posix/ProcessDescriptor.h"
#include "tarrow/posix/ProcessList.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarrow::posix {
namespace {

// posix_spawn functions return their error instead of setting errno, so the code is passed in;
// calls that set errno pass errno.
[[noreturn]] void fail(int code) { throw SpawnError(code, std::strerror(code)); }

// RAII for the spawn attribute and file-action objects.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    if (int rc = posix_spawnattr_init(&attr)) fail(rc);
    // When the second init fails, the first object is destroyed here, because a destructor does
    // not run for a constructor that throws.
    if (int rc = posix_spawn_file_actions_init(&actions)) {
      posix_spawnattr_destroy(&attr);
      fail(rc);
    }
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The pointers point into `strings`, which must outlive them and must not be resized; the trailing
// null ends the array, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Non-reaping exit test, for kernels without pidfd.
bool exitedByWaitid(pid_t pid) {
  siginfo_t info{};
  // info starts zeroed because WNOHANG may leave it untouched while the child runs, and then
  // si_pid stays 0. WNOWAIT leaves the child waitable, and a failing waitid counts as ended.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

// Polls `fd` readable for at most `milliseconds`; true when it is.
bool pollReadable(int fd, long long milliseconds) {
  pollfd p{fd, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Each poll waits at most one second and the remainder is recomputed from the deadline, so an
    // EINTR does not restart the full wait; 2500 ms polls for 1000, 1000, then 500 ms.
    int rc = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(milliseconds, 0, 1000)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
    milliseconds = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                       .count();
    if (milliseconds <= 0) return false;
  }
}

}  // namespace

bool setNonBlocking(int fd, bool on) {
  // The current flags are read first so that the other status flags survive the change.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

ChildProcess ChildProcess::spawn(const SpawnOptions& options) {
  SpawnSetup setup;

  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigdefault(&setup.attr, &all)) fail(rc);
  if (int rc = posix_spawnattr_setsigmask(&setup.attr, &none)) fail(rc);
  if (options.newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child's own pid its group id, which signalGroup relies on when it calls
    // kill with -pid.
    if (int rc = posix_spawnattr_setpgroup(&setup.attr, 0)) fail(rc);
  }
  // A single setflags call carries every flag chosen above.
  if (int rc = posix_spawnattr_setflags(&setup.attr, flags)) fail(rc);

  // Parent ends stay here; child ends are closed once the child has its copies.
  UniqueFd parentEnds[3], childEnds[3];
  const StdioMode modes[3] = {options.standardInput, options.standardOutput, options.standardError};
  for (int stream = 0; stream < 3; ++stream) {
    if (modes[stream] == StdioMode::Pipe) {
      int fds[2];
      // Both ends are close-on-exec; the dup2 action clears that flag on the copy placed at 0, 1
      // or 2, so only that copy survives the exec.
      if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno);
      UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
      // The child reads standard input and the parent writes it; for output and error it is the
      // other way round.
      if (stream == 0) {
        childEnds[0] = std::move(readEnd);
        parentEnds[0] = std::move(writeEnd);
      } else {
        childEnds[stream] = std::move(writeEnd);
        parentEnds[stream] = std::move(readEnd);
      }
      if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, childEnds[stream].get(), stream))
        fail(rc);
    } else if (modes[stream] == StdioMode::Null) {
      // The file is opened in the child, so the parent holds no descriptor for it; Inherit adds no
      // action at all.
      if (int rc = posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null",
                                                    stream == 0 ? O_RDONLY : O_WRONLY, 0))
        fail(rc);
    }
  }
  if (options.workingDirectory) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory->c_str()))
      fail(rc);
  }
  // Descriptors the parent opened without close-on-exec (sockets of other
  // libraries, say) must not leak into the child.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) fail(rc);

  // Arguments and environment are copied into local strings whose buffers give the mutable char*
  // arrays that posix_spawn takes; they live until the spawn returns.
  std::vector<std::string> argv;
  argv.reserve(options.arguments.size() + 1);
  argv.push_back(options.program);
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  auto argvPointers = pointers(argv);
  std::vector<std::string> envCopy;
  std::vector<char*> envPointers;
  // Without an explicit environment the child gets environ as it stands at spawn time.
  char** envp = environ;
  if (options.environment) {
    envCopy = *options.environment;
    envPointers = pointers(envCopy);
    envp = envPointers.data();
  }

  pid_t pid = -1;
  if (int rc = ::posix_spawn(&pid, options.program.c_str(), &setup.actions, &setup.attr,
                             argvPointers.data(), envp))
    fail(rc);

  ChildProcess child;
  child.pid_ = pid;
  child.leadsGroup_ = options.newProcessGroup;
  // The pid is not reaped yet, so the pidfd cannot refer to another process. When it cannot be
  // opened, the waiting methods fall back to waitid and short sleeps.
  child.pidfd_ = openProcessDescriptor(pid);
  child.stdin_ = std::move(parentEnds[0]);
  child.stdout_ = std::move(parentEnds[1]);
  child.stderr_ = std::move(parentEnds[2]);
  return child;  // childEnds close here: the child holds its own copies
}

// pid_ and status_ are emptied in the source, so its destructor neither kills nor reaps the moved
// child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      leadsGroup_(other.leadsGroup_),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Whatever child this object held is killed and reaped before it takes over the other's.
    release();
    pid_ = std::exchange(other.pid_, -1);
    leadsGroup_ = other.leadsGroup_;
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  // Only an unreaped child is killed: once a status is stored, the pid may already belong to
  // another process.
  if (pid_ > 0 && !status_) {
    // SIGKILL cannot be caught, so the blocking reap that follows returns once the child has died.
    signalGroup(SIGKILL);
    reap();
  }
  pid_ = -1;
}

bool ChildProcess::hasExited() const {
  if (pid_ <= 0 || status_) return true;
  // A zero time-out polls once without waiting.
  if (pidfd_) return pollReadable(pidfd_.get(), 0);
  return exitedByWaitid(pid_);
}

bool ChildProcess::signalProcess(int signal) const {
  // After a reap the pid may be reused, so no signal is sent once status_ is set.
  if (pid_ <= 0 || status_) return false;
  return ::kill(pid_, signal) == 0;
}

bool ChildProcess::signalGroup(int signal) const {
  if (pid_ <= 0 || status_) return false;
  if (!leadsGroup_) return ::kill(pid_, signal) == 0;
  // A negative pid addresses the whole process group, whose id stays reserved while the leader is
  // unreaped.
  return ::kill(-pid_, signal) == 0;
}

bool ChildProcess::waitFor(std::chrono::milliseconds timeout) const {
  if (pid_ <= 0 || status_) return true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (hasExited()) return true;
    // Rounding up means that 0.4 ms left still waits 1 ms instead of giving up early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Each pass checks hasExited again, so a poll cut short just loops; without a pidfd the loop
    // sleeps at most 10 ms between checks.
    if (pidfd_) {
      pollReadable(pidfd_.get(), left.count());
    } else {
      ::usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 10) * 1000));
    }
  }
}

void ChildProcess::abandon() {
  // With pid_ at -1 and no status, release and the destructor leave the child alone, unsignalled
  // and unreaped.
  pid_ = -1;
  status_.reset();
  pidfd_.reset();
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
}

ExitStatus ChildProcess::reap() {
  if (status_) return *status_;
  // A moved-from or abandoned object has no pid; a default status (exit code 0, not signaled) is
  // returned and nothing is stored.
  if (pid_ <= 0) return ExitStatus{};
  int raw = 0;
  pid_t rc;
  // This blocks until the child ends, and EINTR retries; any other failure leaves the status at
  // its default, which is stored all the same.
  do rc = ::waitpid(pid_, &raw, 0);
  while (rc < 0 && errno == EINTR);
  ExitStatus status;
  if (rc == pid_) {
    if (WIFSIGNALED(raw)) {
      status.signaled = true;
      status.code = WTERMSIG(raw);
    } else {
      status.code = WEXITSTATUS(raw);
    }
  }
  status_ = status;
  // The pid may be reused from here on, so the exit descriptor is closed and exitDescriptor()
  // returns -1.
  pidfd_.reset();
  return status;
}

std::optional<FinishedRun> runToEnd(const SpawnOptions& options) {
  std::optional<ChildProcess> child;
  try {
    // The optional lets spawn throw before any ChildProcess exists; the new object is moved in.
    child.emplace(ChildProcess::spawn(options));
  } catch (const SpawnError&) {
    return std::nullopt;
  }
  FinishedRun run;
  if (child->standardOutput()) {
    char buffer[4096];
    for (;;) {
      // End of file comes once the child and every process that inherited its output have closed
      // it; a read error also ends the loop.
      ssize_t n = ::read(child->standardOutput().get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      run.output.append(buffer, static_cast<std::size_t>(n));
    }
    // After a read error the end is closed before the reap, so a child still writing fails with
    // EPIPE or SIGPIPE instead of filling the pipe and holding up the reap.
    child->standardOutput().reset();
  }
  run.status = child->reap();
  return run;
}

bool waitForProcessExit(pid_t pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return true;
  UniqueFd pidfd = openProcessDescriptor(pid);
  // A pidfd reports any process's exit, whether it is our child or not, without reaping it.
  if (pidfd) return pollReadable(pidfd.get(), timeout.count());
  // ESRCH from pidfd_open means no such process; any other failure falls back to checking /proc.
  if (errno == ESRCH) return true;
  // No pidfd from this kernel: look again every 10 ms.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // processIsRunning counts a zombie as ended, as the pidfd does for an exited child that nobody
    // has reaped.
    if (!processIsRunning(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(10000);
  }
}

}  // namespace tarrow::posix
