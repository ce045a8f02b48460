/*
 * Tests for the control detector: Letterbox geometry and its float16 input tensor, decoding raw
 * model output into boxes, non-maximum suppression, running a generated model alone and through
 * ImageEngine, rejecting malformed models, and the compiled-model cache and its folder. Model
 * tests build a package with the Python script named by TARROW_MAKE_DETECTOR_MODEL and point
 * TMPDIR at a temporary folder, so the cache is created there and removed with it. ScopedTmpdir
 * must outlive every detector built in a test, since it restores the old TMPDIR on exit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "Drawing.h"
#include "tarrow/image/ImageEngine.h"
#include "tarrow/image/UIDetector.h"

using namespace tarrow::image;
using tarrow::desktop::Rect;
using tarrow::image::testing::draw;
using tarrow::image::testing::fillRect;
using tarrow::image::testing::TemporaryFolder;
using tarrow::vision::MultiArray;
using tarrow::vision::MultiArrayDataType;
namespace fs = std::filesystem;

namespace {

// The output path is single-quoted for the shell; a non-zero exit status records a failure that
// names the whole command.
void makeModel(const fs::path& out, const std::string& arguments) {
  std::string command = std::string("/usr/bin/python3 ") + TARROW_MAKE_DETECTOR_MODEL + " '" + out.string() + "' " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Compares field by field; the default tolerance of 1e-9 suits cases whose expected values are
// exact.
void expectRect(const Rect& actual, const Rect& expected, double tolerance = 1e-9) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.width, expected.width, tolerance);
  EXPECT_NEAR(actual.height, expected.height, tolerance);
}

// Points TMPDIR at a private folder for the life of a test.
class ScopedTmpdir {
 public:
  // Remembers any existing TMPDIR so the destructor can restore it, or unset it when there was
  // none; the final argument 1 overwrites the current value.
  explicit ScopedTmpdir(const fs::path& path) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", path.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

// Uses the error_code overload, so a folder that does not exist yields an empty list instead of
// throwing.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
  return out;
}

}  // namespace

TEST(Letterbox, WideAndTall) {
  // Scale is 1280 / 1920 = 2/3, so 1080 shrinks to 720 and the vertical padding is (1280 − 720) /
  // 2 = 280 on each side.
  Letterbox wide(1920, 1080, 1280);
  EXPECT_DOUBLE_EQ(wide.scale, 2.0 / 3.0);
  EXPECT_EQ(wide.scaledWidth, 1280);
  EXPECT_EQ(wide.scaledHeight, 720);
  EXPECT_EQ(wide.padX, 0);
  EXPECT_EQ(wide.padY, 280);
  // The content area in letterbox pixels maps back to the whole image, (0, 0, 1, 1).
  auto whole = wide.normalized(Rect(0, 280, 1280, 720));
  ASSERT_TRUE(whole);
  expectRect(*whole, Rect(0, 0, 1, 1));
  EXPECT_FALSE(wide.normalized(Rect(0, 0, 1280, 100)).has_value());   // wholly in the padding
  EXPECT_FALSE(wide.normalized(Rect(0, 1000, 1280, 280)).has_value());  // touches the image's bottom edge only
  // The part left of zero is clipped: x from −12 to 12 keeps 0 to 12 letterbox pixels, which is 12
  // / (2/3) = 18 image pixels, written 12 * 1.5; height 6 becomes 9.
  auto straddling = wide.normalized(Rect(-12, 280, 24, 6));
  ASSERT_TRUE(straddling);
  expectRect(*straddling, Rect(0, 0, 12 * 1.5 / 1920, 6 * 1.5 / 1080));

  // Scale is 1280 / 3000; width 1000 becomes 426.67 and rounds to 427, and the horizontal padding
  // is (1280 − 427) / 2 = 426.5, kept as 426.
  Letterbox tall(1000, 3000, 1280);
  EXPECT_EQ(tall.scaledWidth, 427);
  EXPECT_EQ(tall.scaledHeight, 1280);
  EXPECT_EQ(tall.padX, 426);
  EXPECT_EQ(tall.padY, 0);
}

TEST(Letterbox, TensorPlanes) {
  // A 128 x 64 red image in a 64 side scales by 0.5 to 64 x 32 with 16 rows of padding above and
  // below, so rows 0 to 15 and 48 to 63 are padding.
  auto image = draw(128, 64, [](cairo_t* cr) { fillRect(cr, 0, 0, 128, 64, 1, 0, 0); });
  Letterbox box(128, 64, 64);
  MultiArray t = box.tensor(image);
  // One image, three colour planes, 64 x 64, in half precision.
  EXPECT_EQ(t.shape(), (std::vector<std::int64_t>{1, 3, 64, 64}));
  EXPECT_EQ(t.dataType(), MultiArrayDataType::float16);
  // Plane-major flat index: plane * 64 * 64 + y * 64 + x.
  auto at = [&](int plane, int y, int x) { return t.value(static_cast<std::size_t>(plane) * 64 * 64 + y * 64 + x); };
  EXPECT_NEAR(at(0, 0, 0), 114 / 255.0, 1e-3);  // padding grey above the image
  EXPECT_NEAR(at(0, 32, 32), 1.0, 1e-3);         // red inside
  EXPECT_NEAR(at(1, 32, 32), 0.0, 1e-3);
  EXPECT_NEAR(at(2, 63, 10), 114 / 255.0, 1e-3);  // padding below
}

TEST(UIDetectorDecode, ThresholdBoxesAndInvalidOutputs) {
  Letterbox box(64, 64, 64);
  // 84 = 64 + 16 + 4, the anchors of 8 x 8, 4 x 4 and 2 x 2 grids over a 64 side; anchor 64 is
  // where the stride-16 grid starts.
  const std::size_t n = UIDetector::anchorCount(64);
  ASSERT_EQ(n, 84u);
  // The output holds five channels per anchor at index c * n + anchor; channel 0 is the score
  // logit and channels 1 to 4 hold the box values.
  MultiArray out({1, 5, 1, static_cast<std::int64_t>(n)}, MultiArrayDataType::float16);
  // A logit of −10 gives a sigmoid near 0.00005, so every other anchor stays below any threshold
  // used here.
  for (std::size_t i = 0; i < n; ++i) out.setValue(i, -10);
  // A logit of 0 gives a sigmoid of exactly 0.5; with threshold 0.5 it must be dropped, proving
  // the comparison is strict.
  out.setValue(0, 0.0f);        // anchor 0: score exactly 0.5
  out.setValue(65, 0.5f);       // anchor 65: first of stride 16, row 0 col 1 ... index 64 is stride 16's first
  // Anchor 65 is stride 16, row 0, column 1, with centre (24, 8); box values of 1 reach one stride
  // each way, giving x 8 to 40 and y −8 to 24, clipped to 0 to 24.
  for (int c = 1; c <= 4; ++c) out.setValue(c * n + 65, 1.0f);
  auto boxes = UIDetector::decode(out, box, 0.5f);
  ASSERT_EQ(boxes.size(), 1u);  // the anchor exactly at the threshold is not kept
  // Stride 16, row 0, column 1: centre (24, 8), one stride each way, clipped at the top.
  expectRect(boxes[0].rect, Rect(8 / 64.0, 0, 32 / 64.0, 24 / 64.0));
  // The score is the sigmoid of the stored logit 0.5.
  EXPECT_NEAR(boxes[0].score, 1 / (1 + std::exp(-0.5)), 1e-6);

  struct Row {
    const char* name;
    std::vector<std::int64_t> shape;
    MultiArrayDataType type;
  };
  // Each row breaks one expectation: rank three, 32-bit floats, a second dimension of 4 while the
  // element count still matches (4 × 105 = 5 × 84), and one anchor short.
  for (const Row& r : std::vector<Row>{{"three dimensions", {1, 5, 84}, MultiArrayDataType::float16},
                                       {"32-bit floats", {1, 5, 1, 84}, MultiArrayDataType::float32},
                                       {"second dimension not 5", {1, 4, 1, 105}, MultiArrayDataType::float16},
                                       {"wrong count", {1, 5, 1, 83}, MultiArrayDataType::float16}}) {
    try {
      UIDetector::decode(MultiArray(r.shape, r.type), box, 0.1f);
      ADD_FAILURE() << r.name << ": no failure";
    } catch (const UIDetector::Failure& f) {
      EXPECT_EQ(f.kind(), UIDetector::Failure::Kind::invalidOutput) << r.name;
    }
  }
}

TEST(UIDetectorSuppression, OverlapOrderAndLimit) {
  // The smaller box lies wholly inside the larger: intersection 0.0625 over union 0.25 gives an
  // IoU of 0.25, so a threshold of 0.25 keeps both and 0.24 drops the lower score.
  std::vector<UIDetector::Box> pair{{Rect(0.25, 0.25, 0.25, 0.25), 0.8f}, {Rect(0, 0, 0.5, 0.5), 0.9f}};
  EXPECT_EQ(UIDetector::nonMaximumSuppression(pair, 0.25, 300).size(), 2u);
  auto kept = UIDetector::nonMaximumSuppression(pair, 0.24, 300);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].score, 0.9f);
  EXPECT_EQ(UIDetector::nonMaximumSuppression(pair, 0.1, 300).size(), 1u);
  // A limit of 0 keeps nothing.
  EXPECT_TRUE(UIDetector::nonMaximumSuppression(pair, 0.1, 0).empty());

  std::vector<UIDetector::Box> many;
  // 500 boxes that touch but never overlap, scored i / 1000; only the limit trims them, to the 300
  // highest, 0.499 down to 0.2.
  for (int i = 0; i < 500; ++i) many.push_back({Rect(i * 0.002, 0, 0.002, 0.1), static_cast<float>(i) / 1000});
  auto top = UIDetector::nonMaximumSuppression(many, 0.1, 300);
  ASSERT_EQ(top.size(), 300u);
  EXPECT_EQ(top.front().score, 0.499f);
  EXPECT_EQ(top.back().score, 0.2f);

  std::vector<UIDetector::Box> ties{{Rect(0, 0, 0.1, 0.1), 0.5f}, {Rect(0.5, 0.5, 0.1, 0.1), 0.5f}};
  // Equal scores keep their input order.
  EXPECT_EQ(UIDetector::nonMaximumSuppression(ties, 0.1, 300), ties);
}

TEST(UIDetectorModel, DetectsThroughTheLoadedModel) {
  TemporaryFolder tmp;
  ScopedTmpdir scoped(tmp.path());
  fs::path package = tmp.path() / "ControlDetector.mlpackage";
  makeModel(package, "--side 64");
  // Side 64 and score threshold 0.1, matching the model generated above.
  UIDetector detector(package, 64, 0.1f);
  // 128 x 64: scale 0.5, padY 16. A red 16 x 16 patch at (32, 16) fills stride-8 cell (col 2, row 3).
  auto image = draw(128, 64, [](cairo_t* cr) { fillRect(cr, 32, 16, 16, 16, 1, 0, 0); });
  auto boxes = detector.detect(image);
  ASSERT_EQ(boxes.size(), 1u);
  // The box maps back to the patch exactly: x 32 / 128 = 0.25, width 16 / 128, y 16 / 64 = 0.25,
  // height 16 / 64.
  expectRect(boxes[0].rect, Rect(0.25, 0.25, 0.125, 0.25));
  EXPECT_GT(boxes[0].score, 0.99f);

  // Through the engine: the recognised texts and the detector's boxes are merged, both stages timed.
  ImageRecognitionOptions options;
  options.detector = std::make_shared<UIDetector>(package, 64, 0.1f);
  // No text is drawn, so the single element is the detector's control with an empty label.
  auto observation = ImageEngine::recognize(image, options);
  ASSERT_EQ(observation.elements.size(), 1u);
  EXPECT_EQ(observation.elements[0].kind, ImageElement::Kind::control);
  EXPECT_EQ(observation.elements[0].label, "");
  EXPECT_EQ(observation.timing.size(), 2u);
  EXPECT_TRUE(observation.timing.count("text") && observation.timing.count("detector"));

  auto nothing = draw(128, 64, [](cairo_t*) {});
  // A blank image yields no elements, yet both stages are still timed.
  auto empty = ImageEngine::recognize(nothing, options);
  EXPECT_TRUE(empty.elements.empty());
  EXPECT_EQ(empty.timing.size(), 2u);
}

TEST(UIDetectorModel, FullSizeCapsAtThreeHundred) {
  TemporaryFolder tmp;
  ScopedTmpdir scoped(tmp.path());
  fs::path package = tmp.path() / "ControlDetector.mlpackage";
  makeModel(package, "--side 1280");
  // The side-less constructor uses 1280, as imageSize confirms.
  UIDetector detector(package);
  EXPECT_EQ(detector.imageSize(), 1280);
  // A red 1920 x 1080 screen: every stride-8 cell of the image scores, touching boxes do not overlap.
  auto image = draw(1920, 1080, [](cairo_t* cr) { fillRect(cr, 0, 0, 1920, 1080, 1, 0, 0); });
  auto boxes = detector.detect(image);
  // Scale 2/3 makes each 8-pixel cell 12 image pixels, so the 1920-wide image holds 160 cells per
  // row; the 300 kept are the 160 of row 35 and the first 140 of row 36, which ends at column 139.
  ASSERT_EQ(boxes.size(), 300u);
  // Equal scores keep anchor order: the image starts at row 35 (y 280) of the 160-cell grid.
  expectRect(boxes.front().rect, Rect(0, 0, 12.0 / 1920, 12.0 / 1080), 1e-9);
  expectRect(boxes.back().rect, Rect(139 * 12.0 / 1920, 12.0 / 1080, 12.0 / 1920, 12.0 / 1080), 1e-9);
}

TEST(UIDetectorModel, InvalidOutputsAndMissingFunction) {
  TemporaryFolder tmp;
  ScopedTmpdir scoped(tmp.path());
  auto image = draw(64, 64, [](cairo_t*) {});
  // Both models construct without error; the bad output shows up only when detect runs.
  // arguments[12] is the first letter after "--side 64 --", so the packages are named Bad3d and
  // Badf32.
  for (const char* arguments : {"--side 64 --layout 3d", "--side 64 --dtype float32"}) {
    fs::path package = tmp.path() / (std::string("Bad") + (arguments[12] == 'l' ? "3d" : "f32") + ".mlpackage");
    makeModel(package, arguments);
    UIDetector detector(package, 64, 0.1f);
    try {
      detector.detect(image);
      ADD_FAILURE() << arguments << ": no failure";
    } catch (const UIDetector::Failure& f) {
      EXPECT_EQ(f.kind(), UIDetector::Failure::Kind::invalidOutput) << arguments;
    }
  }
  fs::path package = tmp.path() / "Small.mlpackage";
  makeModel(package, "--side 64");
  // A package built for side 64 cannot be opened at 1280; a missing package and a manifest whose
  // detect_64 entry lists no inputs also fail at construction.
  EXPECT_THROW(UIDetector(package, 1280, 0.1f), tarrow::vision::ModelError);
  EXPECT_THROW(UIDetector(tmp.path() / "Missing.mlpackage", 64, 0.1f), tarrow::vision::ModelError);
  fs::create_directories(tmp.path() / "Broken.mlpackage");
  std::ofstream(tmp.path() / "Broken.mlpackage" / "manifest.json") << R"({"functions": {"detect_64": {"inputs": []}}})";
  EXPECT_THROW(UIDetector(tmp.path() / "Broken.mlpackage", 64, 0.1f), tarrow::vision::ModelError);
}

TEST(UIDetectorCache, CompiledOnceReusedAndRenewedWhenTheContentChanges) {
  TemporaryFolder tmp;
  ScopedTmpdir scoped(tmp.path());
  // cacheFolder puts the cache in qel-image-engine under the private TMPDIR set above.
  fs::path cache = tmp.path() / "qel-image-engine";

  // A compiled model is used where it lies; nothing is cached.
  fs::path compiled = tmp.path() / "Ready.mlmodelc";
  makeModel(compiled, "--side 64");
  UIDetector ready(compiled, 64, 0.1f);
  EXPECT_FALSE(fs::exists(cache));

  fs::path package = tmp.path() / "ControlDetector.mlpackage";
  makeModel(package, "--side 64");
  auto red = draw(64, 64, [](cairo_t* cr) { fillRect(cr, 16, 16, 8, 8, 1, 0, 0); });
  UIDetector first(package, 64, 0.1f);
  EXPECT_EQ(first.detect(red).size(), 1u);
  auto made = entries(cache);
  ASSERT_EQ(made.size(), 1u);
  // Entries are named after the package stem and the byte size of its weight file.
  EXPECT_EQ(made[0].filename(), "ControlDetector-0.mlmodelc");  // no weight file: size "0"
  // The cache folder is owner-only.
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
  struct stat before {};
  ASSERT_EQ(::stat(made[0].c_str(), &before), 0);

  UIDetector second(package, 64, 0.1f);  // reuses the entry
  struct stat after {};
  ASSERT_EQ(::stat(made[0].c_str(), &after), 0);
  // An unchanged inode shows the entry was reused rather than compiled again.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(entries(cache).size(), 1u);

  // The same package replaced by a model of the same size that detects nothing.
  auto size = fs::file_size(package / "model.onnx");
  makeModel(package, "--side 64 --gain 0");
  ASSERT_EQ(fs::file_size(package / "model.onnx"), size);
  UIDetector replaced(package, 64, 0.1f);
  EXPECT_TRUE(replaced.detect(red).empty());
  EXPECT_EQ(entries(cache), made);  // the same name, compiled afresh
  ASSERT_EQ(::stat(made[0].c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);

  // An entry whose stamp does not match its content is rebuilt, not served.
  std::ofstream(made[0] / UIDetector::kStampName, std::ios::trunc) << "tampered";
  makeModel(package, "--side 64");
  UIDetector rebuilt(package, 64, 0.1f);
  EXPECT_EQ(rebuilt.detect(red).size(), 1u);

  // The weight file's byte size names the entry.
  fs::path weighted = tmp.path() / "Weighted.mlpackage";
  makeModel(weighted, "--side 64");
  fs::create_directories(weighted / "Data/com.apple.CoreML/weights");
  // A 512-byte weight file at kWeightFile makes the entry name Weighted-512.
  std::ofstream(weighted / UIDetector::kWeightFile, std::ios::binary) << std::string(512, 'w');
  UIDetector withWeights(weighted, 64, 0.1f);
  EXPECT_TRUE(fs::is_directory(cache / "Weighted-512.mlmodelc"));
}

TEST(UIDetectorCache, FolderIsPrivateToTheUser) {
  TemporaryFolder tmp;
  fs::path privateTmp = tmp.path() / "private";
  fs::create_directory(privateTmp);
  fs::permissions(privateTmp, fs::perms::owner_all);
  fs::path shared = tmp.path() / "shared";
  fs::create_directory(shared);
  // A world-writable folder with the sticky bit, the kind shared by every user; own is the
  // per-user folder named by the effective uid.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  fs::path own = shared / ("qel-tarrow-" + std::to_string(::geteuid()));

  // A private absolute TMPDIR is used directly.
  EXPECT_EQ(UIDetector::cacheFolder(privateTmp.string(), shared), privateTmp / "qel-image-engine");
  // A world-writable TMPDIR, a relative one, or none: a private folder of our own in the shared one.
  EXPECT_EQ(UIDetector::cacheFolder(shared.string(), shared), own / "qel-image-engine");
  EXPECT_EQ(UIDetector::cacheFolder(std::string("relative/tmp"), shared), own / "qel-image-engine");
  EXPECT_EQ(UIDetector::cacheFolder(std::nullopt, shared), own / "qel-image-engine");
  // The per-user folder that cacheFolder creates is owner-only.
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);

  // Someone planted the folder: open to others, a link, or another user's.
  fs::permissions(own, fs::perms::all);
  // A folder that others can open is refused.
  EXPECT_THROW(UIDetector::cacheFolder(std::nullopt, shared), std::runtime_error);
  fs::remove_all(own);
  fs::create_directory_symlink(privateTmp, own);
  // A symbolic link is refused even when it points at a private folder.
  EXPECT_THROW(UIDetector::cacheFolder(std::nullopt, shared), std::runtime_error);
  fs::remove(own);
  // Only root can give the folder to another owner, so this case runs only as root.
  if (::geteuid() == 0) {
    fs::create_directory(own);
    fs::permissions(own, fs::perms::owner_all);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    EXPECT_THROW(UIDetector::cacheFolder(std::nullopt, shared), std::runtime_error);
  }
}
