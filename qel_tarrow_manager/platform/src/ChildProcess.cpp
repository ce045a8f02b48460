#include "tarrow/manager/platform/ChildProcess.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarrow::manager {

namespace {

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

struct SpawnAttributes {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

bool InputPipe::write(std::string_view bytes) {
  if (!fd_) return false;
  // A reader that has just ended turns the write into SIGPIPE. Block it for this
  // thread, and take back a SIGPIPE that this write raised, so the write only fails.
  sigset_t pipeOnly, previous, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  ssize_t written;
  do {
    written = ::write(fd_.get(), bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  int writeError = errno;
  if (written < 0 && writeError == EPIPE && !wasPending) {
    struct timespec none {};
    while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written == static_cast<ssize_t>(bytes.size());
}

ChildProcess::Launched ChildProcess::launch(const std::vector<std::string>& argv, bool pipeStandardInput) {
  if (argv.empty()) throw SpawnError(std::strerror(EINVAL));
  SpawnAttributes spawn;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&spawn.attr, &all);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  posix::UniqueFd readEnd, writeEnd;
  if (pipeStandardInput) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw SpawnError(std::strerror(errno));
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    posix_spawn_file_actions_adddup2(&spawn.actions, readEnd.get(), STDIN_FILENO);
  }

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int error = posix_spawn(&pid, argv[0].c_str(), &spawn.actions, &spawn.attr, args.data(), environ);
  if (error != 0) throw SpawnError(std::strerror(error));
  readEnd.reset();

  posix::UniqueFd pidfd(pidfdOpen(pid));
  if (!pidfd) {
    int saved = errno;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    throw SpawnError(std::strerror(saved));
  }
  Launched launched;
  launched.process = std::shared_ptr<ChildProcess>(new ChildProcess(pid, std::move(pidfd)));
  if (pipeStandardInput) launched.standardInput = std::make_unique<InputPipe>(std::move(writeEnd));
  return launched;
}

ChildProcess::ChildProcess(pid_t pid, posix::UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {
  notifier_ = new QSocketNotifier(pidfd_.get(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    notifier_->setEnabled(false);
    collect(false);
    if (!announced_) {
      announced_ = true;
      emit exited();
    }
  });
}

ChildProcess::~ChildProcess() {
  if (notifier_ != nullptr) notifier_->setEnabled(false);
  // A child that ended is collected here so that it leaves no zombie behind.
  if (!waitStatus_) collect(false);
}

void ChildProcess::collect(bool block) {
  if (waitStatus_) return;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == pid_) {
    waitStatus_ = status;
  } else if (result < 0) {
    waitStatus_ = -1;  // not ours to collect any more: count it as ended
  }
}

bool ChildProcess::isRunning() {
  collect(false);
  return !waitStatus_.has_value();
}

bool ChildProcess::waitForExit(int milliseconds) {
  if (!isRunning()) return true;
  struct pollfd entry {pidfd_.get(), POLLIN, 0};
  int result;
  do {
    result = ::poll(&entry, 1, milliseconds);
  } while (result < 0 && errno == EINTR);
  return !isRunning();
}

void ChildProcess::terminate() {
  if (!isRunning()) return;
  pidfdSendSignal(pidfd_.get(), SIGTERM);
}

bool processExists(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace tarrow::manager
