/*
 * Supplies the filesystem primitives the installers share. A FileOperations bundle's standard()
 * fills its moveItem and writeFile slots with a no-replace rename and an atomic write. Helpers
 * turn the exception in flight into user-facing text. Existence and folder probes report false
 * instead of throwing. Whole files can be read in a throwing form or an optional form. Callers
 * pass the bundle into writing code, so every move and write made that way goes through its two
 * slots.
 */
#include "tarrow/manager/installers/FileOperations.h"

#include "tarrow/posix/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tarrow::manager {

namespace {

// renameat2 with RENAME_NOREPLACE fails with EEXIST when the destination exists. Its errno is
// thrown as a system_error whose text names the destination.
void moveWithoutReplacing(const fs::path& from, const fs::path& to) {
  // A move must never swallow what already sits at the destination: the callers
  // decide what to do with it first.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    throw std::system_error(errno, std::generic_category(), to.string());
  }
}

}  // namespace

FileOperations FileOperations::standard() {
  FileOperations operations;
  operations.moveItem = moveWithoutReplacing;
  operations.writeFile = [](const fs::path& target, std::string_view bytes, mode_t mode,
                             std::optional<posix::FileOwner> owner) { posix::writeFileAtomically(target, bytes, mode, owner); };
  return operations;
}

// Filesystem errors read as "path: reason", or as just the reason when the first path is empty.
// Any other exception gives its what() text.
std::string describeError(const std::exception& error) {
  if (const auto* fsError = dynamic_cast<const fs::filesystem_error*>(&error)) {
    std::string text;
    if (!fsError->path1().empty()) text = fsError->path1().string() + ": ";
    return text + fsError->code().message();
  }
  return error.what();
}

// Gives only the error code's message for system_error and its subclasses, such as
// filesystem_error, so no path appears. Other exceptions give what().
std::string systemDescription(const std::exception& error) {
  if (const auto* systemError = dynamic_cast<const std::system_error*>(&error)) return systemError->code().message();
  return error.what();
}

namespace {

// Rethrows the exception currently being handled to recover its type, so this must only be called
// inside a catch block. Anything not derived from std::exception becomes "unknown error".
std::string describeCurrent(std::string (*describe)(const std::exception&)) {
  try {
    throw;
  } catch (const std::exception& error) {
    return describe(error);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

std::string describeCurrentException() { return describeCurrent(describeError); }

std::string currentSystemDescription() { return describeCurrent(systemDescription); }

// Looks at the entry itself, not at what it links to, so a dangling symbolic link counts as
// existing here. fileExists below follows links and reports the same link as missing. Any error
// reads as not existing.
bool itemExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

bool fileExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

bool isFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::status(path, error));
}

std::optional<std::string> readWholeFile(const fs::path& path) {
  try {
    return readWholeFileOrThrow(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Reads in 64 KiB chunks until read returns 0, retrying on EINTR. An open or read failure throws a
// system_error carrying errno and the path.
std::string readWholeFileOrThrow(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      throw std::system_error(saved, std::generic_category(), path.string());
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Deletes a file or a whole tree and ignores every error, including a missing path.
void removeItemQuietly(const fs::path& path) noexcept {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace tarrow::manager
