#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tarrow/deskwarden/Annotator.h"
#include "tarrow/deskwarden/Desktop.h"
#include "tarrow/deskwarden/ScreenshotPath.h"

using namespace tarrow::deskwarden;
namespace fs = std::filesystem;
using Rejection = ScreenshotPath::Rejection;

namespace {

struct Files : ::testing::Test {
  fs::path dir;
  Files() {
    char pattern[] = "/tmp/deskwarden-files-XXXXXX";
    dir = ::mkdtemp(pattern);
  }
  ~Files() override { fs::remove_all(dir); }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  void write(const std::string& name, const std::string& bytes) { std::ofstream(dir / name, std::ios::binary) << bytes; }
  static std::string png() { return std::string("\x89PNG\r\n\x1a\n", 8) + "rest"; }
  std::variant<std::string, Rejection> check(const std::string& path) { return ScreenshotPath::validate(path); }
  std::string message(const std::string& path) {
    auto r = check(path);
    return std::holds_alternative<Rejection>(r) ? std::get<Rejection>(r).message : "accepted";
  }
};

}  // namespace

TEST_F(Files, PathRules) {
  write("old.png", png());
  write("text.png", "hello");
  write("empty.png", "");
  fs::create_directory(dir / "folder.png");
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "linkdir");
  fs::create_symlink(dir / "old.png", dir / "link.png");

  std::string base = dir.string();
  struct Row {
    std::string path;
    std::string expected;
  };
  for (const Row& r : std::vector<Row>{
           {"relative.png", "path 必须是绝对路径。"},
           {base + "/evil.sh" + std::string(1, '\0') + ".png", "path 不能包含 NUL 字符。"},
           {base + "/a.png" + std::string(1, '\0'), "path 不能包含 NUL 字符。"},
           {base + "/x/../a.png", "path 不能包含 . 或 .. 路径段。"},
           {base + "/./a.png", "path 不能包含 . 或 .. 路径段。"},
           {base + "//a.png", "accepted"},
           {base + "/.png", "path 必须以 .png 结尾。"},
           {base + "/a.jpg", "path 必须以 .png 结尾。"},
           {base + "/A.PNG", "accepted"},
           {base + "/missing/a.png", "父目录不存在：" + base + "/missing。gateway 不会创建目录。"},
           {base + "/linkdir/a.png", "accepted"},
           {base + "/old.png", "accepted"},
           {base + "/link.png", "path 是符号链接，拒绝写入。"},
           {base + "/text.png", "目标已存在且不是 PNG 文件，拒绝覆盖。"},
           {base + "/empty.png", "目标已存在且不是 PNG 文件，拒绝覆盖。"},
           {base + "/folder.png", "目标已存在且不是 PNG 文件，拒绝覆盖。"},
       }) {
    EXPECT_EQ(message(r.path), r.expected) << r.path;
  }
  EXPECT_EQ(std::get<Rejection>(check(base + "/text.png")).kind, Rejection::Kind::exists);
  EXPECT_EQ(std::get<Rejection>(check(base + "/link.png")).kind, Rejection::Kind::invalid);
  EXPECT_EQ(message("/a.png"), "accepted");
}

TEST_F(Files, LengthBoundsAndAnnotatedName) {
  std::string prefix = dir.string() + "/";
  auto ofLength = [&](std::size_t n) { return prefix + std::string(n - prefix.size() - 4, 'a') + ".png"; };
  EXPECT_EQ(message(ofLength(960)), "accepted");
  EXPECT_EQ(message(ofLength(961)), "path 过长。");
  EXPECT_EQ(message(ofLength(954)).find("path 过长"), std::string::npos);
  EXPECT_EQ(ScreenshotPath::annotatedPath(ofLength(954)).size(), 961u);
  EXPECT_EQ(ScreenshotPath::annotatedPath("/Users/a/shot.png"), "/Users/a/shot.marked.png");
  EXPECT_EQ(ScreenshotPath::annotatedPath("/Users/a/shot.PNG"), "/Users/a/shot.marked.png");
}

TEST_F(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
  write("old.png", png());
  ScreenshotPath::writeAtomically(png() + "new", at("old.png"));
  std::ifstream in(dir / "old.png", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, png() + "new");
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(ScreenshotPath::hasPNGSignature(at("old.png")));
  EXPECT_FALSE(ScreenshotPath::hasPNGSignature(at("nothing.png")));
}

TEST(AnnotatorTest, LabelPlacement) {
  // Room on the left: left of the box, vertically centred, right edge 1 point off the box.
  auto left = Annotator::labelRect({50, 40, 20, 10}, 10, 12, 100);
  EXPECT_EQ(left.x, 35);
  EXPECT_EQ(left.width, 14);
  EXPECT_EQ(left.y, 39);
  // No room on the left: inside the box's top-left corner.
  auto inside = Annotator::labelRect({2, 40, 20, 10}, 10, 12, 100);
  EXPECT_EQ(inside.x, 2);
  EXPECT_EQ(inside.y, 40);
  // Near the top edge: pulled down to fit; near the bottom edge: not moved.
  auto top = Annotator::labelRect({50, 0, 20, 4}, 10, 12, 100);
  EXPECT_EQ(top.y, 0);
  auto bottom = Annotator::labelRect({50, 96, 20, 4}, 10, 12, 100);
  EXPECT_EQ(bottom.y, 92);

  tarrow::desktop::Raster image(40, 30, tarrow::desktop::PixelFormat::bgra8, 255);
  auto drawn = Annotator::annotate(image, {{1, {10, 10, 20, 10}, UICandidate::Source::accessibility}});
  ASSERT_TRUE(drawn);
  auto stroke = drawn->pixel(10, 15);
  EXPECT_EQ(stroke.r, 255);
  EXPECT_LT(stroke.b, 128);  // orange
  auto resized = Annotator::resize(image, 20, 15);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->width(), 20);
  std::string bytes = Desktop::pngData(*resized);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}
