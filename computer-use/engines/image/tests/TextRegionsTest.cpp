// Finding text lines on a screen and levelling each one for the recogniser.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Drawing.h"
#include "tarrow/vision/TextRegions.h"

using namespace tarrow::vision;
using tarrow::image::testing::draw;
using tarrow::image::testing::fillRect;

namespace {

// Draws a text and returns its ink's left and right edges.
std::pair<int, int> label(cairo_t* cr, const char* utf8, double x, double baseline, double size, unsigned rgb,
                          const char* face = "Noto Sans CJK SC") {
  cairo_select_font_face(cr, face, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, utf8, &e);
  cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0);
  cairo_move_to(cr, x, baseline);
  cairo_show_text(cr, utf8);
  return {static_cast<int>(x + e.x_bearing), static_cast<int>(x + e.x_bearing + e.width)};
}

void frame(cairo_t* cr, double x, double y, double w, double h, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
  cairo_stroke(cr);
}

std::string describe(const std::vector<PixelBox>& lines) {
  std::string out;
  for (const auto& b : lines)
    out += "[" + std::to_string(b.x) + " " + std::to_string(b.y) + " " + std::to_string(b.width) + " " +
           std::to_string(b.height) + "] ";
  return out;
}

}  // namespace

TEST(TextRegions, FindsLinesAndKeepsSeparateLabelsApart) {
  struct Case {
    const char* name;
    // Draws the case and adds the left and right edges of every line it expects.
    std::function<void(cairo_t*, std::vector<std::pair<int, int>>&)> paint;
  };
  const std::vector<Case> table{
      {"two labels on one row, 40 px apart",
       [](cairo_t* cr, auto& lines) {
         lines.push_back(label(cr, "Name", 20, 30, 13, 0x1d1d1f));
         lines.push_back(label(cr, "Email address", 100, 30, 13, 0x1d1d1f));
       }},
      {"a label beside a framed field with a light placeholder",
       [](cairo_t* cr, auto& lines) {
         lines.push_back(label(cr, "Filter", 20, 30, 13, 0x202124));
         frame(cr, 80, 12, 220, 26, 0xdadce0);
         lines.push_back(label(cr, "Type to filter", 88, 30, 13, 0xbdc1c6));
       }},
      {"a terminal line with two spaces stays one line",
       [](cairo_t* cr, auto& lines) {
         lines.push_back(label(cr, "drwxr-xr-x  5 ada ada 4096 bench", 10, 30, 13, 0x1d1d1f, "DejaVu Sans Mono"));
       }},
      {"a cursor block touching the last terminal line is cut off",
       [](cairo_t* cr, auto& lines) {
         lines.push_back(label(cr, "ls -l", 10, 13, 13, 0x1d1d1f, "DejaVu Sans Mono"));
         lines.push_back(label(cr, "$ make test", 120, 13, 13, 0x1d1d1f, "DejaVu Sans Mono"));
         lines.push_back(label(cr, "时间 10:30", 10, 34, 13, 0x1d1d1f));
         fillRect(cr, 10, 36, 8, 17, 0.1, 0.1, 0.1);
         lines.push_back({10, 18});  // the block alone: the recogniser finds no text in it
       }},
      {"rules and a table grid are no text",
       [](cairo_t* cr, auto& lines) {
         fillRect(cr, 0, 10, 400, 1, 0.8, 0.8, 0.8);
         fillRect(cr, 200, 0, 1, 60, 0.8, 0.8, 0.8);
         lines.push_back(label(cr, "Total 1,284", 20, 40, 13, 0x1d1d1f));
       }},
      {"white text on a blue button and light text on a dark panel",
       [](cairo_t* cr, auto& lines) {
         fillRect(cr, 10, 10, 120, 30, 0.04, 0.39, 0.85);
         lines.push_back(label(cr, "Downloads", 30, 30, 13, 0xffffff));
         fillRect(cr, 150, 0, 250, 60, 0.09, 0.09, 0.10);
         lines.push_back(label(cr, "没有错误", 170, 36, 14, 0xc8ccd0));
       }},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    std::vector<std::pair<int, int>> expected;
    auto image = draw(400, 60, [&](cairo_t* cr) {
      fillRect(cr, 0, 0, 400, 60, 1, 1, 1);
      row.paint(cr, expected);
    });
    auto lines = findTextLines(luminance(image));
    ASSERT_EQ(lines.size(), expected.size()) << describe(lines);
    for (const auto& line : lines) EXPECT_LE(line.height, 20) << describe(lines);  // one row of 13 px text
    for (const auto& [left, right] : expected) {
      // The edges found lie a pixel or two outside the ink.
      bool found = std::any_of(lines.begin(), lines.end(), [&](const PixelBox& b) {
        return std::abs(b.x - left) <= 3 && std::abs(b.right() - right) <= 3;
      });
      EXPECT_TRUE(found) << "no line from " << left << " to " << right << ": " << describe(lines);
    }
  }
}

TEST(TextRegions, LargeGlyphsAreTextAndLargeOutlinesAreNot) {
  // At display sizes a glyph's edges are as hollow as an outline's; only the
  // outline runs along its whole box. Each case is the first and last ink of
  // the one line expected, and a drawing with a frame or two beside it.
  struct Case {
    const char* name;
    const char* text;
    const char* face;
    cairo_font_weight_t weight;
    double size;
    bool cursorBelow = false;  // an unfocused terminal's outlined cursor, touching the first letter
    bool windowSide = false;   // a dark window side a pixel from the first letter
  };
  const std::vector<Case> table{
      {"a bold heading starting with T", "TARGET", "DejaVu Sans", CAIRO_FONT_WEIGHT_BOLD, 42},
      {"a large terminal line starting with W", "WAVELENGTH 42", "DejaVu Sans Mono", CAIRO_FONT_WEIGHT_NORMAL, 28},
      {"round and pointed capitals", "AVOGADRO", "DejaVu Sans", CAIRO_FONT_WEIGHT_NORMAL, 40},
      {"a terminal's last line with its cursor below", "WAVELENGTH 42", "DejaVu Sans Mono", CAIRO_FONT_WEIGHT_NORMAL,
       28, true},
      {"a terminal's first letter beside its window's side", "WAVELENGTH 42", "DejaVu Sans Mono",
       CAIRO_FONT_WEIGHT_NORMAL, 28, false, true},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    int left = 0, right = 0;
    auto image = draw(560, 160, [&](cairo_t* cr) {
      fillRect(cr, 0, 0, 560, 160, 1, 1, 1);
      cairo_select_font_face(cr, row.face, CAIRO_FONT_SLANT_NORMAL, row.weight);
      cairo_set_font_size(cr, row.size);
      cairo_text_extents_t e;
      cairo_text_extents(cr, row.text, &e);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_move_to(cr, 20, 70);
      cairo_show_text(cr, row.text);
      left = static_cast<int>(20 + e.x_bearing);
      right = static_cast<int>(20 + e.x_bearing + e.width);
      if (row.cursorBelow) frame(cr, 20, 71, 17, 28, 0x000000);
      if (row.windowSide) fillRect(cr, 0, 0, left - 1, 160, 0, 0, 0);
      // A field's frame and a panel's rounded outline, beside the text and as tall as its line may be.
      frame(cr, 330, 10, 70, 80, 0x5f6368);
      cairo_set_source_rgb(cr, 0.37, 0.39, 0.41);
      cairo_set_line_width(cr, 2);
      cairo_new_sub_path(cr);
      cairo_arc(cr, 530, 20, 8, -M_PI / 2, 0);
      cairo_arc(cr, 530, 80, 8, 0, M_PI / 2);
      cairo_arc(cr, 430, 80, 8, M_PI / 2, M_PI);
      cairo_arc(cr, 430, 20, 8, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr);
      cairo_stroke(cr);
    });
    auto lines = findTextLines(luminance(image));
    // The frames are no lines; the cursor may be cut off as a line of its own
    // (the recogniser finds no text in it) when there are shorter lines to
    // tell the usual height by.
    ASSERT_FALSE(lines.empty());
    if (!row.cursorBelow) {
      EXPECT_EQ(lines.size(), 1u) << describe(lines);
    }
    for (const auto& line : lines) EXPECT_LE(std::abs(line.x - left), 3) << "the first letter is in the line: " << describe(lines);
    EXPECT_LE(std::abs(lines[0].right() - right), 3) << describe(lines);
  }
}

TEST(TextRegions, LevelsEveryPolarityToDarkTextOnWhite) {
  struct Case {
    const char* name;
    unsigned background, ink;
    bool inverted;
  };
  const std::vector<Case> table{
      {"black on white", 0xffffff, 0x1d1d1f, false},
      {"light-grey placeholder on white", 0xffffff, 0xbdc1c6, false},
      {"white on blue", 0x0a64d8, 0xffffff, true},
      {"grey on a dark panel", 0x2a2b2e, 0x9aa0a6, true},
      {"dark on yellow", 0xffcc00, 0x1d1d1f, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    auto image = draw(200, 40, [&](cairo_t* cr) {
      fillRect(cr, 0, 0, 200, 40, ((row.background >> 16) & 255) / 255.0, ((row.background >> 8) & 255) / 255.0,
               (row.background & 255) / 255.0);
      label(cr, "Settings 14:02", 10, 26, 12, row.ink);
    });
    GreyImage grey = luminance(image);
    auto lines = findTextLines(grey);
    ASSERT_EQ(lines.size(), 1u) << describe(lines);
    LineImage line = prepareLine(grey, lines[0], 40);
    EXPECT_EQ(line.inverted, row.inverted);
    EXPECT_GE(line.scale, 2.0);  // a 12 px line is scaled up
    EXPECT_GE(line.image.height, 40);
    auto [lo, hi] = std::minmax_element(line.image.pixels.begin(), line.image.pixels.end());
    EXPECT_LE(*lo, 40) << "the ink is levelled to near black";
    EXPECT_EQ(*hi, 255);
    EXPECT_EQ(line.image.at(0, 0), 255) << "the margin is white";
    // Most of a line is background: after levelling it is white.
    auto white = std::count_if(line.image.pixels.begin(), line.image.pixels.end(), [](std::uint8_t v) { return v >= 230; });
    EXPECT_GT(white * 10, static_cast<long>(line.image.pixels.size()) * 6);
  }
}

TEST(TextRegions, BlankAndFlatImagesHaveNoLines) {
  auto flat = draw(300, 100, [](cairo_t* cr) { fillRect(cr, 0, 0, 300, 100, 0.2, 0.4, 0.8); });
  EXPECT_TRUE(findTextLines(luminance(flat)).empty());
  EXPECT_TRUE(findTextLines(GreyImage{}).empty());
}
