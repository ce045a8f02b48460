/*
 * Turns SIGTERM and SIGINT into a Qt signal through a pipe: the handler writes the signal number
 * as one byte to the non-blocking write end, and a socket notifier on the read end emits
 * quitRequested in the event loop once for each byte read. The pipe ends are file-scope state
 * shared by the handler and the object; the destructor restores default handling before it closes
 * them.
 */
#include "tarrow/manager/shell/QuitSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace tarrow::manager::shell {

namespace {
int pipeEnds[2] = {-1, -1};

void onSignal(int number) {
  // errno is saved and restored so that the write cannot change it under the interrupted code.
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(number);
  // The write end is non-blocking, so if the pipe is full, the byte is dropped instead of blocking
  // inside the handler.
  [[maybe_unused]] ssize_t written = ::write(pipeEnds[1], &byte, 1);
  errno = saved;
}
}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make the signal pipe");
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls are restarted instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  // Drains every pending byte; the non-blocking read ends the loop once the pipe is empty.
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    unsigned char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1) emit quitRequested(byte);
  });
}

QuitSignals::~QuitSignals() {
  struct sigaction reset {};
  // Default handling comes back before the pipe is closed, so a later signal is not routed to
  // closed descriptors.
  reset.sa_handler = SIG_DFL;
  ::sigaction(SIGTERM, &reset, nullptr);
  ::sigaction(SIGINT, &reset, nullptr);
  delete notifier_;
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  pipeEnds[0] = pipeEnds[1] = -1;
}

}  // namespace tarrow::manager::shell
