/*
 * Checks MailboxFiles, the guarded access to the gateway's communication folder, against real
 * files in a temporary folder. The opening tests cover creating the folder and its lock, and
 * refusing a wrong mode, a foreign owner, a symbolic link or a non-regular lock file. They also
 * cover a lock held by another process. The MailboxFilesOps fixture opens one folder per test and
 * exercises read, decode, exists, remove, publish and clean, with their size limits and their
 * handling of entries that are not the user's regular files. Each failure is checked by the exact
 * message of the MailboxIOError thrown.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempFolder.h"
#include "tarrow/framewarden/MailboxFiles.h"

namespace tarrow::framewarden {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

// Binary mode keeps the bytes unchanged; an existing file is truncated.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Any exception other than MailboxIOError propagates and fails the test instead of yielding a
// message.
template <class F>
std::string failureOf(F&& f) {
  try {
    f();
  } catch (const MailboxIOError& error) {
    return error.what();
  }
  return "(no failure)";
}

TEST(MailboxFilesOpening, CreatesPrivateFolderAndLock) {
  TempFolder tmp;
  // The parents "a/b" do not exist yet, so opening must create the whole chain.
  const std::string root = tmp / "a/b/runtime";
  MailboxFiles files(root);
  struct stat st {};
  ASSERT_EQ(stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((root + "/gateway.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(MailboxFilesOpening, FolderModesOwnersAndLinks) {
  TempFolder tmp;
  const std::string open755 = tmp / "open";
  // mkdir's mode is masked by the umask, so chmod sets 0755 exactly.
  mkdir(open755.c_str(), 0755);
  chmod(open755.c_str(), 0755);
  EXPECT_EQ(failureOf([&] { MailboxFiles f(open755); }), "通信目录必须由当前用户拥有，权限为 700");
  // The refusal comes before any lock file is made.
  EXPECT_FALSE(fs::exists(open755 + "/gateway.lock")) << "no lock file in a refused folder";

  const std::string readOnly = tmp / "ro";
  mkdir(readOnly.c_str(), 0700);
  writeFile(readOnly + "/gateway.lock", "");
  chmod((readOnly + "/gateway.lock").c_str(), 0600);
  // Dropping the folder's write bit still opens, because the lock already exists; the test fixes
  // that only the mode's group and other bits are checked.
  chmod(readOnly.c_str(), 0500);
  EXPECT_EQ(failureOf([&] { MailboxFiles f(readOnly); }), "(no failure)") << "owner bits are not checked";
  // Write permission returns so that the folder's entries can be deleted again.
  chmod(readOnly.c_str(), 0700);

  const std::string target = tmp / "real";
  mkdir(target.c_str(), 0700);
  const std::string link = tmp / "link";
  // The link leads to a valid 0700 folder and is still refused, so the path itself must not be a
  // symbolic link.
  symlink(target.c_str(), link.c_str());
  EXPECT_EQ(failureOf([&] { MailboxFiles f(link); }), "无法打开通信目录");

  const std::string lockLink = tmp / "locklink";
  mkdir(lockLink.c_str(), 0700);
  // The lock name is a dangling link; opening it must neither follow it nor create its target.
  symlink((tmp / "elsewhere").c_str(), (lockLink + "/gateway.lock").c_str());
  EXPECT_EQ(failureOf([&] { MailboxFiles f(lockLink); }), "无法打开网关锁");
  EXPECT_FALSE(fs::exists(tmp / "elsewhere")) << "the link's target must not be created";

  const std::string lockDir = tmp / "lockdir";
  mkdir(lockDir.c_str(), 0700);
  // A FIFO in place of the lock gets the same refusal as a lock held by another gateway.
  mkfifo((lockDir + "/gateway.lock").c_str(), 0600);
  EXPECT_EQ(failureOf([&] { MailboxFiles f(lockDir); }), "通信目录已被网关占用，或锁文件无效");
}

TEST(MailboxFilesOpening, ForeignOwnerRefused) {
  // Changing ownership to another user needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  TempFolder tmp;
  const std::string foreign = tmp / "foreign";
  mkdir(foreign.c_str(), 0700);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_EQ(failureOf([&] { MailboxFiles f(foreign); }), "通信目录必须由当前用户拥有，权限为 700");

  const std::string foreignLock = tmp / "foreignlock";
  mkdir(foreignLock.c_str(), 0700);
  writeFile(foreignLock + "/gateway.lock", "");
  ASSERT_EQ(chown((foreignLock + "/gateway.lock").c_str(), 65534, 65534), 0);
  EXPECT_EQ(failureOf([&] { MailboxFiles f(foreignLock); }), "通信目录已被网关占用，或锁文件无效");
}

// The forked child holds the folder open, signals over ready, and waits for a byte on release. The
// parent tries to open the folder in between. Child exit codes 1 to 3 tell which step failed.
// After the child ends, the lock is released together with its process.
TEST(MailboxFilesOpening, SecondProcessIsLockedOutUntilTheFirstEnds) {
  TempFolder tmp;
  const std::string root = tmp / "runtime";
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      MailboxFiles holder(root);
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(2);
      if (read(release[0], &byte, 1) < 0) _exit(3);
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(failureOf([&] { MailboxFiles f(root); }), "通信目录已被网关占用，或锁文件无效");
  ASSERT_EQ(write(release[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(failureOf([&] { MailboxFiles f(root); }), "(no failure)") << "the lock goes with the process";
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// Members are built in declaration order, so files opens root only after tmp exists.
class MailboxFilesOps : public ::testing::Test {
 protected:
  TempFolder tmp;
  std::string root = tmp / "runtime";
  MailboxFiles files{root};
  std::string at(const std::string& name) const { return root + "/" + name; }
};

TEST_F(MailboxFilesOps, ReadRefusesLinksFifosAndOversize) {
  // A symbolic link named status.json that points at the lock must still be refused.
  symlink(at("gateway.lock").c_str(), at("status.json").c_str());
  EXPECT_EQ(failureOf([&] { files.decode<ConnectorStatus>("status.json", kStatusLimit); }), "无法读取 status.json");
  unlink(at("status.json").c_str());

  // A FIFO without a writer would block a plain open: it must fail at once.
  mkfifo(at("status.json").c_str(), 0600);
  EXPECT_EQ(failureOf([&] { files.read("status.json", kStatusLimit); }), "status.json 格式或大小无效");
  // exists reports a non-regular entry with its own message rather than returning a plain answer.
  EXPECT_EQ(failureOf([&] { files.exists("status.json"); }), "status.json 不是当前用户的普通文件");
  unlink(at("status.json").c_str());

  // 8192 bytes read and 8193 are refused, so the status limit falls between these two sizes.
  writeFile(at("status.json"), std::string(8192, 'a'));
  EXPECT_EQ(files.read("status.json", kStatusLimit)->size(), 8192u);
  writeFile(at("status.json"), std::string(8193, 'a'));
  EXPECT_EQ(failureOf([&] { files.read("status.json", kStatusLimit); }), "status.json 格式或大小无效");

  // 0xC3 starts a two-byte sequence, and '(' is not a continuation byte, so the text is not UTF-8.
  writeFile(at("response.json"), "ok\xc3(");
  EXPECT_EQ(failureOf([&] { files.read("response.json", kResponseLimit); }), "response.json 不是 UTF-8");
}

// The tick reads ten times a second: the buffer follows the file, not the limit.
// A limit that no memory could hold still reads a small file.
TEST_F(MailboxFilesOps, ReadBufferFollowsTheFileSize) {
  const std::size_t unbounded = std::string().max_size();
  // The sizes cover an empty file, which reads as an empty string rather than as absent, a tiny
  // file and one of 70000 bytes.
  for (const std::string& text : {std::string(), std::string("{}"), std::string(70000, 'a')}) {
    writeFile(at("response.json"), text);
    EXPECT_EQ(files.read("response.json", unbounded), text) << text.size();
  }
}

// A missing name is a normal outcome for each operation here, never a MailboxIOError.
TEST_F(MailboxFilesOps, AbsentFilesAreNothing) {
  EXPECT_FALSE(files.read("inflight.json", kInflightLimit).has_value());
  EXPECT_FALSE(files.decode<ConnectorStatus>("status.json", kStatusLimit).has_value());
  EXPECT_FALSE(files.exists("request.json"));
  EXPECT_FALSE(files.remove("request.json"));
  EXPECT_NO_THROW(files.clean(true));
}

TEST_F(MailboxFilesOps, PublishExclusiveVersusReplacing) {
  // The last argument of publish chooses replacing; false publishes only where no file of that
  // name exists yet. Files appear with mode 0600.
  ScriptRequest request{1, "S", "R", "code"};
  files.publish(request, "request.json", false);
  EXPECT_EQ(decodeRecord<ScriptRequest>(*files.read("request.json", kInflightLimit)), request);
  struct stat st {};
  ASSERT_EQ(stat(at("request.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The second exclusive publication fails at the rename because request.json exists, and the
  // third fails earlier because request.tmp is still there.
  EXPECT_EQ(failureOf([&] { files.publish(request, "request.json", false); }), "发布 request.json 失败");
  EXPECT_TRUE(fs::exists(at("request.tmp"))) << "a failed rename leaves its temporary";
  EXPECT_EQ(failureOf([&] { files.publish(request, "request.json", false); }), "无法暂存 request.json")
      << "a leftover temporary blocks the next publication";
  EXPECT_TRUE(files.remove("request.tmp"));
  EXPECT_TRUE(files.remove("request.json"));
  EXPECT_NO_THROW(files.publish(request, "request.json", false));

  // A replacing publication overwrites the earlier session and leaves no temporary behind.
  files.publish(GatewaySession{1, "A", true, 0}, "session.json", true);
  files.publish(GatewaySession{1, "B", false, 7}, "session.json", true);
  EXPECT_EQ(decodeRecord<GatewaySession>(*files.read("session.json", 8192)), (GatewaySession{1, "B", false, 7}));
  EXPECT_FALSE(fs::exists(at("session.tmp")));
}

TEST_F(MailboxFilesOps, CleanKeepsSessionAndStatusUnlessAsked) {
  // clean(false) removes only the transient names; clean(true) also removes status.json, and
  // neither removes session.json.
  for (auto name : kTransientMailboxFiles) writeFile(at(std::string(name)), "{}");
  writeFile(at("status.json"), "{}");
  writeFile(at("session.json"), "{}");
  files.clean(false);
  for (auto name : kTransientMailboxFiles) EXPECT_FALSE(fs::exists(at(std::string(name)))) << name;
  EXPECT_TRUE(fs::exists(at("status.json")));
  EXPECT_TRUE(fs::exists(at("session.json")));
  files.clean(true);
  EXPECT_FALSE(fs::exists(at("status.json")));
  EXPECT_TRUE(fs::exists(at("session.json")));
}

TEST_F(MailboxFilesOps, ForeignEntriesAreNeverDeleted) {
  // A directory under a mailbox name is reported rather than deleted by exists, remove and clean
  // alike.
  mkdir(at("response.json").c_str(), 0700);
  const std::string expected = "response.json 不是当前用户的普通文件";
  EXPECT_EQ(failureOf([&] { files.exists("response.json"); }), expected);
  EXPECT_EQ(failureOf([&] { files.remove("response.json"); }), expected);
  writeFile(at("request.json"), "{}");
  EXPECT_EQ(failureOf([&] { files.clean(false); }), expected);
  // clean stops at the first foreign entry, so request.json, listed before it, is already gone.
  EXPECT_FALSE(fs::exists(at("request.json"))) << "names before the failure are already gone";
  EXPECT_TRUE(fs::is_directory(at("response.json")));

  rmdir(at("response.json").c_str());
  // A symbolic link under a mailbox name is refused and left in place, whatever it points to.
  symlink(at("gateway.lock").c_str(), at("inflight.json").c_str());
  EXPECT_EQ(failureOf([&] { files.remove("inflight.json"); }), "inflight.json 不是当前用户的普通文件");
  EXPECT_TRUE(fs::is_symlink(at("inflight.json")));
}

// After the folder is moved and a new one made at the same path, publish still writes into the
// moved folder, so MailboxFiles works in the folder it opened rather than resolving the path
// again.
TEST_F(MailboxFilesOps, FolderReplacedAfterOpeningIsNotFollowed) {
  fs::rename(root, tmp / "moved");
  mkdir(root.c_str(), 0700);
  files.publish(GatewaySession{1, "S", true, 0}, "session.json", true);
  EXPECT_TRUE(fs::exists(tmp / "moved/session.json"));
  EXPECT_FALSE(fs::exists(at("session.json")));
}

}  // namespace
}  // namespace tarrow::framewarden
