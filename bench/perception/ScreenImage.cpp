/*
 * Draws a fixed 1568 x 980 mock-up of a desktop window into a BGRA raster with cairo, and records
 * each drawn string in `lines` in drawing order, so the image and its expected text always match.
 * lineAccuracy then scores recognised text against those lines. It removes white space, measures
 * edit distance, takes the best-matching recognised line or window for each expected line, and
 * averages the scores.
 */
#include "ScreenImage.h"

#include <algorithm>

#include <cairo.h>

#include "tarrow/text/Graphemes.h"

namespace tarrow::bench {
namespace {

// Binds one cairo context to the output list, so each text() call both paints the string and
// records it; rect() records nothing.
struct Painter {
  cairo_t* cr;
  std::vector<std::string>& lines;

  void rect(double x, double y, double w, double h, double r, double g, double b) {
    cairo_set_source_rgb(cr, r, g, b);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
  }
  // `grey` is used for all three channels. The default 0.12 is near-black on the light background.
  void text(const std::string& s, double x, double baseline, double size, double grey = 0.12, bool bold = false) {
    cairo_select_font_face(cr, "Noto Sans CJK SC", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, s.c_str());
    lines.push_back(s);
  }
};

}  // namespace

ScreenImage renderScreen() {
  ScreenImage out;
  out.raster = desktop::Raster(1568, 980, desktop::PixelFormat::bgra8, 255);
  // Cairo paints straight into the raster's own buffer. Passing the raster's stride keeps cairo's
  // row addressing in step with the raster's.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(out.raster.mutableData(), CAIRO_FORMAT_ARGB32, 1568,
                                                                 980, out.raster.stride());
  cairo_t* cr = cairo_create(surface);
  Painter p{cr, out.lines};
  p.rect(0, 0, 1568, 980, 0.98, 0.98, 0.98);
  p.rect(0, 0, 1568, 28, 0.90, 0.90, 0.90);
  p.text("Project Notes - Quarterly Planning", 620, 19, 13, 0.2, true);
  // Sidebar
  p.rect(0, 28, 240, 920, 0.93, 0.94, 0.95);
  const char* sidebar[] = {"Inbox", "Drafts", "Sent Messages", "Archive", "收件箱", "草稿箱", "已发送", "回收站",
                           "Shared with me"};
  // Baselines run 32 apart, from 70 down to 326 for the ninth entry.
  for (int i = 0; i < 9; ++i) p.text(sidebar[i], 24, 70 + i * 32, 13);
  // Toolbar
  p.rect(240, 28, 1328, 44, 0.96, 0.96, 0.96);
  const char* tools[] = {"New", "Reply", "Forward", "Delete", "搜索", "设置"};
  for (int i = 0; i < 6; ++i) {
    p.rect(260 + i * 110, 36, 96, 28, 0.88, 0.88, 0.90);
    p.text(tools[i], 276 + i * 110, 55, 13);
  }
  // Document
  const char* body[] = {
      "Meeting summary for the second quarter review",
      "Revenue grew 12 percent compared with last year",
      "Action items are assigned to each team lead",
      "Please send your comments before Friday",
      "下周一上午十点召开项目会议",
      "请在周五之前提交季度报告",
      "所有文件已经上传到共享文件夹",
      "The deployment window opens at 22:00 UTC",
      "Contact support@example.com for access",
      "Version 4.2.1 fixes the login timeout issue",
      "系统将在今晚进行例行维护",
      "Total: 1,284 items in 37 folders",
  };
  for (int i = 0; i < 12; ++i) p.text(body[i], 280, 120 + i * 30, i % 3 == 0 ? 15 : 13);
  // Dark panel
  p.rect(1100, 90, 440, 400, 0.15, 0.16, 0.18);
  const char* panel[] = {"Details", "Created by Alice Chen", "Modified 3 hours ago", "大小 2.4 MB", "Tags: planning, finance"};
  // A grey of 0.92 gives light text on the dark panel.
  for (int i = 0; i < 5; ++i) p.text(panel[i], 1124, 130 + i * 34, 13, 0.92);
  // Form
  const char* labels[] = {"Name", "Email address", "Department", "电话号码"};
  for (int i = 0; i < 4; ++i) {
    p.text(labels[i], 280, 520 + i * 44, 13);
    p.rect(420, 504 + i * 44, 300, 24, 1, 1, 1);
  }
  // Status bar
  p.rect(0, 948, 1568, 32, 0.90, 0.90, 0.90);
  p.text("Connected", 20, 969, 12, 0.3);
  p.text("已同步 5 分钟前", 1400, 969, 12, 0.3);
  // The context is destroyed and the surface flushed before returning, so that all drawing has
  // reached the raster. The surface does not own the buffer, so destroying it leaves the pixels in
  // `out`.
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return out;
}

namespace {
// Levenshtein distance kept in one rolling row. `diagonal` holds the previous row's value at j-1
// before it is overwritten. For "ab" against "b" the result is 1.
std::size_t distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}
// Drops white space and line breaks, so spacing differences from recognition cost nothing.
std::vector<char32_t> compact(const std::string& s) {
  std::vector<char32_t> out;
  for (char32_t c : text::scalars(s))
    if (!text::isWhitespaceOrNewline(c)) out.push_back(c);
  return out;
}
}  // namespace

double lineAccuracy(const std::vector<std::string>& expected, const std::vector<std::string>& recognised) {
  if (expected.empty()) return 1;
  double total = 0;
  for (const auto& e : expected) {
    auto want = compact(e);
    double best = 0;
    for (const auto& r : recognised) {
      auto got = compact(r);
      // A recognised line may hold several drawn texts; compare against its best window.
      double score = 1.0 - static_cast<double>(distance(want, got)) / std::max<std::size_t>(1, want.size());
      if (got.size() > want.size()) {
        // Slides a window of exactly want.size() characters over the longer line. A 30-character
        // line against a 10-character line gives 21 windows.
        for (std::size_t start = 0; start + want.size() <= got.size(); ++start) {
          std::vector<char32_t> window(got.begin() + start, got.begin() + start + want.size());
          score = std::max(score, 1.0 - static_cast<double>(distance(want, window)) / want.size());
        }
      }
      best = std::max(best, score);
    }
    total += std::max(0.0, best);
  }
  // An empty `recognised` leaves every best at 0, so the result is 0.
  return total / expected.size();
}

}  // namespace tarrow::bench
