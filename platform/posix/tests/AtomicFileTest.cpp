/*
 * Tests for writeFileAtomically and createPrivateFolders, each run inside its own fresh temporary
 * folder that is deleted afterwards. The helpers read a file back, list a folder's names in sorted
 * order, and pull the failing step out of an AtomicWriteError. Listing the folder after each write
 * shows whether a temporary file was left behind.
 */
#include "tarrow/posix/AtomicFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace tarrow::posix {
namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "tarrow-atomic-XXXXXX").string();
    // mkdtemp swaps the trailing XXXXXX for a unique name and creates the folder in place, so the
    // string's buffer becomes the path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  ~Folder() {
    // Errors are swallowed so that clean-up in a destructor never throws.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  // Reads in binary mode so the bytes come back exactly as written, with no line-ending
  // translation.
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted to allow comparison with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

AtomicWriteStep failedStep(const std::function<void()>& write) {
  try {
    write();
  } catch (const AtomicWriteError& error) {
    return error.step;
  }
  // A write that does not throw is recorded as a test failure; the step returned after that only
  // gives the function a value.
  ADD_FAILURE() << "the write succeeded";
  return AtomicWriteStep::create;
}

TEST(AtomicFile, ReplacesALinkWithoutFollowingItAndSetsTheMode) {
  Folder folder;
  std::ofstream(folder.path / "target") << "keep";
  fs::create_symlink(folder.path / "target", folder.path / "file");
  // 0640 means owner read and write plus group read, which is the mask checked below.
  writeFileAtomically(folder.path / "file", "new", 0640);
  EXPECT_FALSE(fs::is_symlink(folder.path / "file"));
  EXPECT_EQ(contentOf(folder.path / "file"), "new");
  // The link's old target is unchanged, so the link itself was replaced rather than written
  // through.
  EXPECT_EQ(contentOf(folder.path / "target"), "keep");
  EXPECT_EQ(fs::status(folder.path / "file").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Only the two expected names remain, so no temporary file was left next to the target.
  EXPECT_EQ(namesIn(folder.path), (std::vector<std::string>{"file", "target"}));
}

TEST(AtomicFile, EachFailingStepIsNamedAndLeavesNoTemporaryFile) {
  Folder folder;
  // The parent folder does not exist, so the first step already fails.
  EXPECT_EQ(failedStep([&] { writeFileAtomically(folder.path / "missing" / "file", "x"); }), AtomicWriteStep::create);

  // A folder in the target's place: the rename is refused.
  fs::create_directory(folder.path / "occupied");
  // The folder is given an entry so that it is not empty.
  std::ofstream(folder.path / "occupied" / "inside") << "x";
  EXPECT_EQ(failedStep([&] { writeFileAtomically(folder.path / "occupied", "x"); }), AtomicWriteStep::rename);

  // A file size limit makes the write itself fail (EFBIG, with SIGXFSZ ignored).
  std::ofstream(folder.path / "small") << "old";
  // With SIGXFSZ ignored, going over the size limit makes the write return EFBIG instead of
  // killing the test process.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tiny = saved;
  // A 4-byte limit lets "old" exist, but the 22-byte new text cannot be written.
  tiny.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  // The limit and the signal are restored right after this one call so nothing later in the test
  // runs under them.
  AtomicWriteStep step = failedStep([&] { writeFileAtomically(folder.path / "small", "longer than four bytes"); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(step, AtomicWriteStep::write);
  // The failed write left the existing content in place.
  EXPECT_EQ(contentOf(folder.path / "small"), "old");

  // None of the three failures left a temporary file behind.
  EXPECT_EQ(namesIn(folder.path), (std::vector<std::string>{"occupied", "small"}));
}

TEST(AtomicFile, PrivateFoldersAreMadeWithParentsAndRefuseAFile) {
  Folder folder;
  createPrivateFolders(folder.path / "a" / "b");
  // A second call on folders that already exist must not throw.
  createPrivateFolders(folder.path / "a" / "b");  // already there: fine
  for (const char* made : {"a", "a/b"})
    EXPECT_EQ(fs::status(folder.path / made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  std::ofstream(folder.path / "plain") << "x";
  // A plain file where a folder should go is reported as std::system_error.
  EXPECT_THROW(createPrivateFolders(folder.path / "plain"), std::system_error);
}

}  // namespace
}  // namespace tarrow::posix
