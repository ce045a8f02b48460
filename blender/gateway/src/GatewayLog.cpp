#include "tarrow/meshwarden/GatewayLog.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include "tarrow/text/Text.h"

namespace tarrow::meshwarden {

namespace fs = std::filesystem;

GatewayLog::GatewayLog(std::string_view name, fs::path home, Clock clock)
    : url_(home / "Library" / "Logs" / "qel-tarrow" / (std::string(name) + ".log")),
      clock_(std::move(clock)) {}

void GatewayLog::write(std::string_view message) {
  if (echo_) {
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  std::string line = text::iso8601Utc(clock_()) + " [" + std::to_string(getpid()) + "] ";
  line.append(message);
  line += '\n';

  std::lock_guard guard(lock_);
  std::error_code ignored;
  fs::create_directories(url_.parent_path(), ignored);
  auto size = fs::file_size(url_, ignored);
  if (!ignored && size > rotateAbove) {
    fs::path previous = url_;
    previous += ".1";
    fs::remove(previous, ignored);
    fs::rename(url_, previous, ignored);
  }
  // Append mode creates the file when it is missing and always writes at the end.
  if (FILE* file = std::fopen(url_.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

std::unique_ptr<ParentWatch> GatewayLog::exitWithParent(std::function<void()> cleanup) {
  pid_t parent = getppid();
  if (parent < 2) return nullptr;
  auto finish = [cleanup] {
    cleanup();
    std::fflush(stdout);
    // Immediate: requests in progress are cut off, nothing else is written.
    _exit(0);
  };
  auto watch = std::make_unique<ParentWatch>(parent, finish);
  // The parent may have ended before the watch held on to it.
  if (getppid() != parent) {
    watch->cancel();
    finish();
  }
  return watch;
}

}  // namespace tarrow::meshwarden
