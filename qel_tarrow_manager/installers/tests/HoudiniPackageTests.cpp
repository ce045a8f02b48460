/*
 * Tests HoudiniPackageCore: scanning the version folders of a Houdini preferences root, and
 * sorting each version's plugin pointer JSON into ours, unrecognized or empty. Install copies the
 * executor payload into the state folder, writes pointers and a marker, and records the install;
 * uninstall removes pointers by selection. The fixture lays out a fake home with a state folder,
 * the preferences root and a services root holding the payload module. Its helpers fix the payload
 * to houdini/executor and build install records. A FileOperations argument lets a test make one
 * move fail.
 */
#include "InstallerTestSupport.h"
#include "tarrow/manager/installers/HoudiniPackageCore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tarrow::manager {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class HoudiniPackageTest : public ::testing::Test {
 protected:
  HoudiniPackageTest() {
    // Each test starts with payload content "# v2", so a test can change it later and tell which
    // copy is in place.
    writeFile(servicesRoot / "houdini" / "executor" / "python" / "qel_tarrow_plugin_houdini.py", "# v2\n");
  }

  fs::path pointer(const std::string& version) const {
    return preferences / version / "packages" / "qel-tarrow-plugin-houdini.json";
  }
  void writePointer(const std::string& version, const std::string& text) { writeFile(pointer(version), text); }
  void versions(std::initializer_list<const char*> names) {
    for (const char* name : names) fs::create_directories(preferences / name);
  }
  std::vector<std::string> names(const HoudiniScanResult& result) const {
    std::vector<std::string> list;
    for (const auto& listing : result.versions) list.push_back(listing.versionName);
    return list;
  }
  // Runs a full scan and picks one version's status; a missing version fails the test and returns
  // empty only so the caller still gets a value.
  HoudiniPointerStatus status(const std::string& version, std::optional<fs::path> executor = std::nullopt) const {
    for (const auto& listing : HoudiniPackageCore::scan(state, preferences, executor).versions) {
      if (listing.versionName == version) return listing.status;
    }
    ADD_FAILURE() << "no version " << version;
    return HoudiniPointerStatus::empty;
  }
  HoudiniPackageOutcome install(const std::vector<std::string>& selection,
                                const FileOperations& operations = FileOperations::standard()) {
    return HoudiniPackageCore::install(state, preferences, servicesRoot, "houdini/executor",
                                       servicesRoot / "houdini" / "executor", selection, std::nullopt, operations);
  }
  HoudiniPackageOutcome uninstall(const std::vector<std::string>& selection) {
    return HoudiniPackageCore::uninstall(state, preferences, selection, std::nullopt);
  }
  void writeRecord(const nlohmann::json& record) {
    writeFile(state / "installs" / "houdini.json", record.dump());
  }
  // Builds a record with a fixed installedAt and a source of payload plus services root, for tests
  // that need a record without running install.
  nlohmann::json record(const std::vector<std::string>& files, const std::string& payloadDir,
                        const std::string& service = "houdini") const {
    return {{"schema", "qel-plugin-install/v1"}, {"serviceId", service}, {"installedAt", "2025-01-31T08:15:30Z"},
            {"payloadDir", payloadDir}, {"packageFiles", files},
            {"source", {{"payload", "houdini/executor"}, {"from", servicesRoot.string()}}}};
  }

  TempDir temp;
  fs::path state = temp / "home" / "Library" / "Application Support" / "qel-tarrow";
  fs::path preferences = temp / "home" / "Library" / "Preferences" / "houdini";
  fs::path servicesRoot = temp / "tarrows";
  // Where install places the payload copy, state/payloads/houdini.
  fs::path copy = state / "payloads" / "houdini";
};

TEST_F(HoudiniPackageTest, ScanListsVersionFoldersInPlainTextOrder) {
  // The recorded path has a packages/../packages detour; scan reports it collapsed to the plain
  // pointer path, even before the preferences root exists.
  writeRecord(record({(preferences / "20.5" / "packages" / ".." / "packages" / "qel-tarrow-plugin-houdini.json").string()},
                     copy.string()));
  auto missing = HoudiniPackageCore::scan(state, preferences, std::nullopt);
  EXPECT_TRUE(missing.versions.empty());
  EXPECT_EQ(missing.recordedPointerPaths, std::vector<std::string>{pointer("20.5").string()});

  // Names are compared as plain strings, so 10.0 sorts before 9.5. The packages folder, the
  // dot-prefixed folder and the plain files houdini.env and 9.0 are left out.
  versions({"19.5", "20.5", "21.0", "packages", "10.0", "9.5", ".20.0"});
  writeFile(preferences / "houdini.env", "");
  writeFile(preferences / "9.0", "a file");
  auto result = HoudiniPackageCore::scan(state, preferences, std::nullopt);
  EXPECT_EQ(names(result), (std::vector<std::string>{"10.0", "19.5", "20.5", "21.0", "9.5"}));
  // A listing names its pointer path even when no pointer file exists yet; its status is empty.
  EXPECT_EQ(result.versions[0].pointerURL, pointer("10.0"));
  EXPECT_EQ(result.versions[0].status, HoudiniPointerStatus::empty);
}

TEST_F(HoudiniPackageTest, PointerOwnership) {
  fs::path executor = temp / "dev" / "houdini" / "executor";
  fs::path earlier = temp / "old-copy";
  struct Row {
    const char* name;
    std::string text;
    bool withRecord;
    std::optional<fs::path> executor;
    HoudiniPointerStatus status;
  };
  // A pointer is ours when its marker names houdini or its path is our copy, even with a trailing
  // slash, a dot component or a marker naming another service. A recorded payload dir counts only
  // while a record exists, and a development executor only when passed in. Nulls, wrong types,
  // arrays and non-JSON are unrecognized.
  const std::vector<Row> rows = {
      {"marker only", R"({"qelTarrow": {"serviceId": "houdini"}})", false, {}, HoudiniPointerStatus::ours},
      {"copy with slash", R"({"path": ")" + copy.string() + R"(/"})", false, {}, HoudiniPointerStatus::ours},
      {"copy with dot", R"({"path": ")" + (state / "payloads" / "." / "houdini").string() + R"("})", false, {},
       HoudiniPointerStatus::ours},
      {"blender marker, our copy", R"({"path": ")" + copy.string() + R"(", "qelTarrow": {"serviceId": "blender"}})",
       false, {}, HoudiniPointerStatus::ours},
      {"blender marker, other path", R"({"path": "/opt/x", "qelTarrow": {"serviceId": "blender"}})", false, {},
       HoudiniPointerStatus::unrecognized},
      {"recorded payload dir", R"({"path": ")" + earlier.string() + R"("})", true, {}, HoudiniPointerStatus::ours},
      {"recorded payload dir, no record", R"({"path": ")" + earlier.string() + R"("})", false, {},
       HoudiniPointerStatus::unrecognized},
      {"development executor", R"({"path": ")" + executor.string() + R"("})", false, executor,
       HoudiniPointerStatus::ours},
      {"development executor unset", R"({"path": ")" + executor.string() + R"("})", false, {},
       HoudiniPointerStatus::unrecognized},
      {"null path and marker", R"({"path": null, "qelTarrow": null})", false, {}, HoudiniPointerStatus::unrecognized},
      {"path is a number", R"({"path": 3})", false, {}, HoudiniPointerStatus::unrecognized},
      {"array", R"([1, 2])", false, {}, HoudiniPointerStatus::unrecognized},
      {"not JSON", "HOUDINI_PATH = x", false, {}, HoudiniPointerStatus::unrecognized},
  };
  versions({"20.5"});
  for (const auto& row : rows) {
    // Clearing the record each time keeps a withRecord row from leaking into the rows after it.
    fs::remove_all(state / "installs");
    if (row.withRecord) writeRecord(record({}, earlier.string()));
    writePointer("20.5", row.text);
    EXPECT_EQ(status("20.5", row.executor), row.status) << row.name;
  }
}

TEST_F(HoudiniPackageTest, RecordWithoutSourceIsNoRecord) {
  auto incomplete = record({pointer("20.5").string()}, copy.string());
  // A record missing source is rejected whole, so its pointer paths are not reported either.
  incomplete.erase("source");
  writeRecord(incomplete);
  EXPECT_FALSE(readHoudiniInstallRecord(state));
  EXPECT_TRUE(HoudiniPackageCore::scan(state, preferences, std::nullopt).recordedPointerPaths.empty());
}

TEST_F(HoudiniPackageTest, InstallRefusalsWriteNothing) {
  // With no preferences root yet, install refuses before even looking at the selection.
  EXPECT_EQ(install({"20.5"}).message(), "请先安装或至少启动过一次 Houdini。");
  versions({"19.5", "20.5"});
  EXPECT_EQ(install({}).message(), "请先勾选要安装的版本。");
  writePointer("19.5", "{}");
  writePointer("20.5", "{}");
  // With two unrecognized pointers and an unknown version selected, install refuses; once 19.5's
  // pointer is removed, the same selection gets the nothing-selected refusal.
  EXPECT_EQ(install({"22.0"}).message(), "未识别的插件版本未勾选，未写入。");
  fs::remove(pointer("19.5"));
  EXPECT_EQ(install({"22.0"}).message(), "请先勾选要安装的版本。");
  // None of the refusals above created the state folder.
  EXPECT_FALSE(fs::exists(state));
}

TEST_F(HoudiniPackageTest, PayloadSourceMustLieInsideTheServicesRoot) {
  writeFile(temp / "elsewhere" / "python" / "qel_tarrow_plugin_houdini.py", "x");
  // nullopt means the source is accepted, otherwise the offending path comes back. Escaping with
  // .., an absolute path outside the root and a folder without the python module are all refused.
  EXPECT_EQ(HoudiniPackageCore::checkPayloadSource(servicesRoot, "houdini/executor"), std::nullopt);
  EXPECT_EQ(HoudiniPackageCore::checkPayloadSource(servicesRoot, "../elsewhere"), (temp / "elsewhere").string());
  EXPECT_EQ(HoudiniPackageCore::checkPayloadSource(servicesRoot, (temp / "elsewhere").string()),
            (temp / "elsewhere").string());
  fs::create_directories(servicesRoot / "empty");
  EXPECT_EQ(HoudiniPackageCore::checkPayloadSource(servicesRoot, "empty"), (servicesRoot / "empty").string());
  // joinPath collapses repeated slashes and drops the trailing one, and an empty relative part
  // gives the bare base.
  EXPECT_EQ(HoudiniPackageCore::joinPath("houdini//executor/", "/base").string(), "/base/houdini/executor");
  EXPECT_EQ(HoudiniPackageCore::joinPath("", "/base/").string(), "/base");
  auto refused = HoudiniPackageOutcome::installFailed(HoudiniPackageOutcome::Failure::sourceNotFound, "/x");
  EXPECT_EQ(refused.message(), "找不到执行器载荷：/x");
}

TEST_F(HoudiniPackageTest, InstallWritesCopyMarkerPointersAndRecord) {
  versions({"19.5", "20.5", "21.0"});
  writePointer("19.5", R"({"qelTarrow": {"serviceId": "houdini"}})");
  writePointer("21.0", R"({"path": "/opt/foreign"})");
  // A staging folder left from an earlier run, which install must clear.
  writeFile(state / "payloads" / "houdini.new" / "stale.txt", "left over");

  // Selections may be full pointer paths or version names. 21.0's foreign pointer is overwritten
  // because it was selected. 19.5 is already ours but unselected, so it joins the record but not
  // outcome.paths.
  auto outcome = install({pointer("20.5").string(), "21.0"});
  ASSERT_EQ(outcome.kind, HoudiniPackageOutcome::Kind::installSucceeded) << outcome.message();
  EXPECT_EQ(outcome.message(), "已为 2 个版本写入插件指针。请重启 Houdini 后生效。Start 和网关仍要自己做。");
  EXPECT_EQ(outcome.paths, (std::vector<std::string>{pointer("20.5").string(), pointer("21.0").string()}));
  EXPECT_EQ(outcome.payloadDir, copy.string());
  EXPECT_FALSE(fs::exists(state / "payloads" / "houdini.new"));
  EXPECT_EQ(readFile(copy / "python" / "qel_tarrow_plugin_houdini.py"), "# v2\n");
  EXPECT_EQ(status("21.0"), HoudiniPointerStatus::ours);

  auto stored = readHoudiniInstallRecord(state);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->packageFiles,
            (std::vector<std::string>{pointer("19.5").string(), pointer("20.5").string(), pointer("21.0").string()}));
  EXPECT_EQ(stored->source.from, servicesRoot.string());
  EXPECT_EQ(stored->source.payload, "houdini/executor");
  // The record leaves slashes unescaped, while the pointer text below escapes every slash.
  EXPECT_EQ(readFile(state / "installs" / "houdini.json").find("\\/"), std::string::npos);

  auto escaped = [](std::string path) {
    std::string out;
    for (char c : path) out += c == '/' ? std::string("\\/") : std::string(1, c);
    return out;
  };
  // Exact pointer text: sorted keys, two-space indent, escaped slashes and a final newline, with
  // the copy's python folder prepended to PYTHONPATH.
  EXPECT_EQ(readFile(pointer("20.5")),
            "{\n"
            "  \"env\": [\n"
            "    {\n"
            "      \"PYTHONPATH\": {\n"
            "        \"method\": \"prepend\",\n"
            "        \"value\": [\n"
            "          \"" + escaped((copy / "python").string()) + "\"\n"
            "        ]\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"path\": \"" + escaped(copy.string()) + "\",\n"
            "  \"qelTarrow\": {\n"
            "    \"schema\": \"qel-plugin-install\\/v1\",\n"
            "    \"serviceId\": \"houdini\"\n"
            "  }\n"
            "}\n");
  // The marker inside the copy shares the record's installedAt and names the absolute executor
  // folder as its source.
  EXPECT_EQ(readFile(copy / "qel-tarrow.json"),
            "{\n"
            "  \"installedAt\": \"" + stored->installedAt + "\",\n"
            "  \"serviceId\": \"houdini\",\n"
            "  \"source\": \"" + escaped((servicesRoot / "houdini" / "executor").string()) + "\"\n"
            "}\n");
  std::string recordText = readFile(state / "installs" / "houdini.json");
  ASSERT_FALSE(recordText.empty());
  EXPECT_EQ(recordText.back(), '\n');
  // The keys must appear at rising offsets, so top-level keys and those inside source are each in
  // sorted order.
  std::vector<size_t> keyOrder;
  for (const char* key : {"\"installedAt\"", "\"packageFiles\"", "\"payloadDir\"", "\"schema\"", "\"serviceId\"",
                          "\"source\"", "\"from\"", "\"payload\""}) {
    keyOrder.push_back(recordText.find(key));
  }
  EXPECT_TRUE(std::is_sorted(keyOrder.begin(), keyOrder.end())) << recordText;
  // npos would sort last unnoticed, so this count also checks that every key is present.
  EXPECT_EQ(std::count(keyOrder.begin(), keyOrder.end(), std::string::npos), 0);
}

TEST_F(HoudiniPackageTest, FailedReplacementPutsTheOldCopyBack) {
  versions({"20.5"});
  ASSERT_FALSE(install({"20.5"}).isFailure());
  writeFile(servicesRoot / "houdini" / "executor" / "python" / "qel_tarrow_plugin_houdini.py", "# v3\n");
  FileOperations operations = FileOperations::standard();
  auto realMove = operations.moveItem;
  // Only moving the staging folder houdini.new fails, with EIO; every other move goes through the
  // real operation.
  operations.moveItem = [&](const fs::path& from, const fs::path& to) {
    if (from.filename() == "houdini.new") throw std::system_error(std::make_error_code(std::errc::io_error), to.string());
    realMove(from, to);
  };
  auto outcome = install({"20.5"}, operations);
  // The message joins the text, the copy path, a full-width colon and the system's description.
  EXPECT_EQ(outcome.message(), "无法替换载荷拷贝 " + copy.string() + "：" + std::generic_category().message(EIO));
  // The earlier v2 copy, with its marker, is back in place; no staging or previous folder is left,
  // and the pointer still counts as ours.
  EXPECT_EQ(readFile(copy / "python" / "qel_tarrow_plugin_houdini.py"), "# v2\n");
  EXPECT_TRUE(fs::exists(copy / "qel-tarrow.json"));
  EXPECT_FALSE(fs::exists(state / "payloads" / "houdini.new"));
  EXPECT_FALSE(fs::exists(state / "payloads" / "houdini.previous"));
  EXPECT_EQ(status("20.5"), HoudiniPointerStatus::ours);
}

// The text names the path once, in its own words, then gives the system's description.
TEST_F(HoudiniPackageTest, FailedPointerWriteNamesThePointerOnce) {
  versions({"20.5"});
  // A file where the packages folder belongs makes the pointer write fail with ENOTDIR.
  writeFile(preferences / "20.5" / "packages", "a file where the folder should be");
  EXPECT_EQ(install({"20.5"}).message(),
            "无法写入 " + pointer("20.5").string() + "：" + std::generic_category().message(ENOTDIR));
}

TEST_F(HoudiniPackageTest, UninstallRemovesOnlyRecordedOwnPointers) {
  // With no record, uninstall refuses; a record for another service counts as no record.
  EXPECT_EQ(uninstall({"20.5"}).message(), "没有安装记录，无法按勾选卸载");
  versions({"19.5", "20.5"});
  writeRecord(record({pointer("20.5").string()}, copy.string(), "blender"));
  EXPECT_EQ(uninstall({"20.5"}).message(), "没有安装记录，无法按勾选卸载");

  ASSERT_FALSE(install({"19.5", "20.5"}).isFailure());
  auto before = readHoudiniInstallRecord(state);
  // Only the 20.5 pointer goes: the copy stays because 19.5 still uses it, and the record shrinks
  // but keeps its installedAt.
  EXPECT_EQ(uninstall({"20.5"}).message(), "已卸载。若 Houdini 仍在运行，请重启后才卸干净。");
  EXPECT_FALSE(fs::exists(pointer("20.5")));
  EXPECT_TRUE(fs::exists(copy));
  auto after = readHoudiniInstallRecord(state);
  EXPECT_EQ(after->packageFiles, std::vector<std::string>{pointer("19.5").string()});
  EXPECT_EQ(after->installedAt, before->installedAt);

  // Once 19.5 holds a foreign pointer it is no longer ours, so uninstall refuses and leaves the
  // file.
  writePointer("19.5", R"({"path": "/opt/foreign"})");
  EXPECT_EQ(uninstall({"19.5"}).message(), "没有可卸载的已安装版本。");
  EXPECT_TRUE(fs::exists(pointer("19.5")));
}

TEST_F(HoudiniPackageTest, LastRemovalDeletesCopyAndRecord) {
  versions({"20.5"});
  ASSERT_FALSE(install({"20.5"}).isFailure());
  // Removing the last pointer also deletes the payload copy and the record.
  EXPECT_FALSE(uninstall({"20.5"}).isFailure());
  EXPECT_FALSE(fs::exists(pointer("20.5")));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(state / "installs" / "houdini.json"));
}

TEST_F(HoudiniPackageTest, LastRemovalLeavesForeignPayloadFoldersAndPointersOutsideTheRoot) {
  versions({"20.5"});
  fs::path outside = temp / "dev-executor";
  writeFile(outside / "qel-tarrow.json", "{}");
  fs::path stray = temp / "stray" / "20.5" / "packages" / "qel-tarrow-plugin-houdini.json";
  writeFile(stray, R"({"qelTarrow": {"serviceId": "houdini"}})");
  writePointer("20.5", R"({"path": ")" + outside.string() + R"("})");
  writeRecord(record({stray.string(), pointer("20.5").string()}, outside.string()));

  // The stray pointer outside the preferences root stays, and so does the payload folder outside
  // the state folder. Only the pointer under preferences and the record go.
  EXPECT_FALSE(uninstall({"20.5", stray.string()}).isFailure());
  EXPECT_TRUE(fs::exists(stray));
  EXPECT_FALSE(fs::exists(pointer("20.5")));
  EXPECT_TRUE(fs::exists(outside / "qel-tarrow.json"));
  EXPECT_FALSE(fs::exists(state / "installs" / "houdini.json"));
}

}  // namespace
}  // namespace tarrow::manager
