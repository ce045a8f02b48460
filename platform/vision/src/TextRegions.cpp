#include "tarrow/vision/TextRegions.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tarrow::vision {
namespace {

// Edges weaker than this are not text: light-grey placeholder text on white
// still reaches about 50, flat areas and gentle gradients stay below 10.
constexpr int kEdgeThreshold = 32;
// A line shorter than this cannot be read; taller ones are pictures.
constexpr int kMinLineHeight = 6;
constexpr int kMaxLineHeight = 110;

struct Box {
  int x0, y0, x1, y1;  // inclusive-exclusive
  int area = 0;        // edge pixels
  int height() const { return y1 - y0; }
  int width() const { return x1 - x0; }
  void add(const Box& b) {
    x0 = std::min(x0, b.x0);
    y0 = std::min(y0, b.y0);
    x1 = std::max(x1, b.x1);
    y1 = std::max(y1, b.y1);
    area += b.area;
  }
};

// Whether a piece outlines its box: its edges run along most of at least
// two sides (a pill-shaped button's round ends do not) and leave the inside
// empty (text in a frame keeps a margin, so it is a piece of its own). A
// large glyph is as hollow (its edges are thin rings around its strokes) but
// its strokes cross its box, as the stem of a T or the middle of a W, or
// touch the box only in places, as an O.
bool outlinesItsBox(const cv::Mat& labels, int id, int x, int y, int w, int h, int area) {
  constexpr int kBand = 2;
  // Clear of a round end's curve, which comes in further on a taller outline.
  const int inset = std::max(5, std::min(w, h) / 4);
  auto covered = [&](int along, bool horizontal, int from) {
    int hit = 0;
    for (int i = 0; i < along; ++i) {
      for (int d = 0; d < kBand; ++d) {
        int px = horizontal ? x + i : from + d, py = horizontal ? from + d : y + i;
        if (labels.at<int>(py, px) == id) {
          ++hit;
          break;
        }
      }
    }
    return hit * 3 >= along * 2;
  };
  int sides = covered(w, true, y) + covered(w, true, y + h - kBand) + covered(h, false, x) +
              covered(h, false, x + w - kBand);
  if (sides < 2) return false;
  int inside = 0;
  for (int py = y + inset; py < y + h - inset; ++py)
    for (int px = x + inset; px < x + w - inset; ++px) inside += labels.at<int>(py, px) == id;
  return inside * 20 <= area;
}

// Rules, separators and the outlines of fields, buttons, selections and
// panels: long thin pieces, or hollow ones that are either far wider than a
// glyph (crossing rules) or outline their box (frames). A hollow piece far
// taller than wide stays: it is as often a glyph with the outlined cursor of
// an unfocused terminal touching it from below, which the tall-line cut
// takes apart.
// Glyphs at interface sizes are shorter than a rule, and a glyph's edges,
// however hollow at display sizes, do not outline its box.
bool isRuleOrFrame(const cv::Mat& labels, int id, int x, int y, int w, int h, int area) {
  if (h <= 4 && w >= 5 * h + 10) return true;
  if (w <= 4 && h >= 16) return true;
  if (w < 16 || h < 16 || area * 10 >= 3 * w * h) return false;
  return w > 2 * h || outlinesItsBox(labels, id, x, y, w, h, area);
}

int verticalOverlap(const Box& a, const Box& b) { return std::min(a.y1, b.y1) - std::max(a.y0, b.y0); }

// Glyph pieces to lines: a piece joins the line on its left when the two
// share most of their height and the gap is below about one text height
// (a little more: two spaces of a terminal's font).
// Separate labels on one row are further apart than that.
std::vector<Box> groupIntoLines(std::vector<Box> pieces) {
  std::sort(pieces.begin(), pieces.end(), [](const Box& a, const Box& b) { return a.x0 < b.x0; });
  std::vector<Box> lines;
  std::vector<std::size_t> open;  // lines that may still grow to the right
  for (const Box& c : pieces) {
    std::size_t best = lines.size();
    int bestOverlap = 0;
    std::erase_if(open, [&](std::size_t i) { return lines[i].x1 + 2 * kMaxLineHeight < c.x0; });
    for (std::size_t i : open) {
      const Box& g = lines[i];
      int h = std::max(g.height(), c.height());
      int gap = c.x0 - g.x1;
      if (gap > std::max(3, h * 3 / 2)) continue;
      int overlap = verticalOverlap(g, c);
      if (overlap * 2 < std::min(g.height(), c.height())) continue;
      // Never let a chain of pieces climb from one row into the next.
      int united = std::max(g.y1, c.y1) - std::min(g.y0, c.y0);
      if (united * 2 > h * 3) continue;
      if (overlap > bestOverlap) {
        bestOverlap = overlap;
        best = i;
      }
    }
    if (best < lines.size()) {
      lines[best].add(c);
    } else {
      lines.push_back(c);
      open.push_back(lines.size() - 1);
    }
  }
  // Dots, accents and the parts of a glyph above or below the line's middle
  // that no neighbour overlapped enough belong to the line they touch.
  std::sort(lines.begin(), lines.end(), [](const Box& a, const Box& b) { return a.height() > b.height(); });
  std::vector<bool> gone(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (gone[i]) continue;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (gone[j]) continue;
      Box& big = lines[i];
      const Box& small = lines[j];
      if (small.height() * 5 > big.height() * 3 || small.width() > big.height()) continue;
      int reach = big.height() / 2;
      bool inside = small.x0 >= big.x0 - 2 && small.x1 <= big.x1 + 2 && small.y0 >= big.y0 - reach &&
                    small.y1 <= big.y1 + reach;
      if (!inside) continue;
      big.add(small);
      gone[j] = true;
    }
  }
  std::vector<Box> out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!gone[i]) out.push_back(lines[i]);
  return out;
}

// A line far taller than the screen's usual line is two rows that touch (a
// descender on the row below, a terminal's cursor block under the last
// line): cut it where the fewest edge pixels cross, when few enough do.
std::vector<Box> splitTallLines(const std::vector<Box>& lines, const cv::Mat& mask) {
  if (lines.empty()) return lines;
  std::vector<int> heights;
  for (const Box& b : lines) heights.push_back(b.height());
  std::nth_element(heights.begin(), heights.begin() + static_cast<long>(heights.size() / 2), heights.end());
  const int usual = heights[heights.size() / 2];
  std::vector<Box> out;
  std::vector<Box> work(lines.rbegin(), lines.rend());
  while (!work.empty()) {
    Box b = work.back();
    work.pop_back();
    if (b.height() * 10 < usual * 17 || b.height() < 2 * kMinLineHeight) {
      out.push_back(b);
      continue;
    }
    std::vector<int> count(static_cast<std::size_t>(b.height()), 0);
    for (int y = b.y0; y < b.y1; ++y) count[static_cast<std::size_t>(y - b.y0)] = cv::countNonZero(mask.row(y).colRange(b.x0, b.x1));
    const int peak = *std::max_element(count.begin(), count.end());
    int cut = -1;
    for (int y = kMinLineHeight; y <= b.height() - kMinLineHeight; ++y) {
      if (cut < 0 || count[static_cast<std::size_t>(y)] < count[static_cast<std::size_t>(cut)]) cut = y;
    }
    if (cut < 0 || count[static_cast<std::size_t>(cut)] * 5 > peak) {
      out.push_back(b);
      continue;
    }
    Box top = b, bottom = b;
    top.y1 = b.y0 + cut;
    bottom.y0 = b.y0 + cut + 1;
    for (Box* part : {&bottom, &top}) {
      // Each part spans only the columns its own edges reach.
      cv::Mat columns;
      cv::reduce(mask.rowRange(part->y0, part->y1).colRange(b.x0, b.x1), columns, 0, cv::REDUCE_MAX);
      std::vector<cv::Point> on;
      cv::findNonZero(columns, on);
      if (on.empty()) continue;
      part->x1 = b.x0 + on.back().x + 1;
      part->x0 = b.x0 + on.front().x;
      part->area = cv::countNonZero(mask(cv::Rect(part->x0, part->y0, part->width(), part->height())));
      work.push_back(*part);
    }
  }
  return out;
}

}  // namespace

GreyImage luminance(const desktop::Raster& image) {
  GreyImage out;
  out.width = image.width();
  out.height = image.height();
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * out.width];
    for (int x = 0; x < out.width; ++x) {
      auto p = image.pixel(x, y);
      int r = p.r, g = p.g, b = p.b;
      if (p.a != 255) {
        r = (r * p.a + 255 * (255 - p.a)) / 255;
        g = (g * p.a + 255 * (255 - p.a)) / 255;
        b = (b * p.a + 255 * (255 - p.a)) / 255;
      }
      dst[x] = static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
    }
  }
  return out;
}

std::vector<PixelBox> findTextLines(const GreyImage& image) {
  if (image.width <= 0 || image.height <= 0) return {};
  cv::Mat grey(image.height, image.width, CV_8U, const_cast<std::uint8_t*>(image.pixels.data()));
  cv::Mat edges, mask;
  cv::morphologyEx(grey, edges, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
  cv::threshold(edges, mask, kEdgeThreshold - 1, 255, cv::THRESH_BINARY);
  // Edges running straight down for longer than any line is tall are the
  // sides of windows and panels. A terminal sets its first column a pixel or
  // two from its window's side, so the first letter's edges touch that side's
  // and would go with it: take such runs out before the pieces are found.
  // (Long horizontal runs stay: taking them out breaks the frames of short
  // panels into pieces that join the text inside.)
  cv::Mat sides;
  cv::morphologyEx(mask, sides, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {1, kMaxLineHeight + 10}));
  mask.setTo(0, sides);
  cv::Mat labels, stats, centroids;
  int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  std::vector<Box> pieces;
  pieces.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i < n; ++i) {
    int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
    int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    int area = stats.at<int>(i, cv::CC_STAT_AREA);
    if (area < 3 || h > kMaxLineHeight || w > 8 * kMaxLineHeight) continue;
    if (isRuleOrFrame(labels, i, x, y, w, h, area)) continue;
    pieces.push_back({x, y, x + w, y + h, area});
  }
  std::vector<PixelBox> out;
  for (const Box& b : splitTallLines(groupIntoLines(std::move(pieces)), mask)) {
    if (b.height() < kMinLineHeight || b.height() > kMaxLineHeight || b.width() < 4) continue;
    out.push_back({b.x0, b.y0, b.width(), b.height()});
  }
  std::sort(out.begin(), out.end(), [](const PixelBox& a, const PixelBox& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  return out;
}

LineImage prepareLine(const GreyImage& screen, const PixelBox& line, int targetHeight) {
  LineImage out;
  PixelBox box{std::max(0, line.x), std::max(0, line.y), 0, 0};
  box.width = std::min(screen.width, line.right()) - box.x;
  box.height = std::min(screen.height, line.bottom()) - box.y;
  out.source = box;
  if (box.width <= 0 || box.height <= 0) return out;
  cv::Mat all(screen.height, screen.width, CV_8U, const_cast<std::uint8_t*>(screen.pixels.data()));
  cv::Mat crop = all(cv::Rect(box.x, box.y, box.width, box.height)).clone();

  // Two tones: the background is the one that covers more of the line.
  cv::Mat split;
  double t = cv::threshold(crop, split, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  double brightSum = 0, darkSum = 0;
  int bright = 0, dark = 0;
  for (int y = 0; y < crop.rows; ++y) {
    const std::uint8_t* row = crop.ptr<std::uint8_t>(y);
    for (int x = 0; x < crop.cols; ++x) {
      if (row[x] > t) {
        ++bright;
        brightSum += row[x];
      } else {
        ++dark;
        darkSum += row[x];
      }
    }
  }
  out.inverted = bright < dark;
  double background = out.inverted ? darkSum / std::max(1, dark) : brightSum / std::max(1, bright);
  double ink = out.inverted ? brightSum / std::max(1, bright) : darkSum / std::max(1, dark);
  if (out.inverted) {
    cv::bitwise_not(crop, crop);
    background = 255 - background;
    ink = 255 - ink;
  }
  // Level the line: its ink becomes black and its background white.
  double range = std::max(16.0, background - ink);
  crop.convertTo(crop, CV_8U, 255.0 / range, -ink * 255.0 / range);

  out.scale = std::clamp(static_cast<double>(targetHeight) / box.height, 1.0, 4.0);
  cv::Mat scaled;
  if (out.scale > 1.0) {
    cv::resize(crop, scaled, cv::Size(), out.scale, out.scale, cv::INTER_CUBIC);
  } else {
    scaled = crop;
  }
  // White margins: the recogniser reads glyphs that touch the edge worse.
  int margin = std::max(6, scaled.rows / 3);
  cv::Mat canvas(scaled.rows + 2 * margin, scaled.cols + 2 * margin, CV_8U, cv::Scalar(255));
  scaled.copyTo(canvas(cv::Rect(margin, margin, scaled.cols, scaled.rows)));
  out.image.width = canvas.cols;
  out.image.height = canvas.rows;
  out.image.pixels.assign(canvas.datastart, canvas.dataend);
  return out;
}

}  // namespace tarrow::vision
