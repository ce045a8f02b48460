// The file layer of the mailbox folder shared with the After Effects panel.
//
// It is the only code that touches the folder. The folder is opened once (no
// symbolic link followed) and every later operation is relative to that
// descriptor, so moving or replacing the folder cannot redirect it. An
// exclusive flock on "gateway.lock" keeps a second gateway out for the life of
// the instance. Reads accept only bounded regular files of the current user
// and never block; publications appear whole or not at all.
//
// Thread-safety: none of its own. The mailbox serialises every call.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "tarrow/framewarden/MailboxRecords.h"
#include "tarrow/posix/UniqueFd.h"

namespace tarrow::framewarden {

// A failure of the mailbox folder; what() is the user-facing text.
class MailboxIOError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  const char* description() const noexcept { return what(); }
};

// The folder could not be created (a system error, not a MailboxIOError).
class MailboxFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The transient files, in the order every scan and cleanup handles them.
inline constexpr std::string_view kTransientMailboxFiles[] = {
    "request.json", "inflight.json", "response.json", "request.tmp", "response.tmp", "status.tmp", "session.tmp"};

// Read limits of the files the gateway reads.
inline constexpr std::size_t kStatusLimit = 8192;
inline constexpr std::size_t kInflightLimit = 2097152;
inline constexpr std::size_t kResponseLimit = 1048576;

class MailboxFiles {
 public:
  // Creates the folder when needed (0700), opens, checks and locks it.
  // Throws MailboxFolderError or MailboxIOError; leaves nothing open on failure.
  explicit MailboxFiles(std::string root);
  MailboxFiles(const MailboxFiles&) = delete;
  MailboxFiles& operator=(const MailboxFiles&) = delete;
  ~MailboxFiles();

  const std::string& root() const { return root_; }
  int directoryFd() const { return directory_.get(); }

  // True for a regular file of the current user, false when absent; throws otherwise.
  bool exists(std::string_view name) const;
  // The bytes (valid UTF-8, at most `limit`), or nothing when the file is absent.
  std::optional<std::string> read(std::string_view name, std::size_t limit) const;

  template <class Record>
  std::optional<Record> decode(std::string_view name, std::size_t limit) const {
    auto bytes = read(name, limit);
    if (!bytes) return std::nullopt;
    return decodeRecord<Record>(*bytes);
  }

  template <class Record>
  void publish(const Record& record, std::string_view name, bool replace) {
    publishBytes(encodeRecord(record), name, replace);
  }
  // Writes `bytes` under `name` through the ".tmp" name: exclusive create,
  // full write, fsync, then a rename that replaces only when `replace` is set.
  void publishBytes(std::string_view bytes, std::string_view name, bool replace);

  // True when a file was deleted, false when there was none.
  bool remove(std::string_view name);
  // Deletes the transient files ("status.json" first when asked), then checks
  // that none has come back.
  void clean(bool includeStatus);

  // The user the folder and its files must belong to. Tests running as root
  // may pretend to be someone else.
  static uid_t currentUser();
  static void setCurrentUserForTesting(std::optional<uid_t> uid);

 private:
  void checkEntry(std::string_view name, bool& present) const;

  std::string root_;
  posix::UniqueFd directory_;
  posix::UniqueFd lock_;
};

}  // namespace tarrow::framewarden
