#pragma once

#include <functional>
#include <string_view>
#include <thread>

namespace tarrow::framewarden {

// Reads lines from a descriptor (standard input) and calls `onReset` for each
// line that is exactly "requestReset" or {"command":"requestReset"} once its
// line feed (or carriage return and line feed) is removed. Ends at the end of
// input or when stopped; owns and joins its thread.
class ResetReader {
 public:
  ResetReader(int fd, std::function<void()> onReset);
  ~ResetReader();
  ResetReader(const ResetReader&) = delete;
  ResetReader& operator=(const ResetReader&) = delete;
  void stop();
  static bool isResetLine(std::string_view line);

 private:
  void run();
  int fd_;
  std::function<void()> onReset_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread thread_;
};

}  // namespace tarrow::framewarden
