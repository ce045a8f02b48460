/*
 * Provides the mailbox's file operations, all relative to one open folder descriptor. The
 * constructor creates the folder and requires it to belong to the current user with no group or
 * other permission bits. It also takes an exclusive flock on gateway.lock, so a second gateway on
 * the same folder fails to start. Checks, reads and removals throw MailboxIOError on symlinks and
 * on files that are not regular files owned by the current user. Publication writes a .tmp file,
 * syncs it and renames it into place.
 */
#include "tarrow/framewarden/MailboxFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarrow/framewarden/FramewardenTexts.h"
#include "tarrow/text/Text.h"

namespace tarrow::framewarden {
namespace {

// -1 means no override; any other value replaces getuid in currentUser.
std::atomic<long long> testingUser{-1};

std::string cat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

// mkdir -p with 0700 for every folder it creates; existing folders keep their mode.
void createFolders(const std::string& path) {
  if (path.empty()) throw MailboxFolderError("mailbox folder path is empty");
  std::size_t at = 0;
  while (at != std::string::npos) {
    // Each slash ends a prefix: "/a/b" tries "/a" then "/a/b", and searching from 1 skips a
    // leading slash. An existing entry passes even if it is not a folder; the open in the
    // constructor then fails.
    at = path.find('/', at + 1);
    std::string prefix = path.substr(0, at);
    if (prefix.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    throw MailboxFolderError(cat("cannot create folder ", prefix, cat(": ", std::strerror(errno))));
  }
}

bool userRegularFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == MailboxFiles::currentUser();
}

std::string tempName(std::string_view name) {
  std::string out(name);
  // Each ".json" becomes ".tmp", one character shorter, hence the step of 4: "session.json" gives
  // "session.tmp".
  for (std::size_t at = 0; (at = out.find(".json", at)) != std::string::npos; at += 4) out.replace(at, 5, ".tmp");
  return out;
}

}  // namespace

uid_t MailboxFiles::currentUser() {
  long long forced = testingUser.load();
  return forced >= 0 ? static_cast<uid_t>(forced) : ::getuid();
}

void MailboxFiles::setCurrentUserForTesting(std::optional<uid_t> uid) {
  testingUser.store(uid ? static_cast<long long>(*uid) : -1);
}

MailboxFiles::MailboxFiles(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  createFolders(root_);

  // O_NOFOLLOW refuses a symlink as the root, and every later access goes through this descriptor.
  directory_.reset(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory_) throw MailboxIOError(std::string(texts::kCannotOpenFolder));

  struct stat st {};
  if (::fstat(directory_.get(), &st) != 0 || st.st_uid != currentUser() || (st.st_mode & 077) != 0) {
    directory_.reset();
    throw MailboxIOError(std::string(texts::kFolderNotPrivate));
  }

  lock_.reset(::openat(directory_.get(), "gateway.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock_) {
    directory_.reset();
    throw MailboxIOError(std::string(texts::kCannotOpenLock));
  }
  struct stat lockStat {};
  // With LOCK_NB, a lock held elsewhere fails at once instead of waiting; the lock lasts as long
  // as lock_ stays open.
  if (::fstat(lock_.get(), &lockStat) != 0 || !userRegularFile(lockStat) ||
      ::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    lock_.reset();
    directory_.reset();
    throw MailboxIOError(std::string(texts::kLockTaken));
  }
}

MailboxFiles::~MailboxFiles() {
  lock_.reset();  // releases the lock before the folder goes
  directory_.reset();
}

// A missing entry is reported as absent. Any other stat failure, a symlink, or a file not owned by
// the current user throws instead.
void MailboxFiles::checkEntry(std::string_view name, bool& present) const {
  const std::string n(name);
  struct stat st {};
  if (::fstatat(directory_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      present = false;
      return;
    }
    throw MailboxIOError(cat(texts::kCannotCheckPrefix, name));
  }
  if (!userRegularFile(st)) throw MailboxIOError(cat(name, texts::kNotUserFileSuffix));
  present = true;
}

bool MailboxFiles::exists(std::string_view name) const {
  bool present = false;
  checkEntry(name, present);
  return present;
}

std::optional<std::string> MailboxFiles::read(std::string_view name, std::size_t limit) const {
  const std::string n(name);
  // O_NONBLOCK keeps the open from hanging on a FIFO, which fstat then rejects as not regular.
  posix::UniqueFd fd(::openat(directory_.get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throw MailboxIOError(cat(texts::kCannotReadPrefix, name));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !userRegularFile(st) || static_cast<std::uint64_t>(st.st_size) > limit) {
    throw MailboxIOError(cat(name, texts::kBadFormatOrSizeSuffix));
  }
  // Sized by the file, not the limit: the tick reads these files ten times a
  // second, and a response is mostly far below its megabyte. One byte more than
  // the file shows whether it grew since the query; only then does the buffer
  // grow, never past limit + 1.
  std::string buffer(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) {
      if (buffer.size() > limit) break;
      buffer.resize(std::min(buffer.size() * 2, limit + 1));
    }
    ssize_t n = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw MailboxIOError(cat(texts::kReadPrefix, name, texts::kFailedSuffix));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Worked case: a 100-byte file gets a 101-byte buffer. If the file grew to 150 bytes, the full
  // buffer doubles to 202, capped at limit + 1. Reading stops at end of file or once more than
  // limit bytes are in, which throws here.
  if (filled > limit) throw MailboxIOError(cat(name, texts::kOverLimitSuffix));
  buffer.resize(filled);
  if (!text::isValidUtf8(buffer)) throw MailboxIOError(cat(name, texts::kNotUtf8Suffix));
  return buffer;
}

void MailboxFiles::publishBytes(std::string_view bytes, std::string_view name, bool replace) {
  const std::string target(name);
  const std::string temp = tempName(name);
  // O_EXCL turns a leftover temp file into a staging error instead of reusing it.
  int raw = ::openat(directory_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) throw MailboxIOError(cat(texts::kCannotStagePrefix, name));
  posix::UniqueFd fd(raw);

  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw MailboxIOError(cat(texts::kWritePrefix, name, texts::kFailedSuffix));
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) throw MailboxIOError(cat(texts::kSyncPrefix, name, texts::kFailedSuffix));
  // The data is synced and the descriptor closed before the rename, and a close error also stops
  // publication.
  if (::close(fd.release()) != 0) throw MailboxIOError(cat(texts::kClosePrefix, name, texts::kFailedSuffix));

  // Without replace, RENAME_NOREPLACE makes the publish fail when the target already exists.
  int rc = ::renameat2(directory_.get(), temp.c_str(), directory_.get(), target.c_str(),
                       replace ? 0u : static_cast<unsigned>(RENAME_NOREPLACE));
  if (rc != 0 && !replace && errno == EINVAL) {
    // A file system without exclusive rename: a hard link is just as exclusive.
    rc = ::linkat(directory_.get(), temp.c_str(), directory_.get(), target.c_str(), 0);
    if (rc == 0) ::unlinkat(directory_.get(), temp.c_str(), 0);
  }
  if (rc != 0) throw MailboxIOError(cat(texts::kPublishPrefix, name, texts::kFailedSuffix));
}

bool MailboxFiles::remove(std::string_view name) {
  // Ownership is checked first; absence, or removal by someone else in between, returns false.
  if (!exists(name)) return false;
  const std::string n(name);
  if (::unlinkat(directory_.get(), n.c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  throw MailboxIOError(cat(texts::kDeletePrefix, name, texts::kFailedSuffix));
}

void MailboxFiles::clean(bool includeStatus) {
  std::vector<std::string_view> names;
  if (includeStatus) names.push_back("status.json");
  for (std::string_view name : kTransientMailboxFiles) names.push_back(name);
  for (std::string_view name : names) {
    bool present = false;
    checkEntry(name, present);
    if (!present) continue;
    const std::string n(name);
    if (::unlinkat(directory_.get(), n.c_str(), 0) != 0 && errno != ENOENT) {
      throw MailboxIOError(cat(texts::kDeletePrefix, name, texts::kFailedSuffix));
    }
  }
  // The second pass confirms that every transient name is gone; status.json is not checked again.
  for (std::string_view name : kTransientMailboxFiles) {
    bool present = false;
    checkEntry(name, present);
    if (present) throw MailboxIOError(std::string(texts::kCleanupIncomplete));
  }
}

}  // namespace tarrow::framewarden
