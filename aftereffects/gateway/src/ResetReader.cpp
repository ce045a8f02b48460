/*
 * Watches a file descriptor on a background thread and calls onReset_ for each complete line that
 * exactly equals one of the two reset texts. The constructor makes a close-on-exec wake pipe and
 * then starts the thread. stop writes one byte to that pipe so the blocked poll returns, then
 * joins the thread; the destructor calls stop before closing both pipe ends. Lines end at a line
 * feed, one trailing carriage return is dropped, and end of input still finishes a last line that
 * has no line feed.
 */
#include "tarrow/framewarden/ResetReader.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "tarrow/framewarden/FramewardenTexts.h"

namespace tarrow::framewarden {

ResetReader::ResetReader(int fd, std::function<void()> onReset) : fd_(fd), onReset_(std::move(onReset)) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
  }
  thread_ = std::thread([this] { run(); });
}

ResetReader::~ResetReader() {
  stop();
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void ResetReader::stop() {
  if (wakeWrite_ >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
}

bool ResetReader::isResetLine(std::string_view line) {
  return line == texts::kResetLine || line == texts::kResetLineJson;
}

void ResetReader::run() {
  // A reset line is short; a longer line is dropped as it arrives, so that
  // endless input without line feeds cannot grow the buffer.
  constexpr std::size_t kMaxLine = 4096;
  std::string line;
  bool overlong = false;
  auto finishLine = [&] {
    if (!overlong) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (isResetLine(line)) onReset_();
    }
    line.clear();
    overlong = false;
  };
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int ready = ::poll(fds, wakeRead_ >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked before any read, so a stop wins even when input is ready at the
    // same time.
    if (wakeRead_ >= 0 && (fds[1].revents & POLLIN)) return;
    if (fds[0].revents & POLLNVAL) return;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    if (n == 0) {
      // A last line without a line feed still counts. An overlong one is only cleared.
      if (!line.empty() || overlong) finishLine();
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        finishLine();
      } else if (!overlong) {
        line += buffer[i];
        // For example, 4097 bytes without a line feed exceed kMaxLine, so everything up to the
        // next line feed is skipped and that line can never match.
        if (line.size() > kMaxLine) {
          overlong = true;
          line.clear();
        }
      }
    }
  }
}

}  // namespace tarrow::framewarden
