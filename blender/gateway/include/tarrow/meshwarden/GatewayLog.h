// The host-relay gateway's log: every line goes to standard output and,
// stamped with the UTC time and the process id, is appended to
// ~/Library/Logs/qel-tarrow/<name>.log, which is moved aside to "<name>.log.1"
// once it has grown past 512 KiB.
//
// Thread-safe: write() may be called from any thread; lines of one process
// never interleave in the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tarrow/meshwarden/ParentWatch.h"
#include "tarrow/posix/HomeFolder.h"

namespace tarrow::meshwarden {

class GatewayLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr std::uintmax_t rotateAbove = 524288;

  // Touches nothing on disk.
  explicit GatewayLog(std::string_view name, std::filesystem::path home = posix::homeFolder(),
                      Clock clock = [] { return std::chrono::system_clock::now(); });

  const std::filesystem::path& url() const { return url_; }

  // One message without line feed. Never fails: file errors are ignored so
  // that a read-only log folder never stops the gateway.
  void write(std::string_view message);

  // When standard output should stay quiet (tests of the backend).
  void setEchoToStandardOutput(bool echo) { echo_ = echo; }

  // Arms the watch that runs `cleanup` and ends the process with status 0 when
  // the parent process ends. Returns none when the parent is already gone to
  // init (pid below 2); may end the process at once when the parent ended
  // just now.
  static std::unique_ptr<ParentWatch> exitWithParent(std::function<void()> cleanup);

 private:
  std::filesystem::path url_;
  Clock clock_;
  bool echo_ = true;
  std::mutex lock_;
};

}  // namespace tarrow::meshwarden
