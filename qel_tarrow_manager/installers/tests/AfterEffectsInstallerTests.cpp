/*
 * Exercises the panel installer end to end on a temporary tree. The fixture builds two application
 * roots, a services root holding the .jsx/.jsxinc payload pair and a record path under a fake
 * home, and every scan, install and uninstall call goes through those same roots, record and file
 * access. A ScriptUI Panels folder's status comes from which panel files it holds and whether the
 * record lists each of them. Install rewrites the record, and uninstall trims it and deletes it
 * when its last entry goes. Refusals are checked to leave the disk unchanged, and the record's
 * text layout is pinned by string checks.
 */
#include "InstallerTestSupport.h"
#include "tarrow/manager/installers/AfterEffectsPanelInstaller.h"

#include <gtest/gtest.h>

namespace tarrow::manager {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Two installation roots, a services root with the panel payload, a record location
// and file access that runs the real script as the user.
class AfterEffectsInstallerTest : public ::testing::Test {
 protected:
  // Both roots and the scratch folder must exist before a test runs. The payload is the v2 pair,
  // so reading "panel v2" or "include v2" from a panel folder proves that install really copied.
  AfterEffectsInstallerTest() {
    fs::create_directories(applications);
    fs::create_directories(homeApplications);
    fs::create_directories(temp / "tmp");
    writeFile(servicesRoot / "aftereffects" / "panel" / "qel-agent.jsx", "panel v2");
    writeFile(servicesRoot / "aftereffects" / "panel" / "qel-agent.jsxinc", "include v2");
    // Starts from the system environment and overrides the parts that touch the machine: scratch
    // files go under the test's temp folder, and every folder reports writable, so the user runner
    // is chosen unless a test replaces this predicate.
    access = AfterEffectsFileAccess::Environment::system();
    access.temporaryFolder = temp / "tmp";
    access.isWritableFolder = [](const fs::path&) { return true; };
  }

  // An installation with its application folder and, unless told otherwise, its panel folder.
  fs::path installation(const fs::path& root, const std::string& version, bool withPanels = true) {
    // A version folder counts only with an .app folder of the same name inside it; the 2023 case
    // in the scan test shows a version folder without one being skipped.
    fs::path folder = root / ("Adobe After Effects " + version);
    fs::create_directories(folder / ("Adobe After Effects " + version + ".app"));
    if (withPanels) fs::create_directories(folder / "Scripts" / "ScriptUI Panels");
    // The panel path is returned even when withPanels left it uncreated, so a test can compare a
    // listing's path with a folder that does not exist.
    return folder / "Scripts" / "ScriptUI Panels";
  }

  // Root order decides duplicates: 2025 exists in both roots, and the scan test shows the listing
  // keeps the path from the first root.
  std::vector<fs::path> roots() const { return {applications, homeApplications}; }
  std::vector<AfterEffectsVersionListing> scan() const { return scanAfterEffectsVersions(roots(), record); }
  // The payload is a path relative to servicesRoot; the default names the folder that the
  // constructor filled.
  AfterEffectsInstallOutcome install(const std::vector<std::string>& versions, const std::string& payload = "aftereffects/panel") {
    return installAfterEffectsPanel(servicesRoot, payload, versions, roots(), record, access);
  }
  AfterEffectsInstallOutcome uninstall(const std::vector<std::string>& versions) {
    return uninstallAfterEffectsPanel(versions, roots(), record, access);
  }
  // Writes a record straight to disk with a fixed schema, service id and install time, so a test
  // can start from an earlier install without running one; its folder is created first so the
  // write has somewhere to land.
  void writeRecord(const std::vector<std::string>& files) {
    fs::create_directories(record.parent_path());
    writeAfterEffectsInstallRecord({"qel-plugin-install/v1", "aftereffects", "2025-01-01T00:00:00Z", files}, record);
  }

  TempDir temp;
  fs::path applications = temp / "Applications";
  fs::path homeApplications = temp / "home" / "Applications";
  fs::path servicesRoot = temp / "tarrows";
  // Deriving the record path from the fake home keeps every scan and install away from a real
  // user's record.
  fs::path record = afterEffectsInstallRecordURL(temp / "home");
  AfterEffectsFileAccess::Environment access;
};

// Checks that duplicates across roots collapse into one listing, that order is natural, and that
// folders with no version text, a leading dot, another prefix or no .app inside are all skipped.
TEST_F(AfterEffectsInstallerTest, ScanListsEachVersionOnceInNaturalOrder) {
  fs::path panels2025 = installation(applications, "2025");
  installation(homeApplications, "2025");
  installation(homeApplications, "10");
  installation(applications, "9", false);  // the panel folder need not exist
  // The bare prefix with a trailing space and no version text must not produce a listing with an
  // empty name.
  fs::create_directories(applications / "Adobe After Effects ");
  fs::create_directories(applications / "Adobe After Effects 2023");  // no application inside
  installation(homeApplications, "2023");                            // so the home one is listed
  // A hidden folder is skipped even though it holds a matching .app folder.
  fs::create_directories(applications / ".Adobe After Effects 2022" / ".Adobe After Effects 2022.app");
  fs::create_directories(applications / "Other 2021" / "Other 2021.app");

  auto listings = scan();
  std::vector<std::string> names;
  for (const auto& listing : listings) names.push_back(listing.versionName);
  // Natural order compares the digit runs as numbers, giving 9, 10, 2023, 2025, where plain text
  // order would give 10, 2023, 2025, 9.
  EXPECT_EQ(names, (std::vector<std::string>{"9", "10", "2023", "2025"}));
  EXPECT_EQ(listings[3].scriptUIPanelsURL, panels2025);
  EXPECT_EQ(listings[3].status, AfterEffectsInstallStatus::empty);
  // Three parent hops go from ScriptUI Panels to Scripts, then the version folder, then the root,
  // which proves that 2023 was found under the home root.
  EXPECT_EQ(listings[2].scriptUIPanelsURL.parent_path().parent_path().parent_path(), homeApplications);
}

// Each row rebuilds the panel folder from scratch. The rows show that ours needs a complete file
// pair with every present file recorded, and that either the current names or the legacy names
// count as a pair.
TEST_F(AfterEffectsInstallerTest, StatusFromPresentFilesAndRecord) {
  fs::path panels = temp / "panels";
  auto path = [&](const char* name) { return (panels / name).string(); };
  struct Row {
    const char* name;
    std::vector<const char*> present;
    std::vector<const char*> recorded;
    AfterEffectsInstallStatus status;
  };
  const std::vector<Row> rows = {
      {"nothing", {}, {}, AfterEffectsInstallStatus::empty},
      {"only jsx, recorded", {"qel-agent.jsx"}, {"qel-agent.jsx"}, AfterEffectsInstallStatus::unrecognized},
      {"pair recorded", {"qel-agent.jsx", "qel-agent.jsxinc"}, {"qel-agent.jsx", "qel-agent.jsxinc"},
       AfterEffectsInstallStatus::ours},
      {"pair, one unrecorded", {"qel-agent.jsx", "qel-agent.jsxinc"}, {"qel-agent.jsx"},
       AfterEffectsInstallStatus::unrecognized},
      {"legacy pair recorded", {"qel-aftereffects.jsx", "qel-aftereffects.jsxinc"},
       {"qel-aftereffects.jsx", "qel-aftereffects.jsxinc"}, AfterEffectsInstallStatus::ours},
  };
  for (const auto& row : rows) {
    fs::remove_all(panels);
    fs::create_directories(panels);
    for (const char* name : row.present) writeFile(panels / name, "x");
    std::set<std::string> recorded;
    // Record entries are full path strings, matching how the stored record lists its files.
    for (const char* name : row.recorded) recorded.insert(path(name));
    EXPECT_EQ(afterEffectsPanelStatus(panels, recorded), row.status) << row.name;
  }
}

// A recorded legacy pair is swapped for the new pair in one user-run script, and afterwards the
// record lists only the new files.
TEST_F(AfterEffectsInstallerTest, InstallReplacesRecordedLegacyFilesInOneRun) {
  fs::path panels = installation(applications, "2024");
  writeFile(panels / "qel-aftereffects.jsx", "legacy");
  writeFile(panels / "qel-aftereffects.jsxinc", "legacy");
  writeRecord({(panels / "qel-aftereffects.jsx").string(), (panels / "qel-aftereffects.jsxinc").string()});
  int runs = 0;
  // Counts each run but still hands the command to runShell, so the files really change on disk
  // and the later reads mean something.
  access.userRunner = [&](const AfterEffectsFileAccess::ShellCommand& command) {
    ++runs;
    AfterEffectsFileAccess::runShell(command, {});
  };

  auto outcome = install({"2024"});
  EXPECT_EQ(outcome.message(),
            "已为 After Effects 2024 安装 qel-agent。请从对应版本的窗口菜单打开；首次使用时在 AE 中允许脚本写文件和访问网络。"
            "旧面板需要关闭后重新打开。");
  // Removing the legacy files and copying the new pair both happen inside this single run.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(readFile(panels / "qel-agent.jsx"), "panel v2");
  EXPECT_EQ(readFile(panels / "qel-agent.jsxinc"), "include v2");
  EXPECT_FALSE(testing::exists(panels / "qel-aftereffects.jsx"));
  EXPECT_FALSE(testing::exists(panels / "qel-aftereffects.jsxinc"));
  auto stored = readAfterEffectsInstallRecord(record);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->files,
            (std::vector<std::string>{(panels / "qel-agent.jsx").string(), (panels / "qel-agent.jsxinc").string()}));
  // After install the scan agrees with the record: the new pair is present and fully recorded.
  EXPECT_EQ(scan()[0].status, AfterEffectsInstallStatus::ours);

  // Pins the record's text: it begins with the files key, ends with a newline and leaves slashes
  // unescaped.
  std::string text = readFile(record);
  EXPECT_EQ(text.rfind("{\n  \"files\": [", 0), 0u) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("\\/"), std::string::npos);
  EXPECT_NE(text.find("\"schema\": \"qel-plugin-install/v1\""), std::string::npos);
  EXPECT_NE(text.find("\"serviceId\": \"aftereffects\""), std::string::npos);
}

// Legacy files that the record does not list are left as they are; install still succeeds, but the
// leftover file makes the folder unrecognized.
TEST_F(AfterEffectsInstallerTest, UnrecordedLegacyFilesStayAndMakeTheVersionUnrecognized) {
  fs::path panels = installation(applications, "2024");
  writeFile(panels / "qel-aftereffects.jsx", "somebody's");
  EXPECT_FALSE(install({"2024"}).isFailed());
  EXPECT_EQ(readFile(panels / "qel-aftereffects.jsx"), "somebody's");
  EXPECT_EQ(scan()[0].status, AfterEffectsInstallStatus::unrecognized);
}

// Refusals are checked in the order install applies them: nothing detected, then a missing
// payload, then an empty or unknown selection, then a missing panel folder.
TEST_F(AfterEffectsInstallerTest, RefusalsInOrderChangeNothing) {
  // No installation exists yet, so this refusal comes before the payload or the selection is
  // considered.
  EXPECT_EQ(install({}).message(), "没有检测到已安装的 After Effects 版本。");
  // 2025 is not installed at this point, which shows that the payload check runs ahead of any
  // selection check.
  EXPECT_EQ(install({"2025"}, "aftereffects/none").message(),
            "找不到面板载荷：" + (servicesRoot / "aftereffects" / "none" / "qel-agent.jsx").string());
  // A payload that climbs out of the services root is never read, even when it exists.
  writeFile(temp / "elsewhere" / "qel-agent.jsx", "x");
  writeFile(temp / "elsewhere" / "qel-agent.jsxinc", "x");
  // The reported path has the '..' resolved, and install treats it as missing even though both
  // files exist there.
  EXPECT_EQ(install({"2025"}, "../elsewhere").message(), "找不到面板载荷：" + (temp / "elsewhere" / "qel-agent.jsx").string());
  // An absolute payload path is taken inside the services root.
  installation(applications, "2025");
  EXPECT_FALSE(install({"2025"}, "/aftereffects/panel").isFailed());

  installation(applications, "2026", false);
  EXPECT_EQ(install({}).message(), "请先勾选要安装的 After Effects 版本。");
  // A version that is not installed counts as no selection rather than producing an error of its
  // own.
  EXPECT_EQ(install({"1999"}).message(), "请先勾选要安装的 After Effects 版本。");
  // 2026 was created without a panel folder; the refusal names the expected path, and the next
  // check shows install did not create it.
  EXPECT_EQ(install({"2026"}).message(),
            "找不到 After Effects 2026 的 ScriptUI Panels 目录：" +
                (applications / "Adobe After Effects 2026" / "Scripts" / "ScriptUI Panels").string());
  EXPECT_FALSE(fs::exists(applications / "Adobe After Effects 2026" / "Scripts"));
}

// When one selected folder is not writable, both versions go through a single privileged run.
// Cancelling it aborts the whole install: the old file stays, no record is written and no scratch
// files are left behind.
TEST_F(AfterEffectsInstallerTest, CancelledAuthorizationLeavesFilesAndRecord) {
  fs::path panels = installation(applications, "2025");
  installation(homeApplications, "2024");
  writeFile(panels / "qel-agent.jsx", "old");
  // Only the 2025 panel folder reports unwritable, and that alone is enough to force the
  // privileged runner.
  access.isWritableFolder = [&](const fs::path& folder) { return folder != panels; };
  int privilegedRuns = 0;
  access.privilegedRunner = [&](const AfterEffectsFileAccess::ShellCommand&) {
    ++privilegedRuns;
    // Throwing from the runner is how a cancelled authorization reaches install, which puts this
    // text into its failure message.
    throw PanelFileError("已取消管理员授权。请重新操作并在系统窗口中完成授权。", -128);
  };
  // Two versions, one of them in a folder the user may not write: one authorization.
  EXPECT_EQ(install({"2024", "2025"}).message(), "安装失败：已取消管理员授权。请重新操作并在系统窗口中完成授权。");
  EXPECT_EQ(privilegedRuns, 1);
  EXPECT_EQ(readFile(panels / "qel-agent.jsx"), "old");
  EXPECT_FALSE(fs::exists(record));
  // Staged copies in the scratch folder are cleaned up on this failure path too.
  EXPECT_TRUE(fs::is_empty(temp / "tmp"));
}

// Uninstall removes only the chosen version's recorded files, keeps unrelated files and the
// original install time, and deletes the record once it would be empty; a further uninstall then
// reports that there is no record.
TEST_F(AfterEffectsInstallerTest, UninstallKeepsOtherVersionsAndDeletesTheRecordAtTheLast) {
  fs::path panels2024 = installation(applications, "2024");
  fs::path panels2025 = installation(applications, "2025");
  ASSERT_FALSE(install({"2024", "2025"}).isFailed());
  // A file the installer never wrote has to survive when its folder's panel is uninstalled.
  writeFile(panels2025 / "notes.txt", "mine");
  auto before = readAfterEffectsInstallRecord(record);
  ASSERT_TRUE(before);

  EXPECT_EQ(uninstall({"2025"}).message(), "已卸载 After Effects 2025 的面板。已经打开的 AE 需要关闭面板或重新打开后生效。");
  auto after = readAfterEffectsInstallRecord(record);
  ASSERT_TRUE(after);
  // The install time is carried over, not refreshed, when the record is rewritten.
  EXPECT_EQ(after->installedAt, before->installedAt);
  EXPECT_EQ(after->files,
            (std::vector<std::string>{(panels2024 / "qel-agent.jsx").string(), (panels2024 / "qel-agent.jsxinc").string()}));
  EXPECT_TRUE(fs::exists(panels2025 / "notes.txt"));
  // Index 1 is 2025 in natural order, now back to empty.
  EXPECT_EQ(scan()[1].status, AfterEffectsInstallStatus::empty);

  // An empty selection is refused; 2024 stays recorded, as the next uninstall shows.
  EXPECT_EQ(uninstall({}).message(), "请先勾选要卸载的 After Effects 版本。");
  EXPECT_FALSE(uninstall({"2024"}).isFailed());
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(uninstall({"2024"}).message(), "没有找到 After Effects 安装记录。");
}

// Uninstall acts only on versions whose recorded files are still present, so after a hand deletion
// nothing is uninstallable and the record keeps both entries.
TEST_F(AfterEffectsInstallerTest, FilesDeletedByHandStayRecordedAndAreNotUninstallable) {
  fs::path panels = installation(applications, "2025");
  ASSERT_FALSE(install({"2025"}).isFailed());
  fs::remove(panels / "qel-agent.jsx");
  fs::remove(panels / "qel-agent.jsxinc");
  EXPECT_EQ(uninstall({"2025"}).message(), "没有可卸载的 After Effects 面板版本。");
  EXPECT_EQ(readAfterEffectsInstallRecord(record)->files.size(), 2u);
}

// A files value that is not a list, or text that is not JSON at all, both read back as no record
// rather than raising an error.
TEST_F(AfterEffectsInstallerTest, UnreadableRecordMeansNoRecord) {
  writeFile(record, "{\"files\": \"not a list\", \"schema\": \"x\", \"serviceId\": \"aftereffects\", \"installedAt\": \"t\"}");
  EXPECT_FALSE(readAfterEffectsInstallRecord(record));
  writeFile(record, "not json");
  EXPECT_FALSE(readAfterEffectsInstallRecord(record));
}

}  // namespace
}  // namespace tarrow::manager
