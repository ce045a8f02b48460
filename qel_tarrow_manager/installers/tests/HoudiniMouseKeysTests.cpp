/*
 * Tests editHoudiniEnv, which adds or removes a HOUDINI_MMB_PAN assignment in the houdini.env of
 * each selected version folder under a Houdini preferences root. It also tests the helpers
 * isSafeVersionName and isMousePanAssignment. The fixture builds that root inside a temporary
 * folder: swap calls editHoudiniEnv with the reset flag false, and reset calls it with the flag
 * true. The cases cover selection trimming and deduplication, unsafe names, keeping the file's
 * mode and owner, editing through symlinks, dangling and looping links, keeping other lines,
 * stopping at the first failure and refusing text that is not UTF-8.
 */
#include "InstallerTestSupport.h"
#include "tarrow/manager/installers/HoudiniMouseKeys.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <iterator>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarrow::manager {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class HoudiniMouseKeysTest : public ::testing::Test {
 protected:
  fs::path env(const std::string& version) const { return root / version / "houdini.env"; }
  HoudiniMousePanOutcome swap(const std::vector<std::string>& names) { return editHoudiniEnv(root, names, false); }
  HoudiniMousePanOutcome reset(const std::vector<std::string>& names) { return editHoudiniEnv(root, names, true); }
  // Keeps the permission bits plus setuid, setgid and sticky, and returns 0 when stat fails, so a
  // missing file reads as mode 0; stat follows links, so a link reports its target's mode.
  static unsigned modeOf(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  TempDir temp;
  // Lives inside temp and is removed with it; no test gets this folder until it creates it.
  fs::path root = temp / "houdini";
};

TEST_F(HoudiniMouseKeysTest, NothingSelectedOrNothingWritable) {
  fs::create_directories(root / "20.5");
  EXPECT_EQ(swap({}).message(), "请先勾选要修改的版本。");
  // Whitespace-only names count as no selection, so names are trimmed before the empty check.
  EXPECT_EQ(swap({"  ", "\n\t"}).message(), "请先勾选要修改的版本。");
  // 22.0 has no folder under root, so nothing is writable and the outcome is a failure, not a
  // no-op.
  EXPECT_EQ(swap({"22.0"}).message(), "没有可写入的 Houdini 版本。");
  EXPECT_TRUE(swap({"22.0"}).isFailed());
}

TEST_F(HoudiniMouseKeysTest, UnsafeNamesAreNeverTouched) {
  fs::create_directories(root / "20.5" / "packages");
  fs::create_directories(root / "a:b");
  fs::create_directories(root / "20.5\\x");
  // Each name holds a separator or a colon, or is a dot entry; all are refused, even where a
  // folder of that name exists.
  for (const char* name : {"../20.5", "20.5/packages", "20.5\\x", "a:b", ".", ".."}) {
    EXPECT_FALSE(isSafeVersionName(name)) << name;
    EXPECT_EQ(swap({name}).message(), "没有可写入的 Houdini 版本。") << name;
  }
  // ../20.5 would have written at the root and 20.5/packages inside packages; none of these files
  // may appear.
  EXPECT_FALSE(fs::exists(root / "houdini.env"));
  EXPECT_FALSE(fs::exists(root / "20.5" / "packages" / "houdini.env"));
  EXPECT_FALSE(fs::exists(env("20.5")));
}

TEST_F(HoudiniMouseKeysTest, SwapEditsEachVersionOnceAndCreatesTheFile) {
  fs::create_directories(root / "20.5");
  // All three spellings trim to 20.5 and collapse into one entry, so the message counts 1 version.
  auto outcome = swap({"20.5", " 20.5 ", "20.5"});
  EXPECT_EQ(outcome.versions, std::vector<std::string>{"20.5"});
  EXPECT_EQ(outcome.message(), "已为 1 个版本写入鼠标对调。请重启 Houdini 后生效。");
  EXPECT_EQ(readFile(env("20.5")), "HOUDINI_MMB_PAN = 0\n");
  // A file the edit creates is expected to have mode 0644.
  EXPECT_EQ(modeOf(env("20.5")), 0644u);
}

// houdini.env often holds licence keys: a rewrite must not open a private file to
// everyone nor hand it to whoever ran the manager.
TEST_F(HoudiniMouseKeysTest, RewriteKeepsTheModeAndOwnerOfTheFile) {
  fs::create_directories(root / "20.5");
  // Only root can chown to arbitrary ids, so the owner part runs only when the effective uid is 0.
  bool root_user = ::geteuid() == 0;
  for (bool resetting : {true, false}) {
    SCOPED_TRACE(resetting ? "reset" : "swap");
    writeFile(env("20.5"), "HSITE_TOKEN = secret\nHOUDINI_MMB_PAN=2\n");
    fs::permissions(env("20.5"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    if (root_user) {
      ASSERT_EQ(::chown(env("20.5").c_str(), 4321, 4322), 0);
    }
    ASSERT_FALSE((resetting ? reset({"20.5"}) : swap({"20.5"})).isFailed());
    // Reset drops the assignment line; swap replaces HOUDINI_MMB_PAN=2 with the spaced form set to
    // 0, and the token line stays first.
    EXPECT_EQ(readFile(env("20.5")), resetting ? "HSITE_TOKEN = secret\n" : "HSITE_TOKEN = secret\nHOUDINI_MMB_PAN = 0\n");
    // The 0640 set above survives both the swap and the reset.
    EXPECT_EQ(modeOf(env("20.5")), 0640u);
    if (root_user) {
      struct stat after {};
      ASSERT_EQ(::stat(env("20.5").c_str(), &after), 0);
      EXPECT_EQ(after.st_uid, 4321u);
      EXPECT_EQ(after.st_gid, 4322u);
    }
  }
}

// Users keep houdini.env in their dotfiles and link it in: the edit belongs in the
// file they keep, and the link stays a link.
TEST_F(HoudiniMouseKeysTest, EditsGoThroughLinksToTheFileTheyName) {
  fs::create_directories(root / "20.5");
  fs::path kept = temp / "dotfiles" / "houdini" / "houdini.env";
  writeFile(kept, "HSITE_TOKEN = secret\n");
  // Two hops: an absolute link to a relative one.
  fs::create_symlink("houdini/houdini.env", temp / "dotfiles" / "current.env");
  fs::create_symlink(temp / "dotfiles" / "current.env", env("20.5"));

  ASSERT_FALSE(swap({"20.5"}).isFailed());
  EXPECT_TRUE(fs::is_symlink(env("20.5")));
  EXPECT_TRUE(fs::is_symlink(temp / "dotfiles" / "current.env"));
  EXPECT_EQ(readFile(kept), "HSITE_TOKEN = secret\nHOUDINI_MMB_PAN = 0\n");
  EXPECT_EQ(modeOf(kept), 0600u);
  ASSERT_FALSE(reset({"20.5"}).isFailed());
  EXPECT_EQ(readFile(kept), "HSITE_TOKEN = secret\n");
  // Nothing left behind beside the link or beside the file.
  for (const auto& folder : {root / "20.5", kept.parent_path()}) {
    // Exactly one entry per folder, the link or the kept file, so no temp or backup file was left
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << folder;
  }
}

TEST_F(HoudiniMouseKeysTest, ADanglingLinkIsNoFile) {
  fs::create_directories(root / "20.5");
  fs::create_directories(temp / "dotfiles");
  fs::path target = temp / "dotfiles" / "houdini.env";
  fs::create_symlink(target, env("20.5"));

  // Reset treats a dangling link as no file: it succeeds and counts the version, and the target is
  // not created.
  auto outcome = reset({"20.5"});
  EXPECT_EQ(outcome.message(), "已为 1 个版本恢复默认鼠标按键。请重启 Houdini 后生效。");
  EXPECT_FALSE(testing::exists(target));

  ASSERT_FALSE(swap({"20.5"}).isFailed());
  EXPECT_TRUE(fs::is_symlink(env("20.5")));
  // Swap creates the missing target through the link, with the usual 0644 mode.
  EXPECT_EQ(readFile(target), "HOUDINI_MMB_PAN = 0\n");
  EXPECT_EQ(modeOf(target), 0644u);

  // The link names a folder that is gone: said plainly, and the folder is not made.
  fs::path gone = temp / "gone";
  fs::remove(env("20.5"));
  fs::create_symlink(gone / "houdini.env", env("20.5"));
  EXPECT_EQ(swap({"20.5"}).message(), "The folder \u201c" + gone.string() + "\u201d that houdini.env links to does not exist.");
  EXPECT_FALSE(testing::exists(gone));
  // Reset again treats the missing file as nothing to do, even though swap failed.
  EXPECT_FALSE(reset({"20.5"}).isFailed());

  // A loop of links is no file either, and the swap reports the loop.
  fs::remove(env("20.5"));
  // The link names itself, so resolving it fails with ELOOP.
  fs::create_symlink("houdini.env", env("20.5"));
  EXPECT_FALSE(reset({"20.5"}).isFailed());
  EXPECT_EQ(swap({"20.5"}).message(), std::generic_category().message(ELOOP));
}

TEST_F(HoudiniMouseKeysTest, SwapAndResetKeepEveryOtherLine) {
  fs::create_directories(root / "20.5");
  // After the swap, CRLF endings become LF and the old assignment and trailing blank lines go. The
  // comment that mentions the name stays, and the new assignment is appended last.
  writeFile(env("20.5"), "# HOUDINI_MMB_PAN is the middle button\r\nHOUDINI_MMB_PAN=2\r\nB=3\r\n\r\n\r\n");
  swap({"20.5"});
  EXPECT_EQ(readFile(env("20.5")), "# HOUDINI_MMB_PAN is the middle button\nB=3\nHOUDINI_MMB_PAN = 0\n");
  EXPECT_EQ(reset({"20.5"}).message(), "已为 1 个版本恢复默认鼠标按键。请重启 Houdini 后生效。");
  EXPECT_EQ(readFile(env("20.5")), "# HOUDINI_MMB_PAN is the middle button\nB=3\n");

  writeFile(env("20.5"), "HOUDINI_MMB_PAN = 0\n");
  reset({"20.5"});
  EXPECT_TRUE(fs::exists(env("20.5")));
  // A file that held only the assignment is emptied to zero bytes, not deleted.
  EXPECT_EQ(fs::file_size(env("20.5")), 0u);
}

TEST_F(HoudiniMouseKeysTest, AssignmentsAreRecognisedByName) {
  struct Row {
    const char* line;
    bool assignment;
  };
  // Leading spaces, tabs and an ideographic space are allowed, as are spaces before = and an empty
  // value. A comment, an export prefix, lower case, no = or a longer name is not an assignment.
  const Row rows[] = {
      {"HOUDINI_MMB_PAN=1", true},           {"   HOUDINI_MMB_PAN=1", true},
      {"HOUDINI_MMB_PAN =", true},           {"HOUDINI_MMB_PAN = 0", true},
      {"\tHOUDINI_MMB_PAN\t= 1", true},      {"# HOUDINI_MMB_PAN = 1", false},
      {"export HOUDINI_MMB_PAN=1", false},   {"houdini_mmb_pan=1", false},
      {"HOUDINI_MMB_PAN", false},            {"HOUDINI_MMB_PANX=1", false},
      {"\xe3\x80\x80HOUDINI_MMB_PAN=1", true},  // an ideographic space before the name
  };
  for (const auto& row : rows) EXPECT_EQ(isMousePanAssignment(row.line), row.assignment) << row.line;
}

TEST_F(HoudiniMouseKeysTest, ResetWithoutAFileCreatesNothing) {
  fs::create_directories(root / "20.5");
  auto outcome = reset({"20.5"});
  // The kind is reset and the version is counted even though there was nothing to change.
  EXPECT_EQ(outcome.kind, HoudiniMousePanOutcome::Kind::reset);
  EXPECT_EQ(outcome.message(), "已为 1 个版本恢复默认鼠标按键。请重启 Houdini 后生效。");
  EXPECT_FALSE(fs::exists(env("20.5")));
}

TEST_F(HoudiniMouseKeysTest, StopsAtTheFirstVersionThatCannotBeWritten) {
  fs::create_directories(root / "20.5");
  // A folder where the file belongs makes 21.0 fail with EISDIR, while 20.5, earlier in the list,
  // is already written and stays written.
  fs::create_directories(env("21.0"));  // a folder where the file should be
  auto outcome = swap({"20.5", "21.0"});
  EXPECT_TRUE(outcome.isFailed());
  // The system's description alone: nothing added before or after it.
  EXPECT_EQ(outcome.message(), std::generic_category().message(EISDIR));
  EXPECT_EQ(readFile(env("20.5")), "HOUDINI_MMB_PAN = 0\n");
}

TEST_F(HoudiniMouseKeysTest, TextThatIsNotUtf8IsLeftAlone) {
  fs::create_directories(root / "20.5");
  // The second line holds bytes that are not valid UTF-8, so both edits fail and the file keeps
  // its exact bytes.
  std::string original = "HOUDINI_MMB_PAN=1\nNAME=\xff\xfe\n";
  writeFile(env("20.5"), original);
  EXPECT_TRUE(swap({"20.5"}).isFailed());
  EXPECT_TRUE(reset({"20.5"}).isFailed());
  EXPECT_EQ(readFile(env("20.5")), original);
}

}  // namespace
}  // namespace tarrow::manager
