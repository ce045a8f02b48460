// Renders the screen fixtures of the text-recognition benchmark: realistic
// 1568 x 980 desktop screens drawn with cairo, each written as <name>.png
// beside <name>.json, which holds the screen's tags and every text drawn on it
// with its pixel box. Usage: render_screens OUTPUT_FOLDER
//
// The screens are kept as files rather than drawn at run time so that a
// change of the installed fonts cannot move the figures.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Every surface is this size and full-width bars use kWidth; OcrBench.cpp counts a screen in its
// per-screen time only at exactly 1568 x 980.
constexpr int kWidth = 1568, kHeight = 980;
// Family names handed to cairo_select_font_face; kSans is the default face and also carries the
// Chinese texts, while kLatin and kMono are picked per call for tables, code and terminals.
const char* const kSans = "Noto Sans CJK SC";
const char* const kLatin = "DejaVu Sans";
const char* const kMono = "DejaVu Sans Mono";

// The ink box of one drawn text in surface pixels: x, y is the top-left of the glyphs' extents and
// w, h their size, not the advance width; main rounds each value into the JSON.
struct Drawn {
  std::string text;
  double x, y, w, h;
};

// Draws on a cairo context owned by main, which creates it before paint and destroys it after;
// each text() call appends to drawn, so drawn holds the recorded texts in drawing order, and that
// order becomes the JSON lines array, while width() only measures.
struct Painter {
  cairo_t* cr;
  std::vector<Drawn> drawn;

  // Unpacks 0xRRGGBB into cairo's 0-to-1 channels, e.g. 0xff8000 gives 1.0, 128/255 = 0.502 and 0;
  // each drawing method calls it first because cairo keeps the last source colour.
  static void colour(cairo_t* cr, unsigned rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0);
  }
  void fill(double x, double y, double w, double h, unsigned rgb) {
    colour(cr, rgb);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
  }
  // Traces the corners clockwise from the top right; cairo_arc joins each arc to the current point
  // with a straight segment, which yields the right, bottom and left edges, and close_path adds
  // the top edge. new_sub_path drops any current point so no stray line leads into the first arc.
  // r should be at most half of w and h; the chips with h 22 and r 11 get fully round ends.
  void round(double x, double y, double w, double h, double r, unsigned rgb, bool strokeOnly = false) {
    colour(cr, rgb);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    // Outlines use a 1 px line; callers that want it inside a filled box, as field does, pass
    // half-pixel coordinates.
    if (strokeOnly) {
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    } else {
      cairo_fill(cr);
    }
  }
  // The 0.5 offsets put a 1 px line on pixel centres so a horizontal or vertical line covers one
  // pixel row or column instead of two half-lit ones.
  void line(double x0, double y0, double x1, double y1, unsigned rgb) {
    colour(cr, rgb);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
    cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
    cairo_stroke(cr);
  }
  // Draws one text with its left edge at x and its baseline at `baseline`
  // and records it; returns its advance width.
  double text(const std::string& s, double x, double baseline, double size, unsigned rgb, const char* face = kSans,
              bool bold = false) {
    // The box is measured with the same face and size that then draw the text. In cairo's extents
    // y_bearing is negative above the baseline: at baseline 100 with y_bearing -10 and height 13
    // the recorded box spans y 90 to 103, reaching below the baseline for descenders. The returned
    // x_advance includes the spacing after the last glyph, so callers can chain texts with it.
    cairo_select_font_face(cr, face, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    colour(cr, rgb);
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, s.c_str());
    drawn.push_back({s, x + e.x_bearing, baseline + e.y_bearing, e.width, e.height});
    return e.x_advance;
  }
  double width(const std::string& s, double size, const char* face = kSans, bool bold = false) {
    // Selects the same face, weight and size as text() so a measured width matches what text()
    // will draw; nothing is drawn or recorded.
    cairo_select_font_face(cr, face, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
  }
  // A filled button with its label centred.
  void button(const std::string& label, double x, double y, double w, double h, unsigned fill, unsigned ink,
              double size = 13, bool bold = false) {
    round(x, y, w, h, 5, fill);
    // Centres by advance width; the baseline goes 0.36 of the size below the middle, e.g. h 28 and
    // size 13 give baseline y + 14 + 4.68 = y + 18.68.
    double tw = width(label, size, kSans, bold);
    text(label, x + (w - tw) / 2, y + h / 2 + size * 0.36, size, ink, kSans, bold);
  }
  // A text field: white box, thin border, a placeholder or a value.
  void field(const std::string& content, double x, double y, double w, bool placeholder, unsigned box = 0xffffff,
             unsigned border = 0xc8c8cc, unsigned ink = 0x1d1d1f, unsigned hint = 0xa8a8ad) {
    // Fields are 26 px high; the border is stroked at a half-pixel inset with size w - 1 by 25 so
    // its 1 px line stays within the filled box.
    round(x, y, w, 26, 4, box);
    round(x + 0.5, y + 0.5, w - 1, 25, 4, border, true);
    // Placeholders are recorded like any value, only drawn in the lighter hint colour, so they
    // count among the screen's expected texts.
    text(content, x + 8, y + 18, 13, placeholder ? hint : ink);
  }
  // A window's title bar with its three circles and a centred title.
  void titleBar(double x, double y, double w, const std::string& title, unsigned bar, unsigned ink) {
    // The bar is 28 px high; its three circles of radius 6 sit 16, 36 and 56 px from the left
    // edge, 14 px down, and are not recorded as texts.
    fill(x, y, w, 28, bar);
    unsigned dots[3] = {0xff5f57, 0xfebc2e, 0x28c840};
    for (int i = 0; i < 3; ++i) {
      colour(cr, dots[i]);
      // Each circle is filled on its own; cairo_fill clears the path, so no connecting line runs
      // from one circle to the next.
      cairo_arc(cr, x + 16 + i * 20, y + 14, 6, 0, 2 * M_PI);
      cairo_fill(cr);
    }
    // The title is measured bold to match the bold text() call, so centring uses the width
    // actually drawn.
    double tw = width(title, 13, kSans, true);
    text(title, x + (w - tw) / 2, y + 19, 13, ink, kSans, true);
  }
  // A small glyph-like icon, the kind that sits before a label.
  void icon(double x, double y, unsigned rgb) {
    // A 14 x 12 rounded body with a 6 x 3 tab rising 2 px above its top edge; it is drawn but
    // never recorded.
    round(x, y, 14, 12, 2, rgb);
    fill(x + 2, y - 2, 6, 3, rgb);
  }
};

// One fixture: name gives the PNG and JSON file stem, tags are written into the JSON, paint draws
// onto a fresh Painter, and subpixel switches its text antialiasing from grey to RGB subpixel.
struct Screen {
  std::string name;
  std::vector<std::string> tags;
  std::function<void(Painter&)> paint;
  bool subpixel = false;
};

// The system menu bar across the top of every screen.
void menuBar(Painter& p, const std::vector<std::string>& items, const std::string& clock, bool dark) {
  // The bar is 24 px high, light or dark to match the screen below it.
  unsigned bar = dark ? 0x2b2b2e : 0xececec, ink = dark ? 0xe8e8e8 : 0x1d1d1f;
  p.fill(0, 0, kWidth, 24, bar);
  double x = 40;
  // Each item starts at the previous one's advance plus 22 px, from x 40; the first item is drawn
  // bold.
  for (std::size_t i = 0; i < items.size(); ++i) x += p.text(items[i], x, 17, 13, ink, kSans, i == 0) + 22;
  double tw = p.width(clock, 13);
  // Right-aligned: measured at the same size and weight as the text() call, then placed so it ends
  // 16 px before kWidth.
  p.text(clock, kWidth - 16 - tw, 17, 13, ink);
}

void lightSettings(Painter& p) {
  // A 1200 x 820 window at 180, 70 over a blue desktop, with a 260 px sidebar below the title bar.
  p.fill(0, 0, kWidth, kHeight, 0x6c8fb3);
  menuBar(p, {"Settings", "File", "Edit", "View", "Window", "Help"}, "Thu 10:04", false);
  double wx = 180, wy = 70, ww = 1200, wh = 820;
  p.fill(wx, wy, ww, wh, 0xf5f5f7);
  p.titleBar(wx, wy, ww, "Network Preferences", 0xe3e3e6, 0x3a3a3c);
  p.fill(wx, wy + 28, 260, wh - 28, 0xe9e9ed);
  const char* side[] = {"General", "Appearance", "Network", "Bluetooth", "Notifications", "Sound", "Displays",
                        "Privacy & Security", "Keyboard", "Users & Groups"};
  for (int i = 0; i < 10; ++i) {
    double y = wy + 50 + i * 34;
    // Row 2 is the selected one: a blue pill from 4 px above the row, with a white icon and label.
    if (i == 2) {
      p.round(wx + 10, y - 4, 240, 28, 6, 0x0a64d8);
      p.icon(wx + 22, y + 5, 0xffffff);
      p.text(side[i], wx + 46, y + 15, 13, 0xffffff);
    } else {
      p.icon(wx + 22, y + 5, 0x8e8e93);
      p.text(side[i], wx + 46, y + 15, 13, 0x1d1d1f);
    }
  }
  double cx = wx + 300;
  p.text("Wi-Fi", cx, wy + 70, 20, 0x1d1d1f, kSans, true);
  p.text("Connected to Office-5G, IP address 192.168.10.24", cx, wy + 96, 12, 0x6e6e73);
  const char* labels[] = {"Network name", "Password", "DNS server", "Search domain", "Proxy host"};
  const char* values[] = {"Office-5G", "Enter password", "8.8.4.4", "example.org", "Optional"};
  bool hint[] = {false, true, false, false, true};
  for (int i = 0; i < 5; ++i) {
    double y = wy + 140 + i * 48;
    // Each label shares its field's baseline y + 18, so label and value sit on one line; hint[]
    // marks which values are placeholders.
    p.text(labels[i], cx, y + 18, 13, 0x1d1d1f);
    p.field(values[i], cx + 180, y, 360, hint[i]);
  }
  p.text("Ask to join new networks", cx + 30, wy + 412, 13, 0x1d1d1f);
  // Checkbox squares start 13 px above the label's baseline; the checked one is solid blue.
  p.round(cx, wy + 399, 18, 18, 4, 0x0a64d8);
  p.text("Known networks will be joined automatically", cx + 30, wy + 432, 11, 0x86868b);
  p.text("Limit IP address tracking", cx + 30, wy + 470, 13, 0x1d1d1f);
  // The unchecked box is a white fill with a grey 1 px outline drawn over the same rectangle.
  p.round(cx, wy + 457, 18, 18, 4, 0xffffff);
  p.round(cx, wy + 457, 18, 18, 4, 0xb0b0b5, true);
  p.button("Advanced...", cx, wy + 520, 120, 28, 0xe0e0e5, 0x1d1d1f);
  p.button("Revert", wx + ww - 260, wy + wh - 60, 100, 30, 0xe0e0e5, 0x1d1d1f);
  p.button("Apply", wx + ww - 140, wy + wh - 60, 100, 30, 0x0a64d8, 0xffffff);
  p.text("Last updated 09:58 - 3 networks found", cx, wy + wh - 40, 11, 0x8e8e93);
}

void darkEditor(Painter& p) {
  // Side columns begin under the 24 px menu bar and stop at kHeight - 22, where the 22 px status
  // bar starts.
  p.fill(0, 0, kWidth, kHeight, 0x1e1e1e);
  menuBar(p, {"Code", "File", "Edit", "Selection", "Go", "Run", "Terminal"}, "14:02", true);
  p.fill(0, 24, 48, kHeight - 46, 0x333333);
  p.fill(48, 24, 260, kHeight - 46, 0x252526);
  p.text("EXPLORER", 64, 48, 11, 0xbbbbbb, kSans, true);
  const char* files[] = {"src", "main.cpp", "parser.cpp", "parser.h", "tests", "parser_test.cpp", "CMakeLists.txt",
                         "README.md", "LICENSE"};
  for (int i = 0; i < 9; ++i) {
    double y = 76 + i * 24;
    // Items 0 and 4 are folders, indented 20 px less than the files; item 2 is selected, with a
    // band starting 16 px above its baseline and white text.
    bool folder = i == 0 || i == 4;
    if (i == 2) p.fill(48, y - 16, 260, 22, 0x04395e);
    p.text(files[i], folder ? 66 : 86, y, 13, i == 2 ? 0xffffff : 0xcccccc);
  }
  p.fill(308, 24, kWidth - 308, 34, 0x252526);
  p.fill(308, 24, 150, 34, 0x1e1e1e);
  p.text("parser.cpp", 328, 46, 13, 0xffffff);
  p.text("main.cpp", 480, 46, 13, 0x969696);
  const char* code[] = {"#include <string>", "#include <vector>", "",
                        "namespace config {", "",
                        "// Reads one key and value per line.",
                        "std::vector<Entry> parse(const std::string& text) {",
                        "  std::vector<Entry> out;",
                        "  std::size_t start = 0;",
                        "  int limit = 4096;",
                        "  while (start < text.size()) {",
                        "    auto end = text.find('\\n', start);",
                        "    out.push_back(readLine(text, start, end));",
                        "    start = end + 1;",
                        "  }",
                        "  return out;",
                        "}",
                        "",
                        "}  // namespace config"};
  for (int i = 0; i < 19; ++i) {
    double y = 88 + i * 20;
    // Line numbers are right-aligned by hand: two-digit numbers start 8 px further left so their
    // last digit lands near the one-digit numbers' column.
    p.text(std::to_string(i + 1), i + 1 < 10 ? 336 : 328, y, 13, 0x858585, kMono);
    // Blank code lines get a number but no text, so no empty entry enters the recorded texts.
    if (*code[i]) {
      // A line starting with '#' is drawn purple and one starting with '/' green.
      unsigned ink = code[i][0] == '#' ? 0xc586c0 : (code[i][2] == '/' || code[i][0] == '/') ? 0x6a9955 : 0xd4d4d4;
      p.text(code[i], 380, y, 13, ink, kMono);
    }
  }
  p.fill(308, 560, kWidth - 308, 1, 0x3c3c3c);
  p.text("PROBLEMS", 328, 584, 11, 0xe7e7e7, kSans, true);
  p.text("OUTPUT", 420, 584, 11, 0x969696, kSans, true);
  p.text("No problems have been detected in the workspace.", 328, 616, 13, 0xcccccc);
  // Blue status bar of 22 px along the bottom; its texts share baseline kHeight - 7.
  p.fill(0, kHeight - 22, kWidth, 22, 0x007acc);
  p.text("main", 12, kHeight - 7, 12, 0xffffff);
  p.text("Ln 10, Col 19", 1180, kHeight - 7, 12, 0xffffff);
  p.text("Spaces: 2", 1290, kHeight - 7, 12, 0xffffff);
  p.text("UTF-8", 1380, kHeight - 7, 12, 0xffffff);
  p.text("C++", 1450, kHeight - 7, 12, 0xffffff);
}

void mailList(Painter& p) {
  p.fill(0, 0, kWidth, kHeight, 0xffffff);
  // Menu items and clock are Chinese UTF-8 strings, which cairo_show_text takes as they are.
  menuBar(p, {"邮件", "文件", "编辑", "显示", "邮箱", "窗口", "帮助"}, "周四 14:02", false);
  p.fill(0, 24, 220, kHeight - 24, 0xf0f0f3);
  const char* boxes[] = {"收件箱", "已发送", "草稿箱", "垃圾邮件", "Archive", "Projects"};
  const char* counts[] = {"128", "", "3", "17", "", "46"};
  for (int i = 0; i < 6; ++i) {
    double y = 70 + i * 30;
    p.text(boxes[i], 30, y, 14, 0x1d1d1f);
    // Empty counts are skipped, so a mailbox without a count records only its name.
    if (*counts[i]) p.text(counts[i], 180, y, 12, 0x86868b);
  }
  struct Row {
    const char* from;
    const char* subject;
    const char* preview;
    const char* time;
  } rows[] = {
      {"王小明", "项目进度更新", "本周完成了登录模块的测试", "14:02"},
      {"GitHub", "Your pull request was merged", "Merged #4696 into main", "13:47"},
      {"李华", "周五会议改到下午三点", "请大家准时参加", "11:30"},
      {"Finance Team", "Invoice 2026-0917 is ready", "Amount due: $1,280.00", "10:05"},
      {"陈静", "Re: 发布计划", "版本 3.8.0 已经准备好了", "09:18"},
      {"Calendar", "Reminder: Design review", "Tomorrow at 10:00 in Room 6", "昨天"},
  };
  for (int i = 0; i < 6; ++i) {
    // Rows are 78 px apart starting at y 40; row 1 is selected, with a blue band, white or pale
    // ink and no separator.
    double y = 40 + i * 78;
    bool selected = i == 1;
    unsigned ink = selected ? 0xffffff : 0x1d1d1f, soft = selected ? 0xe6efff : 0x6e6e73;
    if (selected) p.fill(220, y, 440, 78, 0x2f6fde);
    p.text(rows[i].from, 240, y + 24, 14, ink, kSans, true);
    double tw = p.width(rows[i].time, 12);
    // Times are right-aligned to x 640 by their measured width at size 12.
    p.text(rows[i].time, 640 - tw, y + 24, 12, soft);
    p.text(rows[i].subject, 240, y + 46, 13, ink);
    p.text(rows[i].preview, 240, y + 66, 12, soft);
    // Separators lie on each row's last pixel row and are left out under the selected band.
    if (!selected) p.fill(240, y + 77, 420, 1, 0xe5e5ea);
  }
  // The reading pane repeats the selected row's subject, so that text appears twice in the
  // recorded list.
  p.text("Your pull request was merged", 700, 80, 22, 0x1d1d1f, kSans, true);
  p.text("发件人: GitHub  收件人: 王小明", 700, 112, 13, 0x6e6e73);
  const char* body[] = {"Merged #4696 into main.", "3 commits, 12 files changed, 248 additions",
                        "构建在 14:02 通过，耗时 6 分 08 秒。", "View the pull request on the website."};
  for (int i = 0; i < 4; ++i) p.text(body[i], 700, 160 + i * 28, 14, 0x1d1d1f);
  p.button("回复", 700, 290, 80, 28, 0x2f6fde, 0xffffff);
  p.button("转发", 792, 290, 80, 28, 0xe5e5ea, 0x1d1d1f);
  p.button("Delete", 884, 290, 80, 28, 0xd93025, 0xffffff);
  p.field("搜索邮件", 240, kHeight - 40, 400, true);
}

void darkChinese(Painter& p) {
  p.fill(0, 0, kWidth, kHeight, 0x17181a);
  menuBar(p, {"系统设置", "编辑", "显示", "窗口"}, "09:41", true);
  p.fill(0, 24, 280, kHeight - 24, 0x202124);
  const char* side[] = {"通用", "外观", "网络", "蓝牙", "通知", "声音", "显示器", "隐私与安全性"};
  for (int i = 0; i < 8; ++i) {
    double y = 64 + i * 36;
    // Item 6 is selected: a pill from 22 px above the baseline, 30 px tall, drawn before the label
    // so the label stays on top.
    if (i == 6) p.round(12, y - 22, 256, 30, 6, 0x3d5afe);
    p.text(side[i], 40, y, 14, 0xe8eaed);
  }
  p.text("显示器", 320, 70, 22, 0xf1f3f4, kSans, true);
  const char* rows[] = {"分辨率", "亮度", "自动调节亮度", "夜览", "刷新率"};
  const char* values[] = {"1568 x 980", "80%", "已打开", "日落到日出", "60 赫兹"};
  for (int i = 0; i < 5; ++i) {
    // Each setting is a 48 px rounded panel every 56 px, label at x 340 and value at 860 on the
    // same baseline.
    double y = 100 + i * 56;
    p.round(320, y, 700, 48, 8, 0x2a2b2e);
    p.text(rows[i], 340, y + 30, 14, 0xe8eaed);
    p.text(values[i], 860, y + 30, 14, 0x9aa0a6);
  }
  p.text("没有错误，所有显示器都工作正常", 320, 420, 14, 0xc8ccd0);
  p.text("上次检查时间 2026年12月17日 08:30", 320, 444, 11, 0x80868b);
  p.round(320, 480, 700, 120, 8, 0x2a2b2e);
  p.text("更改分辨率后，某些应用可能需要重新启动才能正确显示。", 340, 512, 13, 0xbdc1c6);
  p.text("是否保留这些显示设置？", 340, 540, 13, 0xbdc1c6);
  p.button("确定", 840, 560, 80, 28, 0x3d5afe, 0xffffff);
  p.button("取消", 930, 560, 80, 28, 0x3c4043, 0xe8eaed);
  p.text("Display settings", 1100, 70, 16, 0xe8eaed, kSans, true);
  p.text("Built-in Retina Display", 1100, 100, 13, 0x9aa0a6);
  p.text("Color profile: Display P3", 1100, 124, 13, 0x9aa0a6);
}

void colouredButtons(Painter& p) {
  p.fill(0, 0, kWidth, kHeight, 0xf2f2f7);
  menuBar(p, {"Studio", "File", "Edit", "Project", "Share"}, "16:20", false);
  p.fill(0, 24, kWidth, 52, 0xffffff);
  struct B {
    const char* label;
    unsigned fill, ink;
  } top[] = {{"New Project", 0x0a84ff, 0xffffff}, {"Import", 0x30d158, 0xffffff}, {"Export", 0xff9f0a, 0x1d1d1f},
             {"Share", 0xbf5af2, 0xffffff},       {"Delete", 0xff3b30, 0xffffff}, {"Downloads", 0x0060df, 0xffffff}};
  // Six toolbar buttons 124 px wide at a 140 px pitch, each with its own fill and ink; Export uses
  // dark ink on orange.
  for (int i = 0; i < 6; ++i) p.button(top[i].label, 20 + i * 140, 36, 124, 30, top[i].fill, top[i].ink);
  const char* cards[] = {"Marketing site", "Mobile app", "Annual report", "品牌设计", "用户调研", "Q4 Budget"};
  const char* status[] = {"In review", "Shipped", "Draft", "进行中", "已完成", "Blocked"};
  unsigned chip[] = {0xffcc00, 0x34c759, 0x8e8e93, 0x007aff, 0x34c759, 0xff3b30};
  unsigned chipInk[] = {0x1d1d1f, 0xffffff, 0xffffff, 0xffffff, 0xffffff, 0xffffff};
  for (int i = 0; i < 6; ++i) {
    // Cards go three per row, 500 px apart across and 220 px down: card 4 lands at x 520, y 320.
    double x = 20 + (i % 3) * 500, y = 100 + (i / 3) * 220;
    p.round(x, y, 480, 200, 10, 0xffffff);
    p.text(cards[i], x + 20, y + 36, 17, 0x1d1d1f, kSans, true);
    p.text("Updated 2 days ago by Maria", x + 20, y + 62, 12, 0x8e8e93);
    // The chip is the status's advance plus 20 px, with the text 10 px in; radius 11 on height 22
    // makes both ends semicircles.
    double cw = p.width(status[i], 12) + 20;
    p.round(x + 20, y + 80, cw, 22, 11, chip[i]);
    p.text(status[i], x + 30, y + 95, 12, chipInk[i]);
    p.button("Open", x + 20, y + 150, 90, 30, 0x0a84ff, 0xffffff);
    p.button("Archive", x + 122, y + 150, 90, 30, 0xe5e5ea, 0x1d1d1f);
  }
  p.round(1100, 580, 440, 70, 10, 0x323236);
  p.text("Project exported to Downloads", 1120, 612, 14, 0xffffff);
  p.text("Undo", 1470, 612, 14, 0x64d2ff, kSans, true);
  p.text("确定要删除这个项目吗？", 20, 600, 16, 0x1d1d1f);
  p.button("确定", 20, 620, 90, 32, 0x0060df, 0xffffff);
  p.button("取消", 122, 620, 90, 32, 0xd1d1d6, 0x1d1d1f);
  p.round(20, 700, 600, 44, 8, 0x0a84ff);
  p.text("Selected: 3 items, 14.2 MB", 36, 728, 14, 0xffffff);
}

void numbersTable(Painter& p) {
  p.fill(0, 0, kWidth, kHeight, 0xffffff);
  menuBar(p, {"Sheets", "File", "Edit", "Insert", "Format", "Data"}, "08:00", false);
  p.fill(0, 24, kWidth, 40, 0xf6f6f6);
  p.text("Q4 operations.xlsx", 20, 50, 13, 0x1d1d1f, kSans, true);
  const char* head[] = {"Date", "Time", "Order", "Quantity", "Price", "Change", "Status"};
  double cols[] = {20, 190, 320, 470, 620, 790, 940};
  p.fill(0, 70, kWidth, 30, 0xeef3fb);
  // Headers use bold kLatin on a 30 px band starting at y 70; cols[] gives the shared left edge of
  // each column.
  for (int c = 0; c < 7; ++c) p.text(head[c], cols[c], 90, 13, 0x1d1d1f, kLatin, true);
  const char* data[][7] = {
      {"2026-12-01", "09:00", "#10086", "4096", "$1,024.00", "+0.08%", "Paid"},
      {"2026-12-02", "10:30", "#10087", "250", "$89.90", "-1.60%", "Paid"},
      {"2026-12-03", "14:02", "#10090", "1,800", "$12,345.67", "+3.06%", "Pending"},
      {"2026-12-06", "16:45", "#10096", "60", "$600.00", "0.00%", "Refunded"},
      {"2026-12-08", "08:15", "#10103", "909", "$9.09", "-0.90%", "Paid"},
      {"2026-12-09", "11:11", "#10108", "3,600", "$36.00", "+6.66%", "Paid"},
      {"2026-12-10", "12:00", "#10110", "100", "$0.99", "+10.00%", "Failed"},
      {"2026-12-13", "13:37", "#10116", "2,048", "$2,048.00", "-8.80%", "Paid"},
      {"2026-12-15", "18:09", "#10119", "86", "$68.60", "+0.60%", "Pending"},
      {"2026-12-16", "20:20", "#10120", "7,007", "$700.70", "-0.06%", "Paid"},
      {"2026-12-17", "23:59", "#10121", "808", "$80.80", "+9.09%", "Paid"},
  };
  for (int r = 0; r < 11; ++r) {
    double y = 100 + r * 32;
    // Rows are 32 px from y 100; odd rows are striped, and row 3's highlight is drawn after its
    // stripe so it covers it, at y 196.
    if (r % 2) p.fill(0, y, kWidth, 32, 0xf9f9fb);
    if (r == 3) p.fill(0, y, kWidth, 32, 0xcfe3ff);
    p.fill(0, y + 31, kWidth, 1, 0xe5e5ea);
    for (int c = 0; c < 7; ++c) {
      unsigned ink = 0x1d1d1f;
      // Only a leading '-' picks red, so "+0.08%" and "0.00%" are green and "-1.60%" is red.
      if (c == 5) ink = data[r][c][0] == '-' ? 0xc62828 : 0x2e7d32;
      p.text(data[r][c], cols[c], y + 21, 13, ink, kLatin);
    }
  }
  // Totals sit at baseline 500, below the last row, which spans y 420 to 452.
  p.text("Total orders: 11", 20, 500, 14, 0x1d1d1f, kLatin, true);
  p.text("Revenue: $29,342.25", 220, 500, 14, 0x1d1d1f, kLatin, true);
  p.text("Average: $2,667.48", 460, 500, 14, 0x1d1d1f, kLatin, true);
  p.fill(0, kHeight - 26, kWidth, 26, 0xf2f2f2);
  p.text("Sum: 20,365", 1300, kHeight - 9, 11, 0x6e6e73, kLatin);
  p.text("Count: 11", 1420, kHeight - 9, 11, 0x6e6e73, kLatin);
  p.text("Ready", 16, kHeight - 9, 11, 0x6e6e73, kLatin);
}

void terminalDark(Painter& p) {
  p.fill(0, 0, kWidth, kHeight, 0x0c0c0c);
  // No menu bar here: the title bar spans the full width from the top, and its title is recorded
  // like any other text.
  p.titleBar(0, 0, kWidth, "ada@build-01: ~/src/tarrow", 0x2d2d2d, 0xcfcfcf);
  const char* lines[] = {
      "ada@build-01:~/src/tarrow$ ls -l",
      "total 48",
      "drwxr-xr-x  5 ada ada 4096 Dec 17 09:12 bench",
      "-rw-r--r--  1 ada ada 1289 Dec 16 18:40 CMakeLists.txt",
      "-rw-r--r--  1 ada ada  612 Dec 16 18:40 Makefile",
      "drwxr-xr-x  9 ada ada 4096 Dec 17 08:55 platform",
      "ada@build-01:~/src/tarrow$ git status --short",
      "M  platform/vision/src/TextRecognizer.cpp",
      "?? bench/ocr/",
      "ada@build-01:~/src/tarrow$ make test",
      "[ 98%] Linking CXX executable tests/image_engine_test",
      "[100%] Built target image_engine_test",
      "100% tests passed, 0 tests failed out of 61",
      "Total Test time (real) = 186.04 sec",
      "ada@build-01:~/src/tarrow$ date",
      "Thu Dec 17 10:06:30 UTC 2026",
      "ada@build-01:~/src/tarrow$ df -h /work",
      "Filesystem      Size  Used Avail Use% Mounted on",
      "/dev/nvme0n1p2  938G  402G  489G  46% /work",
  };
  for (int i = 0; i < 19; ++i) {
    // Prompt lines starting with "ada@" are green; the two later tests override that, giving lines
    // starting with 'M' a darker green and lines starting with '?' red.
    unsigned ink = std::string(lines[i]).rfind("ada@", 0) == 0 ? 0x8ae234 : 0xd3d7cf;
    if (lines[i][0] == 'M') ink = 0x4e9a06;
    if (lines[i][0] == '?') ink = 0xef2929;
    p.text(lines[i], 12, 52 + i * 18, 13, ink, kMono);
  }
}

void smallStatus(Painter& p) {
  p.fill(0, 0, kWidth, kHeight, 0xffffff);
  menuBar(p, {"Browser", "File", "Edit", "View", "History", "Bookmarks"}, "Thu 17 Dec 11:20", false);
  p.fill(0, 24, kWidth, 76, 0xf1f3f4);
  p.round(12, 30, 220, 30, 8, 0xffffff);
  p.text("Release notes", 24, 50, 12, 0x202124);
  p.text("Search results", 260, 50, 12, 0x5f6368);
  // The fields pass their own colours, with placeholder greys growing lighter across the three
  // fields on this screen.
  p.field("Search or type a web address", 100, 66, 900, true, 0xffffff, 0xdadce0, 0x202124, 0xb0b3b8);
  p.text("Release notes for version 12.4", 120, 160, 26, 0x202124, kSans, true);
  // The middle dot is a multi-byte UTF-8 character and is recorded with the same bytes that were
  // drawn.
  p.text("Published December 17, 2026 · 6 min read", 120, 190, 11, 0x80868b);
  const char* para[] = {"This release improves startup time and fixes several crashes reported on older devices.",
                        "Sync now resumes after the network comes back, without a manual refresh.",
                        "The export dialog remembers the last folder you used."};
  for (int i = 0; i < 3; ++i) p.text(para[i], 120, 240 + i * 26, 15, 0x3c4043);
  p.text("Filter", 120, 350, 13, 0x202124);
  p.field("Type to filter", 180, 332, 300, true, 0xffffff, 0xdadce0, 0x202124, 0xbdc1c6);
  p.field("you@example.com", 500, 332, 300, true, 0xffffff, 0xdadce0, 0x202124, 0xc4c7c5);
  const char* notes[] = {"Fixed: crash when opening a file larger than 2 GB", "Fixed: wrong time zone in 09:00 reminders",
                         "Changed: default cache size is now 512 MB"};
  for (int i = 0; i < 3; ++i) p.text(notes[i], 140, 410 + i * 22, 12, 0x5f6368);
  // 10 px texts in light grey, as small as any text drawn on these screens.
  p.text("Was this page helpful?", 120, 520, 10, 0x9aa0a6);
  p.text("Last edited 3 hours ago by the documentation team", 120, 540, 10, 0x9aa0a6);
  p.fill(0, kHeight - 22, kWidth, 22, 0xf1f3f4);
  p.text("Waiting for cdn.example.net...", 8, kHeight - 7, 11, 0x5f6368);
  p.text("100%", 1520, kHeight - 7, 11, 0x5f6368);
  p.text("Privacy", 1100, 900, 12, 0x9aa0a6);
  p.text("Terms", 1170, 900, 12, 0x9aa0a6);
  p.text("Help center", 1230, 900, 12, 0x9aa0a6);
}

void fileManager(Painter& p) {
  p.fill(0, 0, kWidth, kHeight, 0xfbfbfd);
  menuBar(p, {"访达", "文件", "编辑", "显示", "前往", "窗口"}, "周四 15:30", false);
  p.fill(0, 24, 200, kHeight - 24, 0xeeeef2);
  const char* side[] = {"个人收藏", "桌面", "文稿", "下载", "Applications", "iCloud Drive", "位置", "Macintosh HD"};
  for (int i = 0; i < 8; ++i) {
    // Items 0 and 6 are section headers: 11 px, grey, bold and 16 px from the edge, while entries
    // are 13 px and indented to 32.
    bool header = i == 0 || i == 6;
    p.text(side[i], header ? 16 : 32, 60 + i * 28, header ? 11 : 13, header ? 0x8e8e93 : 0x1d1d1f, kSans, header);
  }
  p.fill(200, 24, kWidth - 200, 40, 0xf6f6f8);
  p.text("下载", 220, 50, 14, 0x1d1d1f, kSans, true);
  p.field("搜索", 1300, 31, 240, true);
  const char* head[] = {"名称", "修改日期", "大小", "种类"};
  double cols[] = {230, 700, 950, 1100};
  for (int c = 0; c < 4; ++c) p.text(head[c], cols[c], 86, 12, 0x6e6e73);
  const char* rows[][4] = {
      {"年度报告 2026.pdf", "今天 14:02", "2.4 MB", "PDF 文稿"},
      {"screenshot-0917.png", "今天 10:08", "806 KB", "PNG 图像"},
      {"会议记录.docx", "昨天 16:30", "38 KB", "Word 文稿"},
      {"tarrow-1.0.6.dmg", "2026年12月10日", "96.8 MB", "磁盘映像"},
      {"Budget_Q4_final.xlsx", "2026年12月8日", "120 KB", "Excel 表格"},
      {"照片备份", "2026年11月30日", "--", "文件夹"},
      {"invoice-10086.pdf", "2026年11月2日", "69 KB", "PDF 文稿"},
  };
  for (int r = 0; r < 7; ++r) {
    double y = 96 + r * 28;
    bool selected = r == 2;
    // Row 2 is selected: a blue band and white ink in every column. Other odd rows are striped,
    // and outside the selection the name column is darker than the rest.
    if (selected) p.fill(200, y, kWidth - 200, 28, 0x0063e1);
    else if (r % 2) p.fill(200, y, kWidth - 200, 28, 0xf3f3f6);
    for (int c = 0; c < 4; ++c)
      p.text(rows[r][c], cols[c], y + 19, 13, selected ? 0xffffff : (c == 0 ? 0x1d1d1f : 0x6e6e73));
  }
  p.fill(200, kHeight - 24, kWidth - 200, 24, 0xf6f6f8);
  p.text("7 项，可用 489.3 GB", 800, kHeight - 8, 11, 0x6e6e73);
}

void chat(Painter& p) {
  p.fill(0, 0, kWidth, kHeight, 0xffffff);
  menuBar(p, {"Messages", "File", "Edit", "View", "Conversations"}, "Thu 18:45", false);
  p.fill(0, 24, 320, kHeight - 24, 0xf4f4f6);
  p.field("Search", 16, 36, 288, true);
  const char* people[] = {"张伟", "Design Team", "Lucy Park", "运维值班群"};
  const char* last[] = {"好的，明天见", "Mockups are ready for review", "See you at 7", "服务器已经恢复正常"};
  const char* when[] = {"18:40", "17:02", "昨天", "周二"};
  for (int i = 0; i < 4; ++i) {
    // Conversations are 64 px rows; row 0 is selected, and times are right-aligned to x 300 by
    // their width at size 11.
    double y = 80 + i * 64;
    bool selected = i == 0;
    if (selected) p.fill(0, y, 320, 64, 0x0a7cff);
    unsigned ink = selected ? 0xffffff : 0x1d1d1f, soft = selected ? 0xdcebff : 0x8e8e93;
    p.text(people[i], 20, y + 26, 14, ink, kSans, true);
    p.text(last[i], 20, y + 48, 12, soft);
    double tw = p.width(when[i], 11);
    p.text(when[i], 300 - tw, y + 26, 11, soft);
  }
  struct Bubble {
    const char* text;
    bool mine;
  } msgs[] = {{"晚上好！服务器迁移今天完成了吗？", false},
              {"Yes, all 24 nodes moved at 16:30", true},
              {"太好了，监控显示延迟降到了 38 毫秒", false},
              {"Great. I will send the report at 09:00 tomorrow", true},
              {"好的，明天见", false}};
  for (int i = 0; i < 5; ++i) {
    double y = 100 + i * 70;
    double tw = p.width(msgs[i].text, 14);
    // Bubbles are the text advance plus 28 px, 14 px padding each side; mine end 40 px from the
    // right edge, e.g. tw 300 gives x = 1568 - 40 - 300 - 28 = 1200, ending at 1528, while others
    // start at x 360.
    double x = msgs[i].mine ? kWidth - 40 - tw - 28 : 360;
    // Radius 18 on a 40 px bubble stays under half its height.
    p.round(x, y, tw + 28, 40, 18, msgs[i].mine ? 0x0a7cff : 0xe9e9eb);
    p.text(msgs[i].text, x + 14, y + 26, 14, msgs[i].mine ? 0xffffff : 0x1d1d1f);
  }
  p.text("Delivered 18:41", kWidth - 150, 530, 10, 0x8e8e93);
  // The compose field mixes Latin and Chinese in one placeholder.
  p.field("iMessage 信息", 360, kHeight - 50, 1100, true);
}

void darkPanel(Painter& p) {
  p.fill(0, 0, kWidth, kHeight, 0x0f1115);
  menuBar(p, {"Monitor", "File", "View", "Window"}, "Thu 21:15", true);
  const char* names[] = {"CPU", "Memory", "Disk", "Network"};
  const char* values[] = {"37%", "12.6 GB", "402 GB", "86 Mb/s"};
  for (int i = 0; i < 4; ++i) {
    double x = 30 + i * 380;
    // Four cards 360 px wide at a 380 px pitch, each a grey name over a 32 px bold value.
    p.round(x, 50, 360, 120, 12, 0x1b1f27);
    p.text(names[i], x + 20, 84, 13, 0x8b949e);
    p.text(values[i], x + 20, 136, 32, 0xf0f6fc, kSans, true);
  }
  const char* procs[][4] = {{"tesseract", "2401", "96.8%", "142 MB"},
                            {"deskwarden", "1890", "12.0%", "61 MB"},
                            {"Xvfb", "1022", "3.6%", "48 MB"},
                            {"node", "3306", "0.9%", "88 MB"},
                            {"systemd-journald", "309", "0.0%", "16 MB"}};
  const char* head[] = {"Process", "PID", "CPU", "Memory"};
  double cols[] = {50, 400, 560, 720};
  p.round(30, 200, 900, 230, 12, 0x161b22);
  for (int c = 0; c < 4; ++c) p.text(head[c], cols[c], 230, 12, 0x8b949e, kSans, true);
  for (int r = 0; r < 5; ++r) {
    double y = 250 + r * 34;
    // Row 0 is highlighted with a band from 4 px above the row; its texts turn white.
    if (r == 0) p.fill(30, y - 4, 900, 34, 0x1f6feb);
    for (int c = 0; c < 4; ++c) p.text(procs[r][c], cols[c], y + 18, 14, r == 0 ? 0xffffff : 0xc9d1d9, kLatin);
  }
  p.round(970, 200, 560, 230, 12, 0x161b22);
  p.text("Alerts", 990, 234, 15, 0xf0f6fc, kSans, true);
  p.text("Disk usage above 40% since 20:48", 990, 270, 13, 0xd29922);
  p.text("Backup completed at 03:00", 990, 298, 13, 0x3fb950);
  p.text("2 updates available", 990, 326, 13, 0x58a6ff);
  p.button("Restart", 990, 370, 100, 30, 0x238636, 0xffffff);
  p.button("Stop", 1100, 370, 100, 30, 0xda3633, 0xffffff);
  p.text("Refreshed every 2 seconds", 30, kHeight - 14, 11, 0x6e7681);
  p.text("Uptime 6 days, 04:09", 1380, kHeight - 14, 11, 0x6e7681);
}

void lightTerminal(Painter& p) {
  p.fill(0, 0, kWidth, kHeight, 0xfdf6e3);
  p.titleBar(0, 0, kWidth, "bash - 80x24", 0xeee8d5, 0x586e75);
  const char* lines[] = {
      "$ python3 -m http.server 8000",
      "Serving HTTP on 0.0.0.0 port 8000 (http://0.0.0.0:8000/) ...",
      "127.0.0.1 - - [17/Dec/2026 10:06:31] \"GET / HTTP/1.1\" 200 -",
      "127.0.0.1 - - [17/Dec/2026 10:06:32] \"GET /favicon.ico HTTP/1.1\" 404 -",
      "^C",
      "Keyboard interrupt received, exiting.",
      "$ echo $PATH",
      "/usr/local/bin:/usr/bin:/bin",
      "$ uname -sr",
      "Linux 6.1.0-28-amd64",
      "$ cat notes.txt",
      "部署完成：共 16 台机器，耗时 03:42",
      "下一步：检查日志并更新文档",
      "$ wc -l notes.txt",
      "2 notes.txt",
  };
  for (int i = 0; i < 15; ++i) {
    // Prompt lines starting with '$' are drawn blue, the output in grey.
    unsigned ink = lines[i][0] == '$' ? 0x268bd2 : 0x586e75;
    // A first byte at or above 0x80 starts a multi-byte UTF-8 character, true for the two Chinese
    // lines here; those lines use the CJK monospace family instead of kMono. Only the first byte
    // is tested.
    bool cjk = static_cast<unsigned char>(lines[i][0]) >= 0x80;
    p.text(lines[i], 14, 54 + i * 20, 14, ink, cjk ? "Noto Sans Mono CJK SC" : kMono);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the output folder; otherwise usage and exit code 2.
  if (argc != 2) {
    std::cerr << "usage: render_screens OUTPUT_FOLDER\n";
    return 2;
  }
  std::filesystem::path out(argv[1]);
  // Creates missing parent folders too; an existing folder is reused.
  std::filesystem::create_directories(out);
  // Tags travel into each JSON; the benchmark groups screens by the "dark" and "coloured" tags.
  // Only status-small sets the fourth member, subpixel, to true.
  std::vector<Screen> screens{
      {"light-settings", {"light", "coloured", "placeholder", "small"}, lightSettings},
      {"dark-editor", {"dark", "coloured", "monospace", "digits"}, darkEditor},
      {"mail-mixed", {"light", "coloured", "chinese", "digits"}, mailList},
      {"dark-chinese", {"dark", "coloured", "chinese", "small"}, darkChinese},
      {"coloured-buttons", {"light", "coloured", "chinese"}, colouredButtons},
      {"numbers-table", {"light", "digits", "small"}, numbersTable},
      {"terminal-dark", {"dark", "monospace", "digits"}, terminalDark},
      {"status-small", {"light", "placeholder", "small"}, smallStatus, true},
      {"file-manager", {"light", "coloured", "chinese", "digits", "small"}, fileManager},
      {"chat-mixed", {"light", "coloured", "chinese", "placeholder", "small"}, chat},
      {"dark-monitor", {"dark", "coloured", "digits", "small"}, darkPanel},
      {"terminal-light", {"light", "monospace", "chinese", "digits"}, lightTerminal},
  };
  for (const auto& s : screens) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_font_options_t* options = cairo_font_options_create();
    // Font options go on the context before paint runs, so every text on the screen gets the same
    // antialiasing.
    cairo_font_options_set_antialias(options, s.subpixel ? CAIRO_ANTIALIAS_SUBPIXEL : CAIRO_ANTIALIAS_GRAY);
    if (s.subpixel) cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_RGB);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    // A fresh Painter per screen, so each JSON lists only that screen's texts.
    Painter p{cr, {}};
    s.paint(p);
    // The context is destroyed before writing; the surface stays alive through main's own
    // reference until after the PNG is written.
    cairo_destroy(cr);
    std::string png = (out / (s.name + ".png")).string();
    // A write failure stops the run with exit code 1; files already written for earlier screens
    // stay in the folder.
    if (cairo_surface_write_to_png(surface, png.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::cerr << "cannot write " << png << "\n";
      return 1;
    }
    cairo_surface_destroy(surface);
    // ordered_json keeps insertion order, so "tags" comes before "lines" in the file. Each box
    // becomes integers x, y, w, h by lround, e.g. 327.6 becomes 328 and 12.5 becomes 13.
    nlohmann::ordered_json doc;
    doc["tags"] = s.tags;
    doc["lines"] = nlohmann::ordered_json::array();
    for (const auto& d : p.drawn) {
      doc["lines"].push_back({{"text", d.text},
                              {"box", {std::lround(d.x), std::lround(d.y), std::lround(d.w), std::lround(d.h)}}});
    }
    // dump(1) indents by one space; the JSON shares the PNG's stem in the same folder.
    std::ofstream((out / (s.name + ".json")).string()) << doc.dump(1) << "\n";
    // Reports how many texts were recorded for each screen.
    std::cout << s.name << ": " << p.drawn.size() << " texts\n";
  }
  return 0;
}
