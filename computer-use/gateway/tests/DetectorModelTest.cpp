/*
 * Checks how the control-detector model is found and loaded. locate is tried against a temporary
 * directory laid out as an application bundle, an executable reached by a symlink, an environment
 * override and a per-user package. Holder is checked to load at most once and to report a status
 * word for each outcome. Every test gets a fresh directory under /tmp that is removed afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tarrow/deskwarden/DetectorModel.h"

using namespace tarrow::deskwarden;
namespace fs = std::filesystem;
using Failure = tarrow::image::UIDetector::Failure;

namespace {

struct Models : ::testing::Test {
  fs::path root;
  Models() {
    char pattern[] = "/tmp/deskwarden-models-XXXXXX";
    // mkdtemp replaces XXXXXX with a unique name and creates the directory.
    root = ::mkdtemp(pattern);
  }
  ~Models() override { fs::remove_all(root); }
};

}  // namespace

TEST_F(Models, FoundBesideTheRealExecutable) {
  // A bundle with the model, and a link to its executable from elsewhere.
  fs::create_directories(root / "Tarrow.app/Contents/MacOS");
  fs::create_directories(root / "Tarrow.app/Contents/Resources/tarrows/computer-use/models/ControlDetector.mlmodelc");
  std::ofstream(root / "Tarrow.app/Contents/MacOS/Deskwarden") << "x";
  fs::create_directories(root / "bin");
  // The executable is reached through a link in bin, so locate must resolve the link to find the
  // bundle's Resources.
  fs::create_symlink(root / "Tarrow.app/Contents/MacOS/Deskwarden", root / "bin/Deskwarden");
  fs::path bundled = root / "Tarrow.app/Contents/Resources/tarrows/computer-use/models/ControlDetector.mlmodelc";

  DetectorModel::Locations l;
  l.executable = root / "bin/Deskwarden";
  EXPECT_EQ(DetectorModel::locate(l), bundled);
  l.environmentPath = "";  // empty: as if absent
  EXPECT_EQ(DetectorModel::locate(l), bundled);
  l.environmentPath = (root / "nowhere").string();  // set but missing: no model at all
  EXPECT_EQ(DetectorModel::locate(l), std::nullopt);
  fs::create_symlink(root / "gone", root / "dangling");  // a link to nothing is no model either
  l.environmentPath = (root / "dangling").string();
  EXPECT_EQ(DetectorModel::locate(l), std::nullopt);

  // The per-user package is the last resort.
  DetectorModel::Locations user;
  // An executable with no bundle nearby leaves only the home directory, which is empty until the
  // package is created there.
  user.executable = root / "bin/elsewhere";
  user.home = root / "home";
  EXPECT_EQ(DetectorModel::locate(user), std::nullopt);
  fs::create_directories(root / "home/Library/Application Support/qel-tarrow/models/ControlDetector.mlpackage");
  EXPECT_EQ(DetectorModel::locate(user),
            root / "home/Library/Application Support/qel-tarrow/models/ControlDetector.mlpackage");

  // The process's own locations come from /proc/self/exe, not from argv[0].
  auto own = DetectorModel::Locations::ofProcess();
  ASSERT_TRUE(own.executable);
  // Both paths are canonicalised, since either one may pass through links.
  EXPECT_EQ(fs::canonical(*own.executable), fs::canonical("/proc/self/exe"));
}

TEST_F(Models, LoadedOnceWithItsStatusWord) {
  fs::create_directories(root / "model");
  struct Row {
    std::function<std::shared_ptr<tarrow::image::UIDetector>()> make;
    std::string word;
    bool logged;
  };
  // An unsupported-system failure gives "unsupported" with no log line; any other exception gives
  // "failed" and one line with its message.
  for (const Row& r : std::vector<Row>{
           {[]() -> std::shared_ptr<tarrow::image::UIDetector> {
              throw Failure(Failure::Kind::unsupportedSystem, "old system");
            },
            "unsupported", false},
           {[]() -> std::shared_ptr<tarrow::image::UIDetector> { throw std::runtime_error("broken model"); },
            "failed", true},
       }) {
    std::vector<std::string> lines;
    int calls = 0;
    DetectorModel::Holder holder(
        [&] {
          DetectorModel::Locations l;
          l.environmentPath = (root / "model").string();
          return l;
        },
        [&](const fs::path&) {
          ++calls;
          return r.make();
        },
        [&](const std::string& line) { lines.push_back(line); });
    // Nothing loads before get(), and two gets make a single load call, so a failure is not
    // retried.
    EXPECT_EQ(holder.statusWord(), "not_loaded");
    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(holder.statusWord(), r.word);
    if (r.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], "qel-agent computer-use: 控件检测模型加载失败：broken model");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  // With no locations there is nothing to load, so the null loader and log are not needed, and the
  // status is "missing".
  DetectorModel::Holder missing([] { return DetectorModel::Locations{}; }, nullptr, nullptr);
  EXPECT_EQ(missing.get(), nullptr);
  EXPECT_EQ(missing.statusWord(), "missing");
}
