/*
 * End-to-end recognition tests on images drawn with cairo. They read English and Chinese lines
 * through ImageEngine, checking normalised top-left boxes and that only the text stage is timed
 * under default options; read the same lines with one and with three recognizer workers; and check
 * that a blank image yields nothing while an unknown language or an empty raster throws
 * TextRecognitionError.
 */
#include <gtest/gtest.h>

#include "Drawing.h"
#include "tarrow/image/ImageEngine.h"
#include "tarrow/image/VisionText.h"
#include "tarrow/vision/TextRecognizer.h"

using namespace tarrow::image;
using tarrow::image::testing::draw;

namespace {

// Draws dark grey text with its baseline at y; the default face is meant to cover both Latin and
// Chinese characters.
void text(cairo_t* cr, const char* utf8, double x, double y, double size, const char* face = "Noto Sans CJK SC") {
  cairo_select_font_face(cr, face, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, utf8);
}

// Substring match, so a recognised line that runs into its neighbour still counts; returns the
// first match or null.
const ImageElement* find(const std::vector<ImageElement>& list, const std::string& needle) {
  for (const auto& e : list)
    if (e.label.find(needle) != std::string::npos) return &e;
  return nullptr;
}

// Joins every label in brackets for failure messages, so a miss shows what was read instead.
std::string all(const std::vector<ImageElement>& list) {
  std::string out;
  for (const auto& e : list) out += "[" + e.label + "] ";
  return out;
}

}  // namespace

TEST(TextRecognition, FindsEnglishAndChineseOnARenderedScreen) {
  auto image = draw(800, 300, [](cairo_t* cr) {
    text(cr, "Save changes", 40, 60, 16);
    text(cr, "Open Recent Files", 420, 60, 14);
    text(cr, "保存文件", 40, 160, 18);
    text(cr, "系统设置", 420, 240, 16);
  });
  auto observation = ImageEngine::recognize(image, ImageRecognitionOptions{});
  const auto& elements = observation.elements;
  // Default options yield a "text" timing but no "detector" one.
  ASSERT_TRUE(observation.timing.count("text"));
  EXPECT_FALSE(observation.timing.count("detector"));

  const ImageElement* save = find(elements, "Save changes");
  ASSERT_NE(save, nullptr) << all(elements);
  EXPECT_TRUE(find(elements, "Open Recent Files")) << all(elements);
  EXPECT_TRUE(find(elements, "保存文件")) << all(elements);
  EXPECT_TRUE(find(elements, "系统设置")) << all(elements);

  // The box is normalised with its origin at the top-left: "Save changes" sits near (40, 48) of 800 x 300.
  EXPECT_NEAR(save->box.x, 40.0 / 800, 0.02);
  EXPECT_NEAR(save->box.y, 46.0 / 300, 0.03);
  EXPECT_GT(save->box.width, 0.1);
  EXPECT_LT(save->box.height, 0.1);
  EXPECT_GE(save->confidence, 0.3f);
  EXPECT_LE(save->confidence, 1.0f);
  EXPECT_EQ(save->source, ImageElement::Source::visionText);
}

TEST(TextRecognition, OneEngineAndParallelEnginesReadTheSameLines) {
  auto image = draw(600, 120, [](cairo_t* cr) {
    text(cr, "Delete account", 20, 40, 15);
    text(cr, "取消订阅", 320, 40, 15);
    text(cr, "Version 4.2.1", 20, 95, 13);
  });
  // A request built by hand rather than from ImageRecognitionOptions, naming both languages with
  // language correction off.
  tarrow::vision::TextRecognitionRequest request;
  request.languages = {"zh-Hans", "en-US"};
  request.usesLanguageCorrection = false;
  // The same image is read with one worker and with three; every line must be found either way.
  for (int workers : {1, 3}) {
    tarrow::vision::TesseractSettings settings;
    settings.workers = workers;
    auto lines = VisionText::elements(tarrow::vision::TextRecognizer::recognize(image, request, settings), 0.3f);
    EXPECT_TRUE(find(lines, "Delete account")) << workers << ": " << all(lines);
    EXPECT_TRUE(find(lines, "取消订阅")) << workers << ": " << all(lines);
    EXPECT_TRUE(find(lines, "Version 4.2.1")) << workers << ": " << all(lines);
  }
}

TEST(TextRecognition, EmptyImageAndRefusals) {
  // Nothing is painted, so the raster keeps the fill it was constructed with and no element is
  // expected.
  auto blank = draw(200, 100, [](cairo_t*) {});
  EXPECT_TRUE(ImageEngine::recognize(blank, ImageRecognitionOptions{}).elements.empty());
  ImageRecognitionOptions klingon;
  klingon.languages = {"tlh"};
  // An unknown language code is refused with an exception rather than an empty result; a
  // default-constructed raster is refused the same way.
  EXPECT_THROW(ImageEngine::recognize(blank, klingon), tarrow::vision::TextRecognitionError);
  EXPECT_THROW(ImageEngine::recognize(tarrow::desktop::Raster(), ImageRecognitionOptions{}),
               tarrow::vision::TextRecognitionError);
}
