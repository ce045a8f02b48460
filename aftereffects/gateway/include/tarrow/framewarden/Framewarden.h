// Framewarden's configuration and the pieces of its service that need no
// HTTP: the lenient command line, the reading of a script from a request
// body, the 100 ms tick task and the standard-input reset reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tarrow/framewarden/AEInstanceDetector.h"

namespace tarrow::framewarden {

class Mailbox;

namespace Framewarden {

inline constexpr std::int64_t kDefaultPort = 18767;
inline constexpr double kDefaultTimeout = 120;
inline constexpr std::size_t kBodyLimit = 2097152;
inline constexpr std::size_t kScriptLimit = 262144;

struct Configuration {
  std::string host = "127.0.0.1";
  std::int64_t port = kDefaultPort;
  std::string runtime;  // the mailbox folder, absolute
  double timeout = kDefaultTimeout;
  std::optional<AEInstances> aeInstances;

  // Never fails: what it does not understand it leaves aside. `arguments[0]`
  // is the program path. The home folder comes from HOME in `environment`
  // (else the user database); relative paths are taken from the working folder.
  static Configuration parse(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment);
};

// "<home>/Library/Application Support/qel-tarrow/aftereffects/runtime".
std::string mailboxRoot(const std::map<std::string, std::string>& environment);

// The trimmed script in a request body, or nothing when the body holds none.
// `contentTypes` are the values of every Content-Type field in order.
std::optional<std::string> parseCode(std::string_view body, const std::vector<std::string_view>& contentTypes);

// Unicode white space and line breaks removed from both ends of valid UTF-8.
std::string trimWhitespaceAndNewlines(std::string_view text);

}  // namespace Framewarden

// Calls Mailbox::tick at once and then 100 ms after each tick ends, on a
// thread of its own, until stopped. Owns and joins its thread.
class TickTask {
 public:
  explicit TickTask(std::function<void()> tick, std::chrono::milliseconds pause = std::chrono::milliseconds(100));
  ~TickTask();
  TickTask(const TickTask&) = delete;
  TickTask& operator=(const TickTask&) = delete;
  void stop();

 private:
  std::function<void()> tick_;
  std::chrono::milliseconds pause_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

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
