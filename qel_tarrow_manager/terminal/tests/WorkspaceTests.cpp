/*
 * Tests how workspace folders are read and checked: loadWorkspacePaths takes the stored list from
 * the defaults, validateWorkspace resolves one picked folder to its real path and refuses unusable
 * ones, and checkOverlap refuses any folder that equals or contains another in the list.
 */
#include "TerminalTestSupport.h"
#include "tarrow/manager/TerminalServiceConfiguration.h"

#include <gtest/gtest.h>

namespace tarrow::manager {
namespace {

using terminal_testing::refusal;
using terminal_testing::TempDir;
namespace config = TerminalServiceConfiguration;

// Empty strings are skipped, but a non-string entry or a value that is not a list makes the whole
// result empty.
TEST(Workspaces, LoadDropsEmptyEntriesAndOddValues) {
  TempDir home;
  UserDefaults defaults(UserDefaults::standardLocation(home.path()));
  EXPECT_TRUE(config::loadWorkspacePaths(defaults).empty());
  defaults.setValue(terminal_keys::workspaces, {"/a", "", "/b"});
  EXPECT_EQ(config::loadWorkspacePaths(defaults), (std::vector<std::string>{"/a", "/b"}));
  defaults.setValue(terminal_keys::workspaces, {"/a", 5});
  EXPECT_TRUE(config::loadWorkspacePaths(defaults).empty());
  defaults.setValue(terminal_keys::workspaces, "/a");
  EXPECT_TRUE(config::loadWorkspacePaths(defaults).empty());
}

// A link, or a path with .. and a trailing slash, resolves to the real folder. Refused: a relative
// path, a missing folder, / as not writable, and a forbidden root, its contents, or a folder
// holding it, as the temporary folder holds app.
TEST(Workspaces, ValidationOfOnePickedFolder) {
  TempDir dir;
  fs::create_directories(dir / "project" / "sub");
  fs::create_directories(dir / "app" / "Contents");
  fs::create_directory_symlink(dir / "project", dir / "link");
  std::vector<fs::path> roots = {dir / "app"};
  EXPECT_EQ(config::validateWorkspace(dir / "link", roots), dir / "project");
  EXPECT_EQ(config::validateWorkspace((dir / "project" / "sub" / "..").string() + "/", roots), dir / "project");
  EXPECT_EQ(refusal([&] { config::validateWorkspace("relative/path", roots); }), terminal_texts::pickLocalFolder);
  EXPECT_EQ(refusal([&] { config::validateWorkspace(dir / "gone", roots); }), terminal_texts::folderMissing);
  EXPECT_EQ(refusal([&] { config::validateWorkspace("/", roots); }), terminal_texts::notWritable);
  EXPECT_EQ(refusal([&] { config::validateWorkspace(dir / "app", roots); }), terminal_texts::forbiddenRoot);
  EXPECT_EQ(refusal([&] { config::validateWorkspace(dir / "app" / "Contents", roots); }), terminal_texts::forbiddenRoot);
  EXPECT_EQ(refusal([&] { config::validateWorkspace(dir.path(), roots); }), terminal_texts::forbiddenRoot);
  // A root reached through a link is still the same folder.
  fs::create_directory_symlink(dir / "app", dir / "app-link");
  EXPECT_EQ(refusal([&] { config::validateWorkspace(dir / "app", {dir / "app-link"}); }), terminal_texts::forbiddenRoot);
}

TEST(Workspaces, OverlapNamesTheEarlierFolder) {
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  fs::create_directories(dir / "c");
  fs::create_directory_symlink(dir / "a", dir / "a-link");
  // The overlap message always names the earlier folder of the two.
  auto overlap = [](const fs::path& earlier) { return "目录与已添加的 " + earlier.string() + " 重复或互相包含。"; };
  EXPECT_EQ(refusal([&] { config::checkOverlap({dir / "a", dir / "a" / "b"}); }), overlap(dir / "a"));
  EXPECT_EQ(refusal([&] { config::checkOverlap({dir / "a" / "b", dir / "a"}); }), overlap(dir / "a" / "b"));
  EXPECT_EQ(refusal([&] { config::checkOverlap({dir / "c", dir / "c"}); }), overlap(dir / "c"));
  // A path reached through a link counts as its target, yet the message keeps the path as it was
  // given.
  EXPECT_EQ(refusal([&] { config::checkOverlap({dir / "a-link" / "b", dir / "a"}); }), overlap(dir / "a-link" / "b"));
  EXPECT_EQ(refusal([&] { config::checkOverlap({dir / "a", dir / "c"}); }), "");
  EXPECT_TRUE(config::isSameOrInside(dir / "a", dir / "a-link" / "b"));
  // isSameOrInside compares whole path parts, so ab is not inside a.
  EXPECT_FALSE(config::isSameOrInside(dir / "a", dir / "ab"));
}

}  // namespace
}  // namespace tarrow::manager
