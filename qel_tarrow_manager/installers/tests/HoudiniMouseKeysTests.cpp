#include "InstallerTestSupport.h"
#include "tarrow/manager/installers/HoudiniMouseKeys.h"

#include <gtest/gtest.h>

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

  TempDir temp;
  fs::path root = temp / "houdini";
};

TEST_F(HoudiniMouseKeysTest, NothingSelectedOrNothingWritable) {
  fs::create_directories(root / "20.5");
  EXPECT_EQ(swap({}).message(), "请先勾选要修改的版本。");
  EXPECT_EQ(swap({"  ", "\n\t"}).message(), "请先勾选要修改的版本。");
  EXPECT_EQ(swap({"22.0"}).message(), "没有可写入的 Houdini 版本。");
  EXPECT_TRUE(swap({"22.0"}).isFailed());
}

TEST_F(HoudiniMouseKeysTest, UnsafeNamesAreNeverTouched) {
  fs::create_directories(root / "20.5" / "packages");
  fs::create_directories(root / "a:b");
  fs::create_directories(root / "20.5\\x");
  for (const char* name : {"../20.5", "20.5/packages", "20.5\\x", "a:b", ".", ".."}) {
    EXPECT_FALSE(isSafeVersionName(name)) << name;
    EXPECT_EQ(swap({name}).message(), "没有可写入的 Houdini 版本。") << name;
  }
  EXPECT_FALSE(fs::exists(root / "houdini.env"));
  EXPECT_FALSE(fs::exists(root / "20.5" / "packages" / "houdini.env"));
  EXPECT_FALSE(fs::exists(env("20.5")));
}

TEST_F(HoudiniMouseKeysTest, SwapEditsEachVersionOnceAndCreatesTheFile) {
  fs::create_directories(root / "20.5");
  auto outcome = swap({"20.5", " 20.5 ", "20.5"});
  EXPECT_EQ(outcome.versions, std::vector<std::string>{"20.5"});
  EXPECT_EQ(outcome.message(), "已为 1 个版本写入鼠标对调。请重启 Houdini 后生效。");
  EXPECT_EQ(readFile(env("20.5")), "HOUDINI_MMB_PAN = 0\n");
}

TEST_F(HoudiniMouseKeysTest, SwapAndResetKeepEveryOtherLine) {
  fs::create_directories(root / "20.5");
  writeFile(env("20.5"), "# HOUDINI_MMB_PAN is the middle button\r\nHOUDINI_MMB_PAN=2\r\nB=3\r\n\r\n\r\n");
  swap({"20.5"});
  EXPECT_EQ(readFile(env("20.5")), "# HOUDINI_MMB_PAN is the middle button\nB=3\nHOUDINI_MMB_PAN = 0\n");
  EXPECT_EQ(reset({"20.5"}).message(), "已为 1 个版本恢复默认鼠标按键。请重启 Houdini 后生效。");
  EXPECT_EQ(readFile(env("20.5")), "# HOUDINI_MMB_PAN is the middle button\nB=3\n");

  writeFile(env("20.5"), "HOUDINI_MMB_PAN = 0\n");
  reset({"20.5"});
  EXPECT_TRUE(fs::exists(env("20.5")));
  EXPECT_EQ(fs::file_size(env("20.5")), 0u);
}

TEST_F(HoudiniMouseKeysTest, AssignmentsAreRecognisedByName) {
  struct Row {
    const char* line;
    bool assignment;
  };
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
  EXPECT_EQ(outcome.kind, HoudiniMousePanOutcome::Kind::reset);
  EXPECT_EQ(outcome.message(), "已为 1 个版本恢复默认鼠标按键。请重启 Houdini 后生效。");
  EXPECT_FALSE(fs::exists(env("20.5")));
}

TEST_F(HoudiniMouseKeysTest, StopsAtTheFirstVersionThatCannotBeWritten) {
  fs::create_directories(root / "20.5");
  fs::create_directories(env("21.0"));  // a folder where the file should be
  auto outcome = swap({"20.5", "21.0"});
  EXPECT_TRUE(outcome.isFailed());
  EXPECT_EQ(outcome.message(), outcome.ioText);
  EXPECT_NE(outcome.message().find(env("21.0").string()), std::string::npos);
  EXPECT_EQ(readFile(env("20.5")), "HOUDINI_MMB_PAN = 0\n");
}

TEST_F(HoudiniMouseKeysTest, TextThatIsNotUtf8IsLeftAlone) {
  fs::create_directories(root / "20.5");
  std::string original = "HOUDINI_MMB_PAN=1\nNAME=\xff\xfe\n";
  writeFile(env("20.5"), original);
  EXPECT_TRUE(swap({"20.5"}).isFailed());
  EXPECT_TRUE(reset({"20.5"}).isFailed());
  EXPECT_EQ(readFile(env("20.5")), original);
}

}  // namespace
}  // namespace tarrow::manager
