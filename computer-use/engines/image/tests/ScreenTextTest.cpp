// Recognition on kept screen fixtures: texts that screens make hard (white on
// coloured buttons, light-grey placeholders, small grey status lines,
// light-on-dark Chinese, digits and times, terminals, real X clients) are
// read exactly, and a misread digit never comes back looking sure.
#include <gtest/gtest.h>

#include "ScreenFixture.h"
#include "tarrow/image/ImageEngine.h"
#include "tarrow/text/Graphemes.h"

using namespace tarrow::image;
namespace screens = tarrow::image::screens;

namespace {

struct ScreenCase {
  const char* screen;
  double minimumAccuracy;
  std::vector<std::string> mustRead;  // each read exactly as one recognised text or inside one
};

const std::vector<ScreenCase>& cases() {
  static const std::vector<ScreenCase> table{
      {"coloured-buttons", 0.97, {"Downloads", "New Project", "确定", "Project exported to Downloads", "进行中",
                                  "Selected: 3 items, 14.2 MB"}},
      {"light-settings", 0.97, {"Enter password", "Optional", "Network", "Apply",
                                "Last updated 09:58 - 3 networks found", "Known networks will be joined automatically"}},
      {"dark-chinese", 0.95, {"没有错误，所有显示器都工作正常", "确定", "取消", "1568 x 980", "隐私与安全性"}},
      {"file-manager", 0.95, {"年度报告 2026.pdf", "今天 14:02", "2026年12月10日", "96.8 MB", "Budget_Q4_final.xlsx"}},
      {"numbers-table", 0.97, {"4096", "14:02", "#10086", "$12,345.67", "+0.08%", "2026-12-09"}},
      {"xterm-mixed", 0.9, {"$ make bench", "Build finished in 06:08, 3 warnings", "构建完成，没有错误"}},
      {"xmessage-dialog", 0.9, {"No errors were found. Next run: Friday 09:30.", "Open log", "Close"}},
  };
  return table;
}

std::string listing(const std::vector<ImageElement>& elements) {
  std::string out;
  for (const auto& e : elements) out += "  [" + e.label + "] " + std::to_string(e.confidence) + "\n";
  return out;
}

std::string digits(const std::string& s) {
  std::string out;
  for (char32_t c : tarrow::text::scalars(s))
    if (c >= U'0' && c <= U'9') out += static_cast<char>(c);
  return out;
}

}  // namespace

TEST(ScreenText, ReadsTheHardTextsOfRealisticScreens) {
  for (const auto& row : cases()) {
    SCOPED_TRACE(row.screen);
    auto screen = screens::loadScreen(screens::fixtureFolder(), row.screen);
    auto elements = ImageEngine::recognize(screen.image, ImageRecognitionOptions{}).elements;
    for (const auto& want : row.mustRead) {
      bool found = std::any_of(elements.begin(), elements.end(),
                               [&](const ImageElement& e) { return e.label.find(want) != std::string::npos; });
      EXPECT_TRUE(found) << "\"" << want << "\" not read; read:\n" << listing(elements);
    }
    auto score = screens::score(screen, elements);
    EXPECT_GE(score.accuracy(), row.minimumAccuracy);
    // Confidence means something: where a digit was misread or lost, the
    // text does not come back as sure as a clean one.
    for (const auto& line : score.lines) {
      if (line.matched.empty() || digits(line.matched).find(digits(line.expected)) != std::string::npos) continue;
      EXPECT_LT(line.confidence, 0.9f) << "\"" << line.matched << "\" read for \"" << line.expected << "\"";
    }
  }
}

TEST(ScreenText, ScoringComparesTheBestMatchingPartAndCountsMisses) {
  screens::ScreenFixture screen;
  screen.image = tarrow::desktop::Raster(100, 100, tarrow::desktop::PixelFormat::bgra8, 255);
  screen.lines = {{"Save", tarrow::desktop::Rect(0, 0, 40, 10)},
                  {"Open  file", tarrow::desktop::Rect(50, 0, 40, 10)},
                  {"Missing", tarrow::desktop::Rect(0, 50, 40, 10)},
                  {"•", std::nullopt}};  // always dropped as icon noise: not counted
  std::vector<ImageElement> read{
      {ImageElement::Kind::text, "Save Open fi1e", {0, 0, 0.9, 0.1}, 0.8f, ImageElement::Source::visionText},
      {ImageElement::Kind::text, "Elsewhere", {0, 0.8, 0.2, 0.1}, 0.9f, ImageElement::Source::visionText}};
  auto score = screens::score(screen, read);
  ASSERT_EQ(score.lines.size(), 3u);
  EXPECT_EQ(score.lines[0].distance, 0u);
  EXPECT_EQ(score.lines[1].distance, 1u);  // "fi1e"; the double space counts as one
  EXPECT_EQ(score.lines[2].distance, 7u);  // nothing overlaps it
  EXPECT_EQ(score.spurious, 1u);
  EXPECT_EQ(score.characters(), 4u + 9u + 7u);
  EXPECT_NEAR(score.accuracy(), 1.0 - 8.0 / 20.0, 1e-9);
  EXPECT_NEAR(score.recall(), 1.0 / 3.0, 1e-9);
}
