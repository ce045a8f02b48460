/*
 * Unit tests for the pure steps of the image engine: merging recognised texts into detected
 * controls, the icon-noise filter, turning recognition observations into elements, rounding
 * elapsed seconds to milliseconds, and half-precision float conversion. The table tests run each
 * row through the function and name the row in any failure. No recognizer or model is run here;
 * every input is built in the test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tarrow/image/ImageEngine.h"
#include "tarrow/image/ImageRules.h"
#include "tarrow/image/VisionText.h"

using namespace tarrow::image;
using tarrow::desktop::Rect;

namespace {
// Every text element made here comes from visionText with confidence 0.9, so rows differ only in
// label and box.
ImageElement text(const std::string& label, Rect box) {
  return ImageElement(ImageElement::Kind::text, label, box, 0.9f, ImageElement::Source::visionText);
}
// Flattens elements to "kind:label" strings so a row's whole expected output compares in one
// check; a control with an empty label shows as "control:".
std::vector<std::string> describe(const std::vector<ImageElement>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(std::string(rawValue(e.kind)) + ":" + e.label);
  return out;
}
using V = std::vector<std::string>;
}  // namespace

TEST(ImageMerge, Rules) {
  struct Row {
    const char* name;
    std::vector<ImageElement> texts;
    std::vector<UIDetector::Box> controls;
    int maxTexts;
    V expected;
  };
  // Text boxes are 0.125 square around the given centre (exact binary fractions).
  auto at = [](const std::string& label, double cx, double cy) {
    // For example at("a", 0.1, 0.1) gives Rect(0.0375, 0.0375, 0.125, 0.125), so the centre of
    // each box is exactly the given point.
    return text(label, Rect(cx - 0.0625, cy - 0.0625, 0.125, 0.125));
  };
  // The expectations show the merge rules: a control takes the texts whose centres lie inside it,
  // joined left to right with spaces; more than maxTexts leaves the control out and its texts
  // stand alone; a control with no text is still reported with an empty label; controls come
  // before unclaimed texts; containment includes the left and top edges and excludes the right and
  // bottom ones; a text in two controls goes to the smaller, or to the first when areas are equal.
  std::vector<Row> rows{
      {"no controls: texts unchanged", {at("a", 0.1, 0.1), at("b", 0.5, 0.5)}, {}, 3, {"text:a", "text:b"}},
      {"empty control still reported", {at("a", 0.1, 0.1)}, {{Rect(0.5, 0.5, 0.2, 0.2), 0.8f}}, 3, {"control:", "text:a"}},
      {"nested: smaller absorbs, larger keeps the rest",
       {at("inner", 0.15, 0.15), at("outer", 0.35, 0.35)},
       {{Rect(0, 0, 0.5, 0.5), 0.9f}, {Rect(0.1, 0.1, 0.1, 0.1), 0.5f}}, 3, {"control:inner", "control:outer"}},
      {"four texts drop the control",
       {at("1", 0.1, 0.1), at("2", 0.2, 0.1), at("3", 0.3, 0.1), at("4", 0.4, 0.1)},
       {{Rect(0, 0, 0.5, 0.5), 0.9f}}, 3, {"text:1", "text:2", "text:3", "text:4"}},
      {"three texts joined left to right",
       {at("c", 0.5, 0.1), at("a", 0.1, 0.1), at("b", 0.3, 0.1)},
       {{Rect(0, 0, 0.6, 0.5), 0.9f}}, 3, {"control:a b c"}},
      {"centre on left and top edges is inside", {at("x", 0.25, 0.25)}, {{Rect(0.25, 0.25, 0.125, 0.125), 0.9f}}, 3,
       {"control:x"}},
      {"centre on right edge is outside", {at("x", 0.375, 0.3125)}, {{Rect(0.25, 0.25, 0.125, 0.125), 0.9f}}, 3,
       {"control:", "text:x"}},
      {"centre on bottom edge is outside", {at("x", 0.3125, 0.375)}, {{Rect(0.25, 0.25, 0.125, 0.125), 0.9f}}, 3,
       {"control:", "text:x"}},
      {"equal areas: first control wins",
       {at("t", 0.25, 0.25)},
       {{Rect(0.2, 0.2, 0.1, 0.1), 0.9f}, {Rect(0.18, 0.18, 0.1, 0.1), 0.8f}}, 3, {"control:t", "control:"}},
      {"max 0 keeps only empty controls",
       {at("t", 0.25, 0.25)},
       {{Rect(0.2, 0.2, 0.1, 0.1), 0.9f}, {Rect(0.6, 0.6, 0.1, 0.1), 0.8f}}, 0, {"control:", "text:t"}},
  };
  // Each row's name is streamed into the failure message so a mismatch says which rule broke.
  for (const auto& r : rows) EXPECT_EQ(describe(ImageMerge::merge(r.texts, r.controls, r.maxTexts)), r.expected) << r.name;

  // A kept control carries its own rectangle, score and source.
  auto merged = ImageMerge::merge({}, {{Rect(0.1, 0.2, 0.3, 0.4), 0.7f}}, 3);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0], ImageElement(ImageElement::Kind::control, "", Rect(0.1, 0.2, 0.3, 0.4), 0.7f,
                                    ImageElement::Source::detector));
}

TEST(ImageRules, IconNoise) {
  struct Row {
    const char* text;
    bool noise;
  };
  // The rows show whitespace of any kind, including tab and ideographic space, trims to nothing
  // and counts as noise, as does a lone bullet; "a", "7" and " x " are kept, and two CJK
  // characters pass while one CJK character with punctuation does not.
  for (const Row& r : std::vector<Row>{{"", true},
                                       {"   ", true},
                                       {"\u2022", true},
                                       {"a", false},
                                       {"7", false},
                                       {"\u4E2D", true},
                                       {"\u00E9", true},
                                       {"e\u0301", false},
                                       {"\u4E2D\u6587", false},
                                       {"\u4E2D!", true},
                                       {"a!", false},
                                       {"\u00A91", true},
                                       {"\u2192 Next", false},
                                       {" x ", false},
                                       {"\t\u3000", true}}) {
    EXPECT_EQ(ImageRules::isIconNoise(r.text), r.noise) << r.text;
  }
}

TEST(VisionText, FilteringAndBoxes) {
  using tarrow::vision::RecognizedTextObservation;
  // Traced against threshold 0.3: " Save \n" at exactly 0.3 is kept and trimmed, "Cancel" at 0.29
  // falls below, the NaN one fails the comparison, the empty candidate list is skipped, the bullet
  // is icon noise despite 0.99, and the last "Save" is kept.
  std::vector<RecognizedTextObservation> lines{
      {{{" Save \n", 0.3f}}, Rect(0.1, 0.7, 0.2, 0.1)},
      {{{"Cancel", 0.29f}}, Rect(0, 0, 0.1, 0.1)},
      {{{"Nan", std::nanf("")}}, Rect(0, 0, 0.1, 0.1)},
      {{}, Rect(0, 0, 0.1, 0.1)},
      {{{"\u2022", 0.99f}}, Rect(0, 0, 0.1, 0.1)},
      {{{"Save", 0.9f}}, Rect(0.5, 0.5, 0.1, 0.1)},
  };
  auto out = VisionText::elements(lines, 0.3f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].label, "Save");
  EXPECT_EQ(out[0].kind, ImageElement::Kind::text);
  EXPECT_EQ(out[0].source, ImageElement::Source::visionText);
  // The first box goes from y 0.7 with height 0.1 to top-left y 1 − 0.8 = 0.2; x, width and height
  // are unchanged.
  EXPECT_NEAR(out[0].box.x, 0.1, 1e-12);
  EXPECT_NEAR(out[0].box.y, 0.2, 1e-12);
  EXPECT_NEAR(out[0].box.width, 0.2, 1e-12);
  EXPECT_NEAR(out[0].box.height, 0.1, 1e-12);
  EXPECT_EQ(out[1].label, "Save");  // duplicates stay, in order
}

TEST(ImageEngineTiming, HalvesRoundAwayFromZero) {
  // 0.0015 s is 1.5 ms and must become 2, while 1.4 ms drops to 1.
  EXPECT_EQ(elapsedMilliseconds(0.0015), 2);
  EXPECT_EQ(elapsedMilliseconds(0.0014), 1);
  EXPECT_EQ(elapsedMilliseconds(0.0), 0);
}

TEST(HalfFloats, RoundTripAndRounding) {
  using namespace tarrow::vision;
  struct Row {
    float in;
    std::uint16_t bits;
  };
  // Standard half-precision values: 65504 is the largest finite half, 65520 lies beyond it and
  // rounds to infinity (0x7C00), and 1 + 1/2048 lies exactly between 1 and the next half, so
  // ties-to-even gives 1.0.
  for (const Row& r : std::vector<Row>{{0.0f, 0x0000},
                                       {1.0f, 0x3C00},
                                       {-2.0f, 0xC000},
                                       {65504.0f, 0x7BFF},
                                       {65520.0f, 0x7C00},      // rounds up to infinity
                                       {1.0f + 1.0f / 2048, 0x3C00},  // halfway: ties to even
                                       {5.9604645e-8f, 0x0001},  // smallest subnormal
                                       {114.0f / 255.0f, 0x3727}}) {
    EXPECT_EQ(floatToHalf(r.in), r.bits) << r.in;
  }
  // Steps by 7 through non-negative bit patterns below 0x7C00, which is infinity, covering
  // subnormals and normals; each half must survive the trip to float and back bit for bit.
  for (std::uint32_t bits = 0; bits < 0x7C00; bits += 7) {
    float f = halfToFloat(static_cast<std::uint16_t>(bits));
    EXPECT_EQ(floatToHalf(f), bits);
  }
  // NaN is only required to stay NaN; its exact bits are not checked.
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
}
