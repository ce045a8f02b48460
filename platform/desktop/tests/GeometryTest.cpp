/*
 * Checks Rect intersection and containment against table rows, including null and infinite
 * rectangles. Also checks that Raster crops reuse the parent's memory and row stride and reject
 * regions outside it.
 */
#include <gtest/gtest.h>

#include "tarrow/desktop/Geometry.h"
#include "tarrow/desktop/Raster.h"

using namespace tarrow::desktop;

TEST(Rect, IntersectionContainmentAndSpecialRectangles) {
  struct Row {
    const char* name;
    Rect a, b;
    Rect expected;
  };
  // Each row is checked in both orders, so intersection must be symmetric.
  for (const Row& r : std::vector<Row>{
           {"overlap", {0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
           {"touching edges give an empty rectangle", {0, 0, 10, 10}, {10, 0, 5, 5}, {10, 0, 0, 5}},
           {"apart", {0, 0, 10, 10}, {20, 20, 5, 5}, Rect::null()},
           {"negative size is standardised", {10, 10, -10, -10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
           {"infinite leaves the other", Rect::infinite(), {1, 2, 3, 4}, {1, 2, 3, 4}},
           {"null absorbs", Rect::null(), {1, 2, 3, 4}, Rect::null()},
       }) {
    EXPECT_EQ(r.a.intersection(r.b), r.expected) << r.name;
    EXPECT_EQ(r.b.intersection(r.a), r.expected) << r.name;
  }
  EXPECT_TRUE(Rect::null().isNull());
  EXPECT_FALSE(Rect(0, 0, 0, 0).isNull());
  EXPECT_TRUE(Rect(0, 0, 10, 10).contains(Rect(0, 0, 10, 10)));
  EXPECT_FALSE(Rect(0, 0, 10, 10).contains(Rect(0, 0, 10.5, 10)));
  EXPECT_TRUE(Rect(1, 1, 8, 8).insetBy(-1, -1).contains(Rect(0, 0, 10, 10)));
  EXPECT_FALSE(Rect(0, 0, 10, 10).contains(Rect::null()));
}

TEST(Raster, CropsSharePixelsAndStayInside) {
  Raster r(4, 3, PixelFormat::rgba8, 0);
  // Byte offset (y·width + x)·4 + channel: (2·4+3)·4 = 44 is the red byte of pixel (3, 2).
  r.mutableData()[(2 * 4 + 3) * 4 + 0] = 200;  // pixel (3, 2): red
  auto crop = r.cropped(2, 1, 2, 2);
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->width(), 2);
  // The stride stays 4 px · 4 bytes = 16, the parent's row length, because the crop shares its
  // rows.
  EXPECT_EQ(crop->stride(), 16);
  // Crop pixel (1, 1) is parent pixel (2+1, 1+1) = (3, 2), the one set above.
  EXPECT_EQ(crop->pixel(1, 1).r, 200);
  // x 3 plus width 2 reaches 5, past the width of 4; a zero width is refused too.
  EXPECT_FALSE(r.cropped(3, 0, 2, 1).has_value());
  EXPECT_FALSE(r.cropped(0, 0, 0, 1).has_value());
  Raster bgra(1, 1, PixelFormat::bgra8, 0);
  bgra.mutableData()[0] = 7;  // blue first in memory
  EXPECT_EQ(bgra.pixel(0, 0).b, 7);
  EXPECT_THROW(Raster(nullptr, 0, 2, 2, 8, PixelFormat::bgra8), std::invalid_argument);
}
