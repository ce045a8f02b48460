/*
 * Tests how AEInstanceDetector::classify turns process snapshots into none, one, multiple or
 * unknown, and how the posix bundle helpers read Info.plist and map an executable path to its
 * bundle. The last test classifies real processes spawned from fake bundles. The classify table
 * shows the ranking: an entry with missing data makes the answer unknown unless two matching
 * instances already make it multiple. Terminated entries, entries without a bundle and entries
 * with non-matching names or executables are skipped, and a repeated pid counts once.
 * FakeBundleProcess writes a bundle whose executable links to /bin/sleep, spawns it, and kills and
 * reaps it on destruction.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempFolder.h"
#include "tarrow/framewarden/AEInstanceDetector.h"
#include "tarrow/posix/BundleInfo.h"
#include "tarrow/testing/WaitUntil.h"

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace tarrow::framewarden {
namespace {

using ProcessSnapshot = AEInstanceDetector::ProcessSnapshot;
using test::TempFolder;
namespace fs = std::filesystem;

// Builds a live snapshot whose running and declared executables agree by default, so a row changes
// only the field it tests. The fields are pid, bundle path, running executable, declared
// executable and the terminated flag.
ProcessSnapshot ae(pid_t pid, const std::string& bundle, const std::string& exe = "/b/x",
                   const std::string& declared = "/b/x") {
  return ProcessSnapshot{pid, bundle, exe, declared, false};
}

TEST(AEInstanceClassify, Table) {
  TempFolder tmp;
  // A real file and a link to it let the "symbolic link resolved" row compare a link path with its
  // target.
  fs::create_directories(tmp / "real");
  std::ofstream(tmp / "real/AfterFX") << "x";
  fs::create_symlink(tmp / "real/AfterFX", tmp / "link");
  const std::string app = "/Applications/Adobe After Effects 2025/Adobe After Effects 2025.app";
  const std::string other = "/Applications/Adobe After Effects 2024/Adobe After Effects 2024.app";
  // The missing running executable is what makes this entry uncertain.
  auto uncertain = ProcessSnapshot{9, app, std::nullopt, "/b/x", false};
  struct Row {
    const char* name;
    std::vector<ProcessSnapshot> list;
    AEInstances expected;
  };
  // The bundle name must match exactly in letter case, with a space before the version. A render
  // engine bundle does not count. A pid of zero, or a missing running or declared executable,
  // gives unknown. Dot segments and links are resolved before the running and declared executables
  // are compared, and a trailing slash on the bundle is ignored.
  const std::vector<Row> rows = {
      {"empty", {}, AEInstances::none},
      {"unrelated app", {ae(1, "/Applications/Preview.app")}, AEInstances::none},
      {"one", {ae(1, app)}, AEInstances::one},
      {"two versions", {ae(1, app), ae(2, other)}, AEInstances::multiple},
      {"multiple beats unknown", {ae(1, app), ae(2, other), uncertain}, AEInstances::multiple},
      {"unknown beats one", {ae(1, app), uncertain}, AEInstances::unknown},
      {"no space before version", {ae(1, "/A/Adobe After Effects.app")}, AEInstances::none},
      {"other letter case", {ae(1, "/A/adobe after effects 2025.app")}, AEInstances::none},
      {"render engine ignored", {ae(1, app), ae(2, "/A/Adobe After Effects Render Engine 2025.app")},
       AEInstances::one},
      {"terminated ignored", {ProcessSnapshot{1, app, "/b/x", "/b/x", true}}, AEInstances::none},
      {"no bundle ignored", {ProcessSnapshot{1, std::nullopt, "/b/x", "/b/x", false}}, AEInstances::none},
      {"pid zero", {ae(0, app)}, AEInstances::unknown},
      {"no executable", {uncertain}, AEInstances::unknown},
      {"no declared executable", {ProcessSnapshot{1, app, "/b/x", std::nullopt, false}}, AEInstances::unknown},
      {"different executable skipped", {ae(1, app, "/b/x", "/b/y")}, AEInstances::none},
      {"dot segments standardised", {ae(1, app, "/b/./c/../x", "/b/x")}, AEInstances::one},
      {"symbolic link resolved", {ae(1, app, tmp / "link", tmp / "real/AfterFX")}, AEInstances::one},
      {"same pid twice", {ae(5, app), ae(5, app)}, AEInstances::one},
      {"trailing slash on bundle", {ae(1, app + "/")}, AEInstances::one},
  };
  // The row name is streamed into each failure so the failing row can be identified.
  for (const Row& row : rows) EXPECT_EQ(AEInstanceDetector::classify(row.list), row.expected) << row.name;
}

TEST(BundleInfo, PlistAndBundlePaths) {
  // Only the top-level CFBundleExecutable counts, not the one nested in the array. The comment is
  // skipped, and both the &amp; entity and the hex character reference are decoded.
  const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleDocumentTypes</key>
  <array><dict><key>CFBundleExecutable</key><string>Nested</string></dict></array>
  <!-- a comment -->
  <key>CFBundleName</key><string>After &amp; Effects</string>
  <key>CFBundleExecutable</key>
  <string>After Effects &#x41;</string>
</dict>
</plist>)";
  EXPECT_EQ(posix::plistString(plist, "CFBundleExecutable"), "After Effects A");
  EXPECT_EQ(posix::plistString(plist, "CFBundleName"), "After & Effects");
  EXPECT_EQ(posix::plistString(plist, "Missing"), std::nullopt);
  // A key whose value is not a string element gives nullopt.
  EXPECT_EQ(posix::plistString("<plist><dict><key>CFBundleExecutable</key><true/></dict></plist>",
                               "CFBundleExecutable"),
            std::nullopt);
  // Input with a binary plist header is not parsed and gives nullopt.
  EXPECT_EQ(posix::plistString("bplist00...", "CFBundleExecutable"), std::nullopt);

  // Only a file directly inside Contents/MacOS of an absolute .app path maps to its bundle. Deeper
  // files, relative paths and paths outside a bundle give nullopt.
  EXPECT_EQ(posix::bundlePathOfExecutable("/A/Adobe After Effects 2025.app/Contents/MacOS/After Effects"),
            "/A/Adobe After Effects 2025.app");
  EXPECT_EQ(posix::bundlePathOfExecutable("/A/X.app/Contents/MacOS/Sub/tool"), std::nullopt);
  EXPECT_EQ(posix::bundlePathOfExecutable("rel/X.app/Contents/MacOS/tool"), std::nullopt);
  EXPECT_EQ(posix::bundlePathOfExecutable("/usr/bin/sleep"), std::nullopt);
}

// Another application's Info.plist is read as XML reads it: what XML refuses is
// no answer, what it allows is.
TEST(BundleInfo, PlistIsReadAsXml) {
  // Wraps the inner XML in a prolog, a doctype and a plist root, so each row varies only the part
  // under test.
  auto plist = [](const std::string& inner) {
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">\n"
           "<plist version=\"1.0\">" + inner + "</plist>\n";
  };
  auto executable = [&](const std::string& value) {
    return plist("<dict><key>CFBundleExecutable</key>" + value + "</dict>");
  };
  struct Row {
    const char* name;
    std::string xml;
    std::optional<std::string> value;
  };
  // The NUL row needs the explicit length 25: "<string>" is 8 characters, "After" 5, the NUL 1,
  // "FX" 2 and "</string>" 9. Without it, the literal would end at the NUL.
  const std::vector<Row> rows = {
      {"raw NUL in the string", executable(std::string("<string>After\0FX</string>", 25)), std::nullopt},
      {"raw control character", executable("<string>After\x01" "FX</string>"), std::nullopt},
      {"reference to NUL", executable("<string>After&#0;FX</string>"), std::nullopt},
      {"reference to a control character", executable("<string>After&#x1;FX</string>"), std::nullopt},
      {"raw < in the string", executable("<string>After<FX</string>"), std::nullopt},
      {"element in the string", executable("<string>After<b/>FX</string>"), std::nullopt},
      {"]]> in the string", executable("<string>After]]>FX</string>"), std::nullopt},
      {"dictionary inside an array", plist("<array><dict><key>CFBundleExecutable</key><string>X</string></dict></array>"),
       std::nullopt},
      {"dictionary after another value", plist("<string>s</string><dict><key>CFBundleExecutable</key>"
                                               "<string>X</string></dict>"),
       std::nullopt},
      {"no plist root", "<dict><key>CFBundleExecutable</key><string>X</string></dict>", std::nullopt},
      {"plist only inside a comment", "<!-- <plist> --><x><plist><dict><key>CFBundleExecutable</key>"
                                      "<string>X</string></dict></plist></x>",
       std::nullopt},
      {"comment holding --", plist("<!-- a -- b --><dict><key>CFBundleExecutable</key><string>X</string></dict>"),
       std::nullopt},
      {"comment holding >", plist("<!-->--><dict><!-->--><key>CFBundleExecutable</key><!-->-->"
                                  "<string>AfterFX</string></dict>"),
       "AfterFX"},
      {"comment and CDATA in the string", executable("<string>After<!-- x --><![CDATA[F<&>]]>X</string>"), "AfterF<&>X"},
      {"white space inside tags", "<plist version='1.0' >\n<dict >\n<key >CFBundleExecutable</key >\n"
                                  "<string >AfterFX</string >\n</dict>\n</plist>\n",
       "AfterFX"},
      {"empty string element", executable("<string/>"), ""},
  };
  // Rows with malformed XML, or with no dict directly under the plist root, give nullopt. A
  // comment inside a string is dropped, while CDATA text is kept as written.
  for (const Row& row : rows) {
    EXPECT_EQ(posix::plistString(row.xml, "CFBundleExecutable"), row.value) << row.name;
  }
}

// The declared name is a file inside Contents/MacOS, never a folder on the way.
TEST(BundleInfo, DeclaredExecutableMustNameAFile) {
  TempFolder temp;
  const std::string bundle = temp / "Adobe After Effects 2025.app";
  fs::create_directories(bundle + "/Contents/MacOS");
  // Each pass rewrites Info.plist with a new declared name. Only the plain file name resolves. An
  // empty name, ".", ".." and any name with a slash give nullopt.
  for (const char* declared : {"AfterFX", ".", "..", "", "../AfterFX"}) {
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<plist><dict><key>CFBundleExecutable</key><string>" << declared << "</string></dict></plist>";
    auto path = posix::bundleExecutablePath(bundle);
    if (std::string(declared) == "AfterFX") {
      EXPECT_EQ(path, bundle + "/Contents/MacOS/AfterFX");
    } else {
      EXPECT_EQ(path, std::nullopt) << declared;
    }
  }
}

// A fake bundle whose executable is a link to /bin/sleep, started as a real process.
class FakeBundleProcess {
 public:
  // The link is always named AfterFX while Info.plist declares `declared`. So any other declared
  // name is a mismatch, and an empty one leaves no declared executable.
  FakeBundleProcess(const std::string& bundle, const std::string& declared, const char* seconds) {
    fs::create_directories(bundle + "/Contents/MacOS");
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>" << declared
        << "</string></dict></plist>\n";
    exe_ = bundle + "/Contents/MacOS/AfterFX";
    fs::create_symlink("/bin/sleep", exe_);
    std::string arg0 = exe_;
    // argv[0] is the bundle's executable path, and `seconds` is sleep's only argument.
    char* argv[] = {arg0.data(), const_cast<char*>(seconds), nullptr};
    // pid_ becomes -1 on a failed spawn; the tests assert on it and the destructor skips it.
    if (posix_spawn(&pid_, exe_.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~FakeBundleProcess() {
    if (pid_ > 0) {
      // Killing and then waiting reaps the child, so no process or zombie outlives the test.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Waits for the process to end without reaping it: it stays listed as a zombie.
  void waitUnreaped() {
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so the destructor's waitpid can still reap it.
    waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }
  std::vector<ProcessSnapshot> mine() const {
    std::vector<ProcessSnapshot> out;
    // The kernel may still show the spawning test's image for a moment after
    // the fork; wait until the process runs the bundle's executable.
    tarrow::testing::waitUntil([&] {
      out.clear();
      for (auto& s : AEInstanceDetector::snapshot())
        if (s.pid == pid_) out.push_back(s);
      return !out.empty() && out.front().bundleURL;
    });
    return out;
  }

 private:
  std::string exe_;
  pid_t pid_ = -1;
};

// Each block uses a different year, so every bundle path is distinct. Each process is killed when
// its block ends, before the next one starts.
TEST(AEInstanceDetect, RealProcessesFromAFakeBundle) {
  TempFolder tmp;
  {
    FakeBundleProcess running(tmp / "Adobe After Effects 2099.app", "AfterFX", "60");
    ASSERT_GT(running.pid(), 0);
    auto list = running.mine();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].bundleURL, tmp / "Adobe After Effects 2099.app");
    EXPECT_EQ(AEInstanceDetector::classify(list), AEInstances::one);
  }
  {
    FakeBundleProcess mismatch(tmp / "Adobe After Effects 2098.app", "SomethingElse", "60");
    // The declared SomethingElse differs from the running AfterFX link, so the process is skipped
    // and the answer is none.
    EXPECT_EQ(AEInstanceDetector::classify(mismatch.mine()), AEInstances::none);
  }
  {
    // An empty declared name gives no declared executable, so the answer is unknown.
    FakeBundleProcess undeclared(tmp / "Adobe After Effects 2097.app", "", "60");
    EXPECT_EQ(AEInstanceDetector::classify(undeclared.mine()), AEInstances::unknown);
  }
  {
    // sleep 0 exits at once. The unreaped process is still listed, with isTerminated set, and
    // classify ignores it.
    FakeBundleProcess ended(tmp / "Adobe After Effects 2096.app", "AfterFX", "0");
    ended.waitUnreaped();
    // No wait loop here, because the process has already ended when the snapshot is taken.
    std::vector<ProcessSnapshot> after;
    for (auto& s : AEInstanceDetector::snapshot())
      if (s.pid == ended.pid()) after.push_back(s);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].isTerminated);
    EXPECT_EQ(AEInstanceDetector::classify(after), AEInstances::none);
  }
}

}  // namespace
}  // namespace tarrow::framewarden
