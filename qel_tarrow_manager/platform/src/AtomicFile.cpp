/*
 * Replaces a file by filling a hidden temporary sibling, syncing it and renaming it over the
 * target. It also creates a folder chain one component at a time with mode 0700. Each failure
 * throws std::system_error with errno and the path involved.
 */
#include "tarrow/manager/platform/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarrow::manager {

namespace {
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                         std::optional<FileOwner> owner) {
  // The sibling shares the target's folder, so the rename stays on one filesystem; mkostemp fills
  // in the six X's.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) fail(target.string());
  // Keeps errno across close and unlink, so fail reports the original error.
  auto cleanup = [&] {
    int saved = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = saved;
  };
  // The owner first: a change of owner may clear the set-id bits that the mode then
  // gives back. Where the user may not be given away, the group still may.
  if (owner && fchown(fd, owner->user, owner->group) != 0) (void)fchown(fd, static_cast<uid_t>(-1), owner->group);
  if (fchmod(fd, mode) != 0) {
    cleanup();
    fail(target.string());
  }
  size_t done = 0;
  // Loops because a write may be short; EINTR retries from the same offset.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      cleanup();
      fail(target.string());
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    cleanup();
    fail(target.string());
  }
  // A failed close aborts before the rename, so the target is left untouched.
  if (::close(fd) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    fail(target.string());
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    fail(target.string());
  }
}

void createPrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    // Skips the root; folders that already exist are accepted and keep their modes, so the last
    // part is checked below.
    if (current == current.root_path() || current.empty()) continue;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) fail(current.string());
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) fail(folder.string());
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    fail(folder.string());
  }
}

}  // namespace tarrow::manager
