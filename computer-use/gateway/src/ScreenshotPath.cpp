/*
 * Checks where a screenshot PNG may be written and writes it there. validate requires an absolute
 * path with no NUL, of at most 960 bytes, and with no "." or ".." segments. The name must end in
 * ".png" and the parent must be an existing directory. An existing target is accepted only as a
 * regular non-symlink file that already starts with the PNG signature. writeAtomically then writes
 * through a hidden temporary file in the same folder and renames it over the target. annotatedPath
 * derives the companion ".marked.png" name.
 */
#include "tarrow/deskwarden/ScreenshotPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tarrow/deskwarden/Texts.h"
#include "tarrow/text/Graphemes.h"
#include "tarrow/text/Text.h"

namespace tarrow::deskwarden {

namespace {

std::string lastComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with its last component removed; "/" for a file in the root.
std::string parentOf(const std::string& path) {
  // "/a/b//c.png" gives "/a/b", and a bare name "c.png" gives ".".
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  std::string parent = trimmed.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent;
}

// The extension of a file name (after its last dot, none for ".png" alone
// or a name without a dot).
std::string extensionOf(const std::string& name) {
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

ScreenshotPath::Rejection invalid(std::string message) {
  return {ScreenshotPath::Rejection::Kind::invalid, std::move(message)};
}

}  // namespace

// Swaps the extension for ".marked.png": "/tmp/shot.png" gives "/tmp/shot.marked.png", and a name
// without an extension just gains the suffix.
std::string ScreenshotPath::annotatedPath(const std::string& path) {
  std::string name = lastComponent(path);
  std::string ext = extensionOf(name);
  std::string stem = ext.empty() ? path : path.substr(0, path.size() - ext.size() - 1);
  return stem + ".marked.png";
}

std::variant<std::string, ScreenshotPath::Rejection> ScreenshotPath::validate(const std::string& path) {
  if (path.empty() || path.front() != '/') return invalid(texts::pathNotAbsolute);
  // The file calls see the path only up to its first NUL: "/d/evil.sh\0.png"
  // would pass every rule below and still write "/d/evil.sh".
  if (path.find('\0') != std::string::npos) return invalid(texts::pathHasNul);
  if (path.size() > 960) return invalid(texts::pathTooLong);
  std::size_t start = 0;
  // The <= bound also checks the piece after a trailing slash. "/a/./b.png" and "/a/../b.png" are
  // rejected, while "/a//b.png" passes because its empty piece is neither dot form.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string piece = path.substr(start, end - start);
    if (piece == "." || piece == "..") return invalid(texts::pathDotSegments);
    start = end + 1;
  }
  std::string name = lastComponent(path);
  // At least five grapheme clusters in the name means something must precede ".png", as in
  // "a.png".
  if (text::asciiLower(extensionOf(name)) != "png" || text::graphemeCount(name) < 5) {
    return invalid(texts::pathNotPNG);
  }
  std::string parent = parentOf(path);
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return invalid(texts::parentMissing(parent));
  struct stat own {};
  // Any lstat failure is treated as "nothing there yet", so the path is accepted for a new file.
  if (::lstat(path.c_str(), &own) != 0) return path;
  if (S_ISLNK(own.st_mode)) return invalid(texts::pathIsSymlink);
  // Only an existing regular file that already reads as a PNG may be overwritten; directories,
  // other files and devices are refused as existing.
  if (S_ISREG(own.st_mode) && hasPNGSignature(path)) return path;
  return Rejection{Rejection::Kind::exists, texts::pathExists};
}

// O_NOFOLLOW makes opening a symlink fail, which counts as no signature. Reads retry on EINTR, and
// a file shorter than eight bytes never matches.
bool ScreenshotPath::hasPNGSignature(const std::string& path) {
  static const unsigned char signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  unsigned char head[8];
  std::size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == sizeof head && std::equal(head, head + 8, signature);
}

// The temporary file sits in the target's folder so the final rename stays on one filesystem and
// replaces the target in one step. "/tmp/shot.png" is written first as
// "/tmp/.shot.png.<uuid>.tmp". O_EXCL and the UUID keep it from reusing an existing file. Every
// failure after creation removes the temporary file and throws std::system_error with the saved
// errno.
void ScreenshotPath::writeAtomically(const std::string& bytes, const std::string& path) {
  std::string folder = parentOf(path);
  std::string temporary =
      (folder == "/" ? std::string("/") : folder + "/") + "." + lastComponent(path) + "." + text::makeUuid() + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + temporary);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      throw std::system_error(saved, std::generic_category(), "cannot write " + temporary);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    throw std::system_error(saved, std::generic_category(), "cannot write " + temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno != 0 ? errno : EIO;
    ::unlink(temporary.c_str());
    throw std::system_error(saved, std::generic_category(), "cannot replace " + path);
  }
}

}  // namespace tarrow::deskwarden
