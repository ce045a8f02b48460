#include "tarrow/manager/platform/ChildProcess.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace tarrow::manager {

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
  if (argv.empty()) throw SpawnError(EINVAL, std::strerror(EINVAL));
  posix::SpawnOptions options;
  options.program = argv[0];
  options.arguments.assign(argv.begin() + 1, argv.end());
  if (pipeStandardInput) options.standardInput = posix::StdioMode::Pipe;
  posix::ChildProcess process = posix::ChildProcess::spawn(options);
  // The end is only ever announced through the exit descriptor; a kernel without
  // one cannot run gateways (the child is ended and reaped on the way out).
  if (process.exitDescriptor() < 0) throw SpawnError(ENOSYS, std::strerror(ENOSYS));
  posix::UniqueFd exitWatch(::fcntl(process.exitDescriptor(), F_DUPFD_CLOEXEC, 0));
  if (!exitWatch) throw SpawnError(errno, std::strerror(errno));
  Launched launched;
  if (pipeStandardInput) launched.standardInput = std::make_unique<InputPipe>(std::move(process.standardInput()));
  launched.process = std::shared_ptr<ChildProcess>(new ChildProcess(std::move(process), std::move(exitWatch)));
  return launched;
}

ChildProcess::ChildProcess(posix::ChildProcess process, posix::UniqueFd exitWatch)
    : process_(std::move(process)), exitWatch_(std::move(exitWatch)) {
  notifier_ = new QSocketNotifier(exitWatch_.get(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    notifier_->setEnabled(false);
    isRunning();
    if (!announced_) {
      announced_ = true;
      emit exited();
    }
  });
}

ChildProcess::~ChildProcess() {
  if (notifier_ != nullptr) notifier_->setEnabled(false);
  // A child that ended is collected here so that it leaves no zombie behind; one
  // that still runs (it ignored SIGTERM at quit) is neither signalled nor killed.
  if (isRunning()) process_.abandon();
}

bool ChildProcess::isRunning() {
  if (!process_.hasExited()) return true;
  process_.reap();  // a zombie by now: no wait
  return false;
}

bool ChildProcess::waitForExit(int milliseconds) {
  process_.waitFor(std::chrono::milliseconds(milliseconds));
  return !isRunning();
}

void ChildProcess::terminate() {
  if (isRunning()) process_.signalProcess(SIGTERM);
}

}  // namespace tarrow::manager
