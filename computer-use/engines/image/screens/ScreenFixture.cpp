/*
 * Loads screen fixtures and scores recognised text against them. loadScreens lists the folder's
 * .json files, sorts their names and hands each to loadScreen, which parses the tags and expected
 * lines and then reads the matching PNG through readPng. score normalises the expected and
 * recognised texts, turns each recognised box from image fractions into pixels of the fixture's
 * image, and gives every expected line the recognised text whose closest substring has the
 * smallest edit distance. ScreenScore then adds these per-line results up into character accuracy
 * and exact-line recall.
 */
#include "ScreenFixture.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <cairo.h>
#include <nlohmann/json.hpp>

#include "tarrow/image/ImageRules.h"
#include "tarrow/text/Graphemes.h"

namespace tarrow::image::screens {

bool ScreenFixture::hasTag(const std::string& tag) const {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

std::filesystem::path fixtureFolder() { return TARROW_SCREEN_FIXTURES; }

desktop::Raster readPng(const std::filesystem::path& file) {
  // cairo returns an error surface rather than null when the file is missing or malformed, so the
  // status check is what detects failure, and that surface still has to be destroyed.
  cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw std::runtime_error("cannot read PNG " + file.string());
  }
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
  desktop::Raster raster(w, h, desktop::PixelFormat::bgra8, 255);
  const unsigned char* src = cairo_image_surface_get_data(surface);
  // Rows are copied one at a time because cairo's stride and the raster's stride may differ.
  for (int y = 0; y < h; ++y) {
    std::uint8_t* dst = raster.mutableData() + static_cast<std::size_t>(y) * raster.stride();
    std::copy_n(src + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(w) * 4, dst);
    if (opaque) {
      for (int x = 0; x < w; ++x) dst[4 * x + 3] = 255;  // the fourth byte of RGB24 is undefined
    }
  }
  cairo_surface_destroy(surface);
  return raster;
}

ScreenFixture loadScreen(const std::filesystem::path& folder, const std::string& name) {
  const auto jsonPath = folder / (name + ".json");
  std::ifstream in(jsonPath);
  if (!in) throw std::runtime_error("cannot open " + jsonPath.string());
  // With exceptions turned off, bad JSON gives a discarded value instead of throwing. is_object is
  // checked before doc["lines"], so operator[] is only ever used on an object.
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc["lines"].is_array())
    throw std::runtime_error(jsonPath.string() + " is no screen description");
  ScreenFixture screen;
  screen.name = name;
  // A missing "tags" key gives no tags. A tag that is not a string makes get throw.
  for (const auto& tag : doc.value("tags", nlohmann::json::array())) screen.tags.push_back(tag.get<std::string>());
  for (const auto& line : doc["lines"]) {
    ExpectedLine expected{line.at("text").get<std::string>(), std::nullopt};
    if (line.contains("box")) {
      const auto& b = line["box"];
      // A box is [x, y, width, height] in pixels, and at() throws when fewer than four numbers are
      // given.
      expected.box = desktop::Rect(b.at(0).get<double>(), b.at(1).get<double>(), b.at(2).get<double>(),
                                   b.at(3).get<double>());
    }
    screen.lines.push_back(std::move(expected));
  }
  // The PNG is read only after the JSON has parsed, so a bad description is reported before any
  // image is read.
  screen.image = readPng(folder / (name + ".png"));
  return screen;
}

std::vector<ScreenFixture> loadScreens(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // The listing is not recursive. A .json file without a PNG of the same stem makes loadScreen
  // throw. Sorting gives a fixed order whatever order the directory yields.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<ScreenFixture> out;
  for (const auto& name : names) out.push_back(loadScreen(folder, name));
  return out;
}

// The ends are trimmed first, so only runs inside the text remain, and each run becomes one space;
// for example "a \n\t b " becomes U"a b".
std::u32string normalised(const std::string& text) {
  std::u32string out;
  for (char32_t c : text::scalars(text::trimWhitespaceAndNewlines(text))) {
    if (text::isWhitespaceOrNewline(c)) {
      if (!out.empty() && out.back() != U' ') out.push_back(U' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::size_t substringDistance(const std::u32string& pattern, const std::u32string& text) {
  // Approximate matching: free start and end in `text`.
  std::vector<std::size_t> row(text.size() + 1, 0);
  // The first row is all zeros, so the pattern may start anywhere in text for free, and the
  // minimum over the last row lets it end anywhere. For example, "cat" against "the cats" gives 0
  // and "cot" gives 1. An empty pattern gives 0, and an empty text gives the pattern's length.
  for (std::size_t i = 1; i <= pattern.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= text.size(); ++j) {
      std::size_t up = row[j];
      // The three terms are: skip a pattern scalar (up), skip a text scalar (left), or match or
      // substitute (diagonal, which holds the previous row's j - 1).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (pattern[i - 1] == text[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return *std::min_element(row.begin(), row.end());
}

std::size_t ScreenScore::characters() const {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.length;
  return n;
}

std::size_t ScreenScore::errors() const {
  std::size_t n = 0;
  // The cap keeps any one line from counting more errors than it has scalars.
  for (const auto& l : lines) n += std::min(l.distance, l.length);
  return n;
}

double ScreenScore::accuracy() const {
  const std::size_t n = characters();
  // A score with no characters counts as fully accurate instead of dividing by zero.
  return n == 0 ? 1.0 : 1.0 - static_cast<double>(errors()) / static_cast<double>(n);
}

double ScreenScore::recall() const {
  if (lines.empty()) return 1.0;
  std::size_t exact = 0;
  for (const auto& l : lines) exact += l.exact() ? 1 : 0;
  return static_cast<double>(exact) / static_cast<double>(lines.size());
}

namespace {
bool overlaps(const desktop::Rect& a, const desktop::Rect& b) {
  // Because the inequalities are strict, boxes that only touch at an edge do not overlap.
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
// Element boxes are fractions of the image, so multiplying by the fixture image's size gives
// pixels in the same space as the expected boxes.
desktop::Rect pixelBox(const ImageElement& e, const desktop::Raster& image) {
  return desktop::Rect(e.box.x * image.width(), e.box.y * image.height(), e.box.width * image.width(),
                       e.box.height * image.height());
}
}  // namespace

ScreenScore score(const ScreenFixture& screen, const std::vector<ImageElement>& recognised) {
  ScreenScore result;
  std::vector<std::u32string> labels;
  std::vector<desktop::Rect> boxes;
  for (const auto& e : recognised) {
    labels.push_back(normalised(e.label));
    boxes.push_back(pixelBox(e, screen.image));
  }
  std::vector<bool> used(recognised.size(), false);
  bool anyBox = false;
  for (const auto& line : screen.lines) {
    if (ImageRules::isIconNoise(std::string(text::trimWhitespaceAndNewlines(line.text)))) continue;
    LineScore s;
    s.expected = line.text;
    const std::u32string want = normalised(line.text);
    s.length = want.size();
    // The distance starts at the line's length, which is the cost of matching nothing, so a
    // candidate is recorded only when it saves at least one edit.
    s.distance = want.size();
    anyBox = anyBox || line.box.has_value();
    for (std::size_t i = 0; i < recognised.size(); ++i) {
      if (line.box) {
        // A little slack: recognised boxes are a few pixels off the drawn extents.
        desktop::Rect slack(line.box->x - 2, line.box->y - 2, line.box->width + 4, line.box->height + 4);
        // A recognised text counts as used once it overlaps any boxed line's slack box, even if
        // another candidate wins that line. Lines without a box let every recognised text compete
        // and mark nothing as used.
        if (!overlaps(slack, boxes[i])) continue;
        used[i] = true;
      }
      std::size_t d = substringDistance(want, labels[i]);
      // A candidate replaces the current best only when it is strictly closer, so among equally
      // close texts the earliest one stays.
      if (d < s.distance || (d == s.distance && s.matched.empty() && d < want.size())) {
        s.distance = d;
        s.matched = recognised[i].label;
        s.confidence = recognised[i].confidence;
      }
    }
    result.lines.push_back(std::move(s));
  }
  // Spurious texts are counted only when some line has a box. For example, five recognised texts
  // of which three overlap a boxed line give spurious = 2.
  if (anyBox) result.spurious = static_cast<std::size_t>(std::count(used.begin(), used.end(), false));
  return result;
}

}  // namespace tarrow::image::screens
