/*
 * Tests the add-on installer against a fake home. The fixture puts a two-file payload under a
 * services root and derives version folders, add-on folders and the record path from that home.
 * Scans list version folders, and classification weighs the add-on's __init__.py text, the record
 * and the kind of file found. Install stages each copy in a dot-prefixed sibling folder and must
 * leave none behind. Injected FileOperations make a write or a move fail to check per-version
 * rollback, and uninstall trims the record and deletes it at its last entry.
 */
#include "InstallerTestSupport.h"
#include "tarrow/manager/installers/BlenderAddonInstaller.h"

#include <gtest/gtest.h>
#include <system_error>

namespace tarrow::manager {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Default __init__.py text for placed add-ons. It contains qel-agent, and together with a record
// entry that lets classification call a folder ours, as the 4.2 case shows.
const char* kAddonMarker = "# qel-agent stand-in\n";

class BlenderInstallerTest : public ::testing::Test {
 protected:
  BlenderInstallerTest() {
    // The payload is the v2 pair; reading v2 text back from an add-on folder proves that install
    // copied into it.
    writeFile(servicesRoot / "blender" / "qel_tarrow_blender" / "__init__.py", "# qel-agent v2\n");
    writeFile(servicesRoot / "blender" / "qel_tarrow_blender" / "protocol.py", "# protocol v2\n");
  }

  // Every version folder lives under this path in the fake home, and addon() and addons() both
  // build on it.
  fs::path versions() const { return home / "Library" / "Application Support" / "Blender"; }
  fs::path addon(const std::string& version) const {
    return versions() / version / "scripts" / "addons" / "qel_tarrow_blender";
  }
  fs::path addons(const std::string& version) const { return versions() / version / "scripts" / "addons"; }
  // Writes only __init__.py, which is enough for classification to read the add-on's text.
  void placeAddon(const std::string& version, const std::string& init = kAddonMarker) {
    writeFile(addon(version) / "__init__.py", init);
  }
  // Writes a record straight to disk; callers create its folder when needed, and service lets a
  // test write a record that belongs to another service id.
  void writeRecord(const std::vector<std::string>& paths, const std::string& service = "blender") {
    writeBlenderInstallRecord({"qel-plugin-install/v1", service, "2025-01-01T00:00:00Z", paths}, record);
  }
  std::vector<BlenderVersionListing> scan() const { return scanBlenderVersions(home, record); }
  // Operations default to the real file system; failure tests pass a copy with one function
  // swapped out.
  BlenderInstallOutcome install(const std::vector<std::string>& selected,
                                const FileOperations& operations = FileOperations::standard()) {
    return installBlenderAddon(servicesRoot, "blender/qel_tarrow_blender", selected, home, record, operations);
  }
  // Staging folders sit beside the add-on with a .tarrow- prefix, so finding any here means an
  // install left work behind.
  bool hasStaging(const std::string& version) const {
    for (const auto& entry : fs::directory_iterator(addons(version))) {
      if (entry.path().filename().string().rfind(".tarrow-", 0) == 0) return true;
    }
    return false;
  }

  TempDir temp;
  fs::path home = temp / "home";
  fs::path servicesRoot = temp / "tarrows";
  fs::path record = blenderInstallRecordURL(home);
};

// An empty home scans to nothing, and install then gives the select-first refusal. Only
// directories named number.number are listed, in natural order; names with a different shape,
// hidden names and plain files are all skipped.
TEST_F(BlenderInstallerTest, ScanKeepsVersionFoldersInNaturalOrder) {
  EXPECT_TRUE(scan().empty());
  EXPECT_EQ(install({"4.2"}).message(), "请先勾选要安装的 Blender 版本。");
  for (const char* name : {"4.2", "3.6", "4.10", "config", "4.2.1", "4", ".4.3"}) fs::create_directories(versions() / name);
  writeFile(versions() / "4.5", "a file");
  std::vector<std::string> names;
  for (const auto& listing : scan()) names.push_back(listing.versionName);
  // 4.10 sorts after 4.2 because the minor parts compare as numbers, 10 against 2.
  EXPECT_EQ(names, (std::vector<std::string>{"3.6", "4.2", "4.10"}));
  EXPECT_EQ(scan()[0].addonURL, addon("3.6"));
}

// A folder is ours only when its text carries the marker and the record lists it, and an absent
// folder is empty.
TEST_F(BlenderInstallerTest, ClassifiesByMarkerRecordAndKind) {
  placeAddon("4.2");
  std::set<std::string> recorded{addon("4.2").string()};
  EXPECT_EQ(classifyBlenderAddon(addon("4.2"), recorded), BlenderInstallStatus::ours);
  EXPECT_EQ(classifyBlenderAddon(addon("4.2"), {}), BlenderInstallStatus::unrecognized);
  // A folder that does not exist is empty whatever the record says.
  EXPECT_EQ(classifyBlenderAddon(addon("4.1"), recorded), BlenderInstallStatus::empty);

  // A record entry with detours still names the same folder.
  writeRecord({(versions() / "4.2" / "." / "scripts" / "x" / ".." / "addons" / "qel_tarrow_blender").string()});
  EXPECT_EQ(scan()[0].status, BlenderInstallStatus::ours);
  // A record written under another service id is ignored, so the same folder falls back to
  // unrecognized.
  writeRecord({addon("4.2").string()}, "houdini");
  EXPECT_EQ(scan()[0].status, BlenderInstallStatus::unrecognized);

  // Each of these five folders is recorded yet unrecognized: foreign __init__ text, the 4.4 byte
  // string, a folder without __init__.py, a plain file where the folder should be, and a symlink.
  writeFile(addon("4.3") / "__init__.py", "print('someone else')\n");
  writeFile(addon("4.4") / "__init__.py", std::string("\xff\xfe qel-agent", 12));
  fs::create_directories(addon("4.5"));
  writeFile(addon("4.6").parent_path() / "qel_tarrow_blender", "a file");
  fs::create_directories(addons("4.7"));
  // The symlink points at the owned 4.2 add-on, yet it still classifies as unrecognized.
  fs::create_directory_symlink(addon("4.2"), addon("4.7"));
  for (const char* version : {"4.3", "4.4", "4.5", "4.6", "4.7"}) {
    std::set<std::string> all{addon(version).string(), addon("4.2").string()};
    EXPECT_EQ(classifyBlenderAddon(addon(version), all), BlenderInstallStatus::unrecognized) << version;
  }
}

// Versions are installed in version order, unknown selections are dropped, and the record keeps
// its existing entry and appends the new one after it.
TEST_F(BlenderInstallerTest, InstallsIntoEmptyAndOwnVersionsInVersionOrder) {
  fs::create_directories(versions() / "4.1");
  placeAddon("4.2", "# qel-agent v1\n");
  fs::create_directories(record.parent_path());
  writeRecord({addon("4.2").string()});

  // 9.9 is not a scanned version and is ignored without a message; the result lists 4.1 before 4.2
  // even though 4.2 was selected first.
  auto outcome = install({"4.2", "4.1", "9.9"});
  EXPECT_EQ(outcome.message(),
            "已为 Blender 4.1、4.2 安装 qel-agent。请在 Blender 偏好设置中启用插件，然后在 3D 视图右侧侧栏打开 qel-agent 并点击 Start。");
  EXPECT_EQ(readFile(addon("4.1") / "protocol.py"), "# protocol v2\n");
  EXPECT_EQ(readFile(addon("4.2") / "__init__.py"), "# qel-agent v2\n");
  EXPECT_FALSE(hasStaging("4.1"));
  EXPECT_FALSE(hasStaging("4.2"));
  auto stored = readBlenderInstallRecord(record);
  ASSERT_TRUE(stored);
  // The earlier 4.2 entry keeps its place and 4.1 is appended after it.
  EXPECT_EQ(stored->paths, (std::vector<std::string>{addon("4.2").string(), addon("4.1").string()}));

  // This record orders its keys alphabetically, spells the key serviceID, keeps slashes unescaped
  // and ends without a newline.
  std::string text = readFile(record);
  auto at = [&](const char* key) { return text.find(std::string("\"") + key + "\""); };
  EXPECT_LT(at("installedAt"), at("paths"));
  EXPECT_LT(at("paths"), at("schema"));
  EXPECT_LT(at("schema"), at("serviceID"));
  EXPECT_EQ(text.find("\\/"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

// One unrecognized selection refuses the whole install before anything is written, so 4.1 does not
// even get an addons folder.
TEST_F(BlenderInstallerTest, RefusesAnyUnrecognizedVersionAndMissingPayload) {
  fs::create_directories(versions() / "4.1");
  placeAddon("4.2", "# a hand-made add-on\n");
  EXPECT_EQ(install({"4.1", "4.2"}).message(), "发现未识别的 Blender 插件目录，未覆盖：" + addon("4.2").string());
  EXPECT_FALSE(fs::exists(addons("4.1")));
  EXPECT_EQ(readFile(addon("4.2") / "__init__.py"), "# a hand-made add-on\n");

  // Without protocol.py the payload is incomplete; the refusal names the payload folder and is
  // reported even though the selection is empty.
  fs::remove(servicesRoot / "blender" / "qel_tarrow_blender" / "protocol.py");
  EXPECT_EQ(install({}).message(), "找不到 Blender 插件载荷：" + (servicesRoot / "blender" / "qel_tarrow_blender").string());
  // A payload path that leaves the services root is not looked at.
  writeFile(temp / "elsewhere" / "__init__.py", "x");
  writeFile(temp / "elsewhere" / "protocol.py", "x");
  // Called directly with the default operations; the reported path has its '..' resolved, and
  // existing files outside the services root are still reported missing.
  EXPECT_EQ(installBlenderAddon(servicesRoot, "../elsewhere", {"4.1"}, home, record).message(),
            "找不到 Blender 插件载荷：" + (temp / "elsewhere").string());
}

// The second counted write fails, and the outcome shows it falls within 4.2's step: 4.2 is
// restored to v1 while 4.1 keeps v2. Staging is cleaned in both folders, and the record still
// lists both paths.
TEST_F(BlenderInstallerTest, FailedRecordWriteRollsBackOnlyTheFailingVersion) {
  fs::create_directories(versions() / "4.1");
  placeAddon("4.2", "# qel-agent v1\n");
  fs::create_directories(record.parent_path());
  writeRecord({addon("4.2").string()});
  FileOperations operations = FileOperations::standard();
  int writes = 0;
  auto realWrite = operations.writeFile;
  operations.writeFile = [&](const fs::path& target, std::string_view bytes, mode_t mode,
                             std::optional<posix::FileOwner> owner) {
    // The system_error text ends up after the failure prefix that is checked below.
    if (++writes == 2) throw std::system_error(std::make_error_code(std::errc::no_space_on_device), target.string());
    realWrite(target, bytes, mode, owner);
  };

  auto outcome = install({"4.1", "4.2"}, operations);
  EXPECT_EQ(outcome.message().rfind("安装 Blender 插件失败：", 0), 0u) << outcome.message();
  EXPECT_EQ(readFile(addon("4.2") / "__init__.py"), "# qel-agent v1\n");
  EXPECT_EQ(readFile(addon("4.1") / "__init__.py"), "# qel-agent v2\n");
  EXPECT_FALSE(hasStaging("4.1"));
  EXPECT_FALSE(hasStaging("4.2"));
  EXPECT_EQ(readBlenderInstallRecord(record)->paths,
            (std::vector<std::string>{addon("4.2").string(), addon("4.1").string()}));
}

// When a failed swap has to be undone but moving the old copy, named previous, back into place
// fails, the staging folder is kept with that copy inside it. The error is then reported against
// the add-on path.
TEST_F(BlenderInstallerTest, StagingFolderStaysWhenThePreviousCopyCannotGoBack) {
  placeAddon("4.2", "# qel-agent v1\n");
  fs::create_directories(record.parent_path());
  writeRecord({addon("4.2").string()});
  FileOperations operations = FileOperations::standard();
  auto realMove = operations.moveItem;
  // Every write fails, which forces the rollback path.
  operations.writeFile = [](const fs::path& target, std::string_view, mode_t, std::optional<posix::FileOwner>) {
    throw std::system_error(std::make_error_code(std::errc::io_error), target.string());
  };
  operations.moveItem = [&](const fs::path& from, const fs::path& to) {
    // Only moves out of an item named previous fail; every other move still runs for real.
    if (from.filename() == "previous") throw std::system_error(std::make_error_code(std::errc::permission_denied), to.string());
    realMove(from, to);
  };

  auto outcome = install({"4.2"}, operations);
  EXPECT_EQ(outcome.message(), "安装 Blender 插件失败：" + addon("4.2").string() + ": Permission denied");
  ASSERT_TRUE(hasStaging("4.2"));
  for (const auto& entry : fs::directory_iterator(addons("4.2"))) {
    if (entry.path().filename().string().rfind(".tarrow-", 0) == 0) {
      EXPECT_EQ(readFile(entry.path() / "previous" / "__init__.py"), "# qel-agent v1\n");
    }
  }
}

TEST_F(BlenderInstallerTest, UninstallKeepsOtherPathsAndDeletesTheRecordAtTheLast) {
  fs::create_directories(versions() / "4.1");
  fs::create_directories(versions() / "4.2");
  placeAddon("3.6", "# hand-made\n");
  ASSERT_FALSE(install({"4.1", "4.2"}).isFailed());
  auto before = readBlenderInstallRecord(record);

  // 3.6 holds a hand-made add-on that the record does not list, so it cannot be uninstalled.
  EXPECT_EQ(uninstallBlenderAddon({"3.6"}, home, record).message(), "没有可卸载的 Blender 插件版本。");
  EXPECT_EQ(uninstallBlenderAddon({}, home, record).message(), "请先勾选要卸载的 Blender 版本。");
  // Versions that cannot be uninstalled are skipped inside a mixed selection, and the message
  // names only 4.2.
  EXPECT_EQ(uninstallBlenderAddon({"4.2", "3.6"}, home, record).message(), "已卸载 Blender 4.2 的 qel-agent。");
  EXPECT_FALSE(fs::exists(addon("4.2")));
  EXPECT_TRUE(fs::exists(addon("3.6")));
  auto after = readBlenderInstallRecord(record);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->paths, std::vector<std::string>{addon("4.1").string()});
  // The install time survives the rewrite of the record.
  EXPECT_EQ(after->installedAt, before->installedAt);

  EXPECT_FALSE(uninstallBlenderAddon({"4.1"}, home, record).isFailed());
  EXPECT_FALSE(fs::exists(record));
  // After the last entry goes the record file is deleted, and a further call reports that there is
  // no record.
  EXPECT_EQ(uninstallBlenderAddon({"4.1"}, home, record).message(), "没有找到 Blender 安装记录。");
}

// Paths are compared after '.', '..' and a trailing slash are normalized away, but the first
// spelling seen is the one kept.
TEST(BlenderRecord, UniquePathsKeepTheFirstSpelling) {
  EXPECT_EQ(uniqueRecordedPaths({"/a/./b", "/a/b", "/c", "/a/x/../b/"}), (std::vector<std::string>{"/a/./b", "/c"}));
}

}  // namespace
}  // namespace tarrow::manager
