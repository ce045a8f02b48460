// The bounded window of a task's output: the newest bytes of standard output
// and standard error together, in arrival order, never more than the task's
// "max_output_bytes". Bytes leave only from the oldest end, and every entry
// starts on a UTF-8 character boundary.
//
// Not thread-safe: the owning task record guards it with its own lock.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace tarrow::terminal {

class OutputWindow {
 public:
  explicit OutputWindow(std::size_t limit) : limit_(limit) {}

  // Adds one piece of output of `stream` ("stdout" or "stderr").
  void capture(std::string_view stream, std::string_view text);
  // The window's (stdout, stderr) texts, invalid UTF-8 replaced by U+FFFD.
  std::pair<std::string, std::string> texts() const;
  // Empties the window; `truncated` stays as it was.
  void clear();

  bool truncated() const { return truncated_; }
  std::size_t size() const { return bytes_; }
  std::size_t entryCount() const { return entries_.size(); }

  // The longest tail of at most `count` bytes that begins on a character
  // boundary (possibly empty).
  static std::string_view utf8Suffix(std::string_view bytes, std::size_t count);

  static constexpr std::size_t maxEntryBytes = 65536;

 private:
  struct Entry {
    bool isStdout;
    std::string bytes;
  };
  std::size_t limit_;
  std::deque<Entry> entries_;
  std::size_t bytes_ = 0;
  bool truncated_ = false;
};

}  // namespace tarrow::terminal
