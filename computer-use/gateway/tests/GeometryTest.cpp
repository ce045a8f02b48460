#include <gtest/gtest.h>

#include "tarrow/deskwarden/DetectorModel.h"
#include "tarrow/deskwarden/ScreenGeometry.h"

using namespace tarrow::deskwarden;
using tarrow::desktop::Rect;

TEST(Displays, MainFirstThenLeftToRightThenTopToBottom) {
  auto list = Displays::number({{30, {1512, 0, 2560, 1440}}, {20, {-1920, 0, 1920, 1080}}, {10, {0, 0, 1512, 982}}},
                               10);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (DisplayInfo{1, 10, {0, 0, 1512, 982}, true}));
  EXPECT_EQ(list[1].id, 20u);
  EXPECT_EQ(list[2].id, 30u);
  EXPECT_FALSE(list[1].isMain);

  // Same left edge: the upper one first; no main display in the list.
  auto stacked = Displays::number({{2, {3000, 500, 100, 100}}, {3, {3000, -500, 100, 100}}, {4, {-10, 0, 5, 5}}}, 99);
  EXPECT_EQ(stacked[0].id, 4u);
  EXPECT_EQ(stacked[1].id, 3u);
  EXPECT_EQ(stacked[2].id, 2u);
  for (const auto& d : stacked) EXPECT_FALSE(d.isMain);

  EXPECT_EQ(Displays::containing({1512, 10}, list)->id, 30u);  // maximum edge of the main is outside it
  EXPECT_FALSE(Displays::containing({0, 5000}, list).has_value());
}

TEST(ScreenGeometryTest, ScreenshotSizes) {
  struct Row {
    double w, h;
    std::int64_t pw, ph;
  };
  for (const Row& r : std::vector<Row>{{1512, 982, 1331, 864},
                                       {1728, 1117, 1334, 862},
                                       {1920, 1080, 1430, 804},
                                       {2560, 1440, 1430, 804},
                                       {3440, 1440, 1568, 656},
                                       {1080, 1920, 804, 1430},
                                       {1280, 800, 1280, 800},
                                       {800, 600, 800, 600},
                                       {0, 0, 1, 1}}) {
    ScreenGeometry g(Rect{0, 0, r.w, r.h});
    EXPECT_EQ(g.width, r.pw) << r.w << "x" << r.h;
    EXPECT_EQ(g.height, r.ph) << r.w << "x" << r.h;
  }
}

TEST(ScreenGeometryTest, MappingAtTheEdges) {
  ScreenGeometry g(Rect{100, 50, 1512, 982});  // 1331 x 864 pixels
  EXPECT_FALSE(g.imagePoint({100 + 1512, 60}).has_value());
  EXPECT_FALSE(g.imagePoint({110, 50 + 982}).has_value());
  EXPECT_EQ(g.imagePoint({100 + 1511.9, 50 + 981.9}), (ImagePixel{1330, 863}));
  EXPECT_EQ(g.imagePoint({100, 50}), (ImagePixel{0, 0}));

  EXPECT_FALSE(g.globalPoint(1331, 0).has_value());
  EXPECT_FALSE(g.globalPoint(-0.1, 0).has_value());
  auto corner = g.globalPoint(0, 0);
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->x, 100);
  EXPECT_EQ(corner->y, 50);
  auto between = g.globalPoint(10.5, 3.25);
  ASSERT_TRUE(between);
  EXPECT_GT(between->x, g.globalPoint(10, 3)->x);
  EXPECT_LT(between->x, g.globalPoint(11, 3)->x);

  for (std::int64_t x : {0, 1, 665, 1329, 1330}) {
    for (std::int64_t y : {0, 431, 863}) {
      auto p = g.globalPoint(static_cast<double>(x), static_cast<double>(y));
      ASSERT_TRUE(p);
      EXPECT_EQ(g.imagePoint(*p), (ImagePixel{x, y})) << x << "," << y;
    }
  }

  EXPECT_FALSE(g.imageRect({100 + 1512, 50, 10, 10}).has_value());  // touches the right edge only
  auto half = g.imageRect({90, 50, 20, 10});
  ASSERT_TRUE(half);
  EXPECT_EQ(half->x, 0);
  EXPECT_NEAR(half->width, 10 * 1331.0 / 1512, 1e-9);
}

TEST(ImageCandidatesTest, RegionAndFrames) {
  auto r = ImageCandidates::region(Rect{100.5, 200.7, 300.2, 50.9}, {0, 0, 800, 600});
  EXPECT_EQ(r.pixels, (Rect{100, 200, 300, 50}));
  EXPECT_EQ(r.global, (Rect{100, 200, 300, 50}));
  auto left = ImageCandidates::region(Rect{-700.5, 10.2, 400, 300}, {-800, 0, 800, 600});
  EXPECT_EQ(left.pixels, (Rect{99, 10, 400, 300}));
  EXPECT_EQ(left.global, (Rect{-701, 10, 400, 300}));
  EXPECT_EQ(ImageCandidates::region(Rect{0, 0, 300, 19}, {0, 0, 800, 600}).pixels, (Rect{0, 0, 800, 600}));
  EXPECT_EQ(ImageCandidates::region(std::nullopt, {0, 0, 800, 600}).pixels, (Rect{0, 0, 800, 600}));

  using tarrow::image::ImageElement;
  std::string longLabel(130, 'x');
  auto c = ImageCandidates::candidates(
      {ImageElement(ImageElement::Kind::control, longLabel, {0.5, 0.25, 0.1, 0.1}, 0.9f, ImageElement::Source::detector)},
      {100, 200, 400, 300});
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].globalFrame, (Rect{300, 275, 40, 30}));
  EXPECT_EQ(c[0].label.size(), 120u);
  EXPECT_EQ(c[0].role, "control");
  EXPECT_EQ(c[0].source, UICandidate::Source::ocr);
  EXPECT_EQ(c[0].actions, (std::vector<std::string>{"click", "double_click"}));
}
