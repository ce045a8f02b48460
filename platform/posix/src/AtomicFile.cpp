#include "tarrow/posix/AtomicFile.h"

#include "tarrow/posix/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrow::posix {

namespace {

// Removes the temporary file unless the rename has taken it over.
class TemporaryName {
 public:
  explicit TemporaryName(std::string path) : path_(std::move(path)) {}
  ~TemporaryName() {
    if (path_.empty()) return;
    int saved = errno;
    ::unlink(path_.c_str());
    errno = saved;
  }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

[[noreturn]] void fail(AtomicWriteStep step, const std::filesystem::path& target) {
  throw AtomicWriteError(step, errno, target.string());
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                         std::optional<FileOwner> owner) {
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) fail(AtomicWriteStep::create, target);
  TemporaryName temp(pattern);
  // The owner first: a change of owner may clear the set-id bits that the mode then
  // gives back. Where the user may not be given away, the group still may.
  if (owner && ::fchown(fd.get(), owner->user, owner->group) != 0)
    (void)::fchown(fd.get(), static_cast<uid_t>(-1), owner->group);
  if (::fchmod(fd.get(), mode) != 0) fail(AtomicWriteStep::create, target);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(AtomicWriteStep::write, target);
    }
    done += static_cast<std::size_t>(n);
  }
  // Without the sync a crash soon after the rename can leave an empty file in
  // place of both the old content and the new.
  if (::fsync(fd.get()) != 0) fail(AtomicWriteStep::write, target);
  if (::close(fd.release()) != 0) fail(AtomicWriteStep::write, target);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) fail(AtomicWriteStep::rename, target);
  temp.keep();
}

void createPrivateFolders(const std::filesystem::path& folder) {
  auto fail = [](const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
  };
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    if (current == current.root_path() || current.empty()) continue;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) fail(current);
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) fail(folder);
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    fail(folder);
  }
}

}  // namespace tarrow::posix
