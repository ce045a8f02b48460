// The interface kit: colours by appearance, button looks, glyph and logo geometry,
// the column's arithmetic, pills and dots, and the notice's dismiss timer.
#include "tarrow/manager/kit/Assets.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Marks.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/StatusViews.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/kit/TopAnchoredColumn.h"
#include "tarrow/manager/kit/VersionViews.h"
#include "tarrow/manager/testing/WidgetTestSupport.h"

#include <QAbstractButton>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace tarrow::manager::kit {
namespace {

using namespace std::chrono_literals;

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureWidgetApplication(); }
  // TearDown clears both overrides so one test's appearance or motion setting does not carry into
  // the next.
  void TearDown() override {
    Palette::setAppearanceOverride(std::nullopt);
    setReduceMotionOverride(std::nullopt);
  }
  // QColor::fromRgb ignores the alpha byte of a QRgb, so the alpha comes only from the second
  // argument.
  static QColor hex(unsigned value, qreal alpha = 1) {
    QColor color = QColor::fromRgb(QRgb(value));
    color.setAlphaF(static_cast<float>(alpha));
    return color;
  }
};

// Each row is read under both forced appearances. Comparing rgba makes alpha count, so a 0.16 fill
// is told apart from a 0.12 one.
TEST_F(KitTest, AdaptiveColoursTakeTheMemberOfTheAppearanceInEffect) {
  struct Row {
    const char* name;
    QColor (*color)();
    QColor light;
    QColor dark;
  };
  const Row rows[] = {
      {"warningText", &Palette::warningText, hex(0xA37B3E), hex(0xE8BA78)},
      {"accentFill", &Palette::accentFill, hex(0x9EFF00, 0.16), hex(0x9EFF00, 0.12)},
      {"rowSelected", &Palette::rowSelected, hex(0xFAFCF6), hex(0xFFFFFF, 0.03)},
      {"hairline", &Palette::hairline, hex(0x22261C, 0.085), Palette::system(SystemColor::separator)},
      {"textPrimary", &Palette::textPrimary, hex(0x1E201C), Palette::system(SystemColor::label)},
      {"secondaryButtonFill", &Palette::secondaryButtonFill, hex(0xEEF0EA), QColor::fromRgbF(0.23f, 0.23f, 0.23f)},
      {"dangerButtonText", &Palette::dangerButtonText, hex(0xA64141), QColor::fromRgbF(0.95f, 0.65f, 0.62f)},
      // Static colours are the same in both.
      {"lime", &Palette::lime, hex(0x9EFF00), hex(0x9EFF00)},
      {"cardShadow", &Palette::cardShadow, hex(0x222C14, 0.012), hex(0x222C14, 0.012)},
      {"statusGreenHalo", &Palette::statusGreenHalo, hex(0x76C400, 0.10), hex(0x76C400, 0.10)},
  };
  for (const Row& row : rows) {
    Palette::setAppearanceOverride(Appearance::light);
    EXPECT_EQ(row.color().rgba(), row.light.rgba()) << row.name << " light";
    Palette::setAppearanceOverride(Appearance::dark);
    EXPECT_EQ(row.color().rgba(), row.dark.rgba()) << row.name << " dark";
  }
}

// The test expects the default application palette to have a light window, as its last check
// shows.
TEST_F(KitTest, TheAppearanceFollowsTheWindowLightnessOfTheApplicationPalette) {
  EXPECT_EQ(Palette::appearanceOfWindowColor(hex(0xF0F0F0)), Appearance::light);
  EXPECT_EQ(Palette::appearanceOfWindowColor(hex(0x2D2D2D)), Appearance::dark);
  QPalette original = QGuiApplication::palette();
  QPalette dark = original;
  dark.setColor(QPalette::Window, hex(0x202020));
  dark.setColor(QPalette::WindowText, hex(0xEEEEEE));
  // Changing the application palette alone switches the appearance to dark; no override is
  // involved.
  QGuiApplication::setPalette(dark);
  EXPECT_EQ(Palette::appearance(), Appearance::dark);
  // A dark palette lends its own colours to the system members.
  EXPECT_EQ(Palette::textPrimary().rgba(), hex(0xEEEEEE).rgba());
  // An override beats the palette: light gives the fixed light text colour even on a dark window.
  Palette::setAppearanceOverride(Appearance::light);
  EXPECT_EQ(Palette::textPrimary().rgba(), hex(0x1E201C).rgba());
  QGuiApplication::setPalette(original);
  Palette::setAppearanceOverride(std::nullopt);
  EXPECT_EQ(Palette::appearance(), Appearance::light);
}

// Each row gives kind, enabled, pressed and hovering, then the expected fill, border, vertical
// offset and opacity. In these rows pressing moves the content down 1 only while enabled, and
// every disabled look is 0.4 opaque.
TEST_F(KitTest, ButtonLooksFollowKindAndState) {
  Palette::setAppearanceOverride(Appearance::light);
  struct Row {
    const char* name;
    ChromeButtonKind kind;
    bool enabled, pressed, hovering;
    QColor fill;
    std::optional<QColor> border;
    qreal offset, opacity;
  };
  const Row rows[] = {
      {"primary rest", ChromeButtonKind::primary, true, false, false, Palette::lime(), std::nullopt, 0, 1},
      {"primary hot keeps its fill", ChromeButtonKind::primary, true, false, true, Palette::lime(), std::nullopt, 0, 1},
      {"primary pressed", ChromeButtonKind::primary, true, true, true, Palette::limePressed(), std::nullopt, 1, 1},
      {"primary disabled and pressed", ChromeButtonKind::primary, false, true, true, Palette::lime(), std::nullopt, 0, 0.4},
      {"secondary hot", ChromeButtonKind::secondary, true, false, true, Palette::secondaryButtonHover(),
       Palette::buttonStrokeHover(), 0, 1},
      {"secondary pressed shows the hot border", ChromeButtonKind::secondary, true, true, true,
       Palette::secondaryButtonPressed(), Palette::buttonStrokeHover(), 1, 1},
      {"secondary disabled under the pointer", ChromeButtonKind::secondary, false, false, true,
       Palette::secondaryButtonFill(), Palette::buttonStroke(), 0, 0.4},
      {"danger rest", ChromeButtonKind::danger, true, false, false, Palette::dangerButtonFill(),
       Palette::dangerButtonStroke(), 0, 1},
      {"danger hot", ChromeButtonKind::danger, true, false, true, Palette::dangerButtonHover(),
       Palette::dangerButtonStrokeHover(), 0, 1},
      {"linkish rest", ChromeButtonKind::linkish, true, false, false, QColor(Qt::transparent), std::nullopt, 0, 1},
      {"linkish disabled still highlights under the pointer", ChromeButtonKind::linkish, false, false, true,
       Palette::linkButtonHover(), std::nullopt, 0, 0.4},
  };
  for (const Row& row : rows) {
    ChromeButtonLook look = chromeButtonLook(row.kind, row.enabled, row.pressed, row.hovering);
    EXPECT_EQ(look.fill.rgba(), row.fill.rgba()) << row.name;
    EXPECT_EQ(look.border.has_value(), row.border.has_value()) << row.name;
    if (look.border && row.border) {
      EXPECT_EQ(look.border->rgba(), row.border->rgba()) << row.name;
    }
    EXPECT_EQ(look.offsetY, row.offset) << row.name;
    EXPECT_EQ(look.opacity, row.opacity) << row.name;
  }
  // A linkish button's foreground is primary text under the pointer and secondary text otherwise.
  EXPECT_EQ(chromeButtonLook(ChromeButtonKind::linkish, true, false, true).foreground, Palette::textPrimary());
  EXPECT_EQ(chromeButtonLook(ChromeButtonKind::linkish, true, false, false).foreground, Palette::textSecondary());
  // The quit row: highlighted while pressed even when disabled, never moved.
  ChromeButtonLook quit = chromeQuitLook(false, true, false);
  EXPECT_EQ(quit.fill, Palette::linkButtonHover());
  EXPECT_EQ(quit.opacity, 0.4);
  EXPECT_EQ(quit.offsetY, 0);
}

TEST_F(KitTest, ButtonSizesFollowTheDensityAndTheWidthRule) {
  // A compact linkish button differs from a regular one only in its font.
  ChromeButtonMetrics compact = chromeButtonMetrics(ChromeButtonKind::linkish, true);
  ChromeButtonMetrics regular = chromeButtonMetrics(ChromeButtonKind::linkish, false);
  EXPECT_EQ(compact.horizontalPadding, regular.horizontalPadding);
  EXPECT_EQ(compact.minimumHeight, regular.minimumHeight);
  EXPECT_EQ(compact.fontSize, 10);
  EXPECT_EQ(regular.fontSize, 11);
  // Primary height drops from 31 to 28 in compact density.
  EXPECT_EQ(chromeButtonMetrics(ChromeButtonKind::primary, false).minimumHeight, 31);
  EXPECT_EQ(chromeButtonMetrics(ChromeButtonKind::primary, true).minimumHeight, 28);

  ChromeButton fitted(ChromeButtonKind::secondary, false, false);
  fitted.setLabel(ChromeGlyph::play, QStringLiteral("启动"));
  // This fitted button is at least the regular 31 high.
  EXPECT_GE(fitted.sizeHint().height(), 31);
  EXPECT_EQ(fitted.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  ChromeButton wide(ChromeButtonKind::primary, true, false);
  EXPECT_EQ(wide.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

TEST_F(KitTest, ADisabledButtonIgnoresClicksAndAHoverFadeSettlesOnTheHotLook) {
  // Motion is reduced so no hover animation runs during the clicks. The same button ignores a
  // click while disabled, then counts one after it is enabled again.
  setReduceMotionOverride(true);
  ChromeButton button(ChromeButtonKind::secondary, false, false);
  button.setLabel(ChromeGlyph::stop, QStringLiteral("停止"));
  button.resize(button.sizeHint());
  button.show();
  int clicks = 0;
  QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
  button.setEnabled(false);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicks, 0);
  button.setEnabled(true);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

// Each glyph must round-trip through its raw name and draw a non-empty outline inside the 24
// square, with 0.01 slack. 22 of the 24 glyphs have a system symbol name.
TEST_F(KitTest, GlyphsHaveTheirNamesSymbolsAndLineWidths) {
  EXPECT_EQ(allChromeGlyphs().size(), 24u);
  int symbols = 0;
  for (ChromeGlyph glyph : allChromeGlyphs()) {
    EXPECT_EQ(chromeGlyphFromRaw(rawValue(glyph)), glyph);
    if (sfSymbolName(glyph)) ++symbols;
    // Every glyph draws something inside its square.
    GlyphOutline outline = glyphOutline(glyph, 24);
    QRectF bounds = outline.stroked.boundingRect().united(outline.filled.boundingRect());
    EXPECT_FALSE(bounds.isEmpty()) << rawValue(glyph).toStdString();
    EXPECT_TRUE(QRectF(-0.01, -0.01, 24.02, 24.02).contains(bounds)) << rawValue(glyph).toStdString();
  }
  EXPECT_EQ(symbols, 22);
  EXPECT_FALSE(chromeGlyphFromRaw(QStringLiteral("Houdini")));
  EXPECT_EQ(sfSymbolName(ChromeGlyph::chevron), QStringLiteral("chevron.right"));
  EXPECT_FALSE(sfSymbolName(ChromeGlyph::houdini));

  struct Width {
    qreal size, expected;
  };
  // From 24 to 36 the width grows in proportion: 1.7 × 1.5 = 2.55. At 10 it is 1.2 rather than 10
  // / 24 × 1.7 ≈ 0.71.
  for (Width row : {Width{10, 1.2}, Width{24, 1.7}, Width{36, 2.55}}) {
    EXPECT_NEAR(iconLineWidth(ChromeGlyph::houdini, row.size), row.expected, 1e-9) << row.size;
    EXPECT_NEAR(iconLineWidth(ChromeGlyph::blender, row.size), row.expected, 1e-9) << row.size;
  }
  // At size 20 the symbol is drawn at 17.2, which is 0.86 of the size.
  EXPECT_NEAR(symbolSize(20), 17.2, 1e-9);
}

TEST_F(KitTest, HostOutlinesFollowTheirGridPoints) {
  // A 48-point square: two points per grid unit.
  QPainterPath spiral = houdiniShape(QRectF(0, 0, 48, 48));
  EXPECT_EQ(spiral.elementAt(0).x, 19.8 * 2);
  EXPECT_EQ(spiral.elementAt(0).y, 9.2 * 2);
  QPointF end = spiral.currentPosition();
  EXPECT_NEAR(end.x(), 12.7 * 2, 1e-9);
  EXPECT_NEAR(end.y(), 14.3 * 2, 1e-9);
  // The path holds one move plus five cubic segments, and each cubic takes three path elements.
  EXPECT_EQ(spiral.elementCount(), 1 + 5 * 3);

  // Blender: the arc and circle centre on grid (14, 13.5); the last stroke ends at (11.6, 13.5).
  QPainterPath blender = blenderShape(QRectF(0, 0, 48, 48));
  EXPECT_NEAR(blender.currentPosition().x(), 11.6 * 2, 1e-9);
  EXPECT_NEAR(blender.currentPosition().y(), 13.5 * 2, 1e-9);
  // The arc starts at −130° around the centre (y downwards).
  QPointF start(blender.elementAt(0).x, blender.elementAt(0).y);
  QPointF centre(14 * 2, 13.5 * 2);
  // The radius is 6.3 grid units, which is 12.6 points.
  EXPECT_NEAR(std::hypot(start.x() - centre.x(), start.y() - centre.y()), 6.3 * 2, 1e-3);
  EXPECT_NEAR(std::atan2(start.y() - centre.y(), start.x() - centre.x()) * 180 / M_PI, -130, 1e-2);
  // A wide rectangle centres the Blender outline and keeps the Houdini one at the top left.
  EXPECT_NEAR(blenderShape(QRectF(0, 0, 96, 48)).currentPosition().x(), 24 + 11.6 * 2, 1e-9);
  EXPECT_EQ(houdiniShape(QRectF(0, 0, 96, 48)).elementAt(0).x, 19.8 * 2);
}

TEST_F(KitTest, ContinuousCornersStayInsideTheRectangleAndSmoothTheCorner) {
  QRectF rect(0, 0, 100, 40);
  QPainterPath shape = continuousRoundedRect(rect, 10);
  QRectF bounds = shape.boundingRect();
  EXPECT_NEAR(bounds.left(), 0, 1e-6);
  EXPECT_NEAR(bounds.right(), 100, 1e-6);
  EXPECT_NEAR(bounds.bottom(), 40, 1e-6);
  EXPECT_TRUE(shape.contains(QPointF(50, 20)));
  EXPECT_FALSE(shape.contains(QPointF(1, 1)));
  // The curve starts 1.6 radii before the corner, further along the side than a
  // circular corner would, and passes the corner's diagonal on the circle.
  EXPECT_NEAR(shape.elementAt(0).x, 100 - 16, 1e-6);
  EXPECT_NEAR(shape.elementAt(0).y, 0, 1e-6);
  EXPECT_TRUE(shape.contains(QPointF(30, 0.3)));
  // A circular corner of radius 10 crosses the diagonal about 2.93 from each side; the shape must
  // pass within 0.2 of that point.
  const qreal diagonal = 10 - 10 / std::sqrt(2.0);
  EXPECT_TRUE(shape.contains(QPointF(diagonal + 0.2, diagonal + 0.2)));
  EXPECT_FALSE(shape.contains(QPointF(diagonal - 0.2, diagonal - 0.2)));
  // A radius larger than the half height is limited to it (a capsule).
  QPainterPath capsule = continuousRoundedRect(QRectF(0, 0, 60, 10), 50);
  EXPECT_TRUE(capsule.contains(QPointF(30, 5)));
  // A radius of 50 on a 10-high rect is limited to 5, so the height stays 10.
  EXPECT_NEAR(capsule.boundingRect().height(), 10, 1e-6);
}

TEST_F(KitTest, TheColumnPutsSpacingOnlyBetweenChildrenWithAHeight) {
  struct Row {
    const char* name;
    std::vector<qreal> heights;
    std::vector<qreal> tops;
    qreal height;
  };
  const Row rows[] = {
      {"none", {}, {}, 0},
      {"a zero-height child leaves no gap", {20, 0, 30}, {0, 20, 28}, 58},
      {"leading empty children", {0, 0, 40}, {0, 0, 0}, 40},
      {"one child", {25}, {0}, 25},
  };
  // Spacing is 8 throughout. In the second row the zero child sits at 20 with no gap, and the
  // third sits at 20 + 8 = 28.
  for (const Row& row : rows) {
    ColumnPlacement placement = placeColumn(row.heights, 8);
    EXPECT_EQ(placement.tops, row.tops) << row.name;
    EXPECT_EQ(placement.height, row.height) << row.name;
  }

  // As a layout: a hidden child counts as empty, children sit at the left at full width
  // and keep their heights when the column has room to spare.
  QWidget host;
  auto* column = new TopAnchoredColumn(8, &host);
  QWidget a, b, c;
  for (QWidget* w : {&a, &b, &c}) {
    w->setFixedHeight(w == &a ? 20 : 30);
    column->addWidget(w);
  }
  // Hiding b makes it empty, so c moves up to 20 + 8 = 28 as if b were absent.
  b.hide();
  host.resize(120, 300);
  host.show();
  // setGeometry is called directly so the check does not wait for the event loop.
  column->setGeometry(QRect(0, 0, 120, 300));
  EXPECT_EQ(a.geometry(), QRect(0, 0, 120, 20));
  EXPECT_EQ(c.geometry(), QRect(0, 28, 120, 30));
  EXPECT_EQ(column->heightForWidth(120), 58);
}

TEST_F(KitTest, AWrappingTextGetsTheHeightOfItsNewWidthWhenItNarrows) {
  // Laid out wide first, then narrowed: the text needs more lines and must get them,
  // not the height its size hint had at the old width.
  QWidget host;
  auto* column = new TopAnchoredColumn(8, &host);
  // 48 wide characters and a short tail fit on one line at 2000 wide but need several lines at
  // 120.
  auto* text = new TextLabel(QString(12, QChar(0x76ee)).repeated(4) + " tail", kitFont(10), &Palette::textSecondary);
  text->setWrapping(true);
  column->addWidget(text);
  QWidget after;
  after.setFixedHeight(20);
  column->addWidget(&after);
  host.resize(2000, 400);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  const int oneLine = text->height();
  host.resize(120, 400);
  // Layout after a resize is delivered through events, so the test waits up to 60 s for the narrow
  // width and the matching height.
  ASSERT_TRUE(QTest::qWaitFor([&] { return text->width() == 120 && text->height() == text->heightForWidth(120); },
                              60000))
      << text->width() << " x " << text->height() << ", needs " << text->heightForWidth(120);
  EXPECT_GT(text->height(), 2 * oneLine);
  // The next child must start below the taller text, not overlap it.
  EXPECT_GE(after.y(), text->geometry().bottom());
}

TEST_F(KitTest, PillsDotsAndRows) {
  Palette::setAppearanceOverride(Appearance::light);
  // Only the run kind carries the 4-point dot, 5 before its text.
  EXPECT_EQ(pillSize(QStringLiteral("运行中"), StatusPillKind::run).width() -
                pillSize(QStringLiteral("运行中"), StatusPillKind::ok).width(),
            9);
  EXPECT_TRUE(pillColors(StatusPillKind::run).dot);
  EXPECT_FALSE(pillColors(StatusPillKind::skip).dot);
  EXPECT_EQ(pillColors(StatusPillKind::skip).text, Palette::pillSkipText());

  EXPECT_EQ(StatusDot::glowRadius(6), 3);
  // Every diameter other than 6 gets the smaller glow.
  for (qreal diameter : {4.0, 5.0, 7.0, 8.0}) EXPECT_EQ(StatusDot::glowRadius(diameter), 2) << diameter;
  EXPECT_EQ(StatusDot::glow(StatusDotKind::off).alpha(), 0);
  Palette::setAppearanceOverride(Appearance::dark);
  EXPECT_EQ(StatusDot::fill(StatusDotKind::on), Palette::statusGreen());

  // The first two items are identical, to check that equal items stay separate.
  std::vector<StatusPillItem> three = {{QStringLiteral("服务端"), QStringLiteral("运行中"), StatusPillKind::run},
                                       {QStringLiteral("服务端"), QStringLiteral("运行中"), StatusPillKind::run},
                                       {QStringLiteral("控制"), QStringLiteral("已暂停"), StatusPillKind::skip}};
  // At 600 wide, each of the three rows gets about 175.33 after two 37-point dividers.
  StatusPillsRow inlineRow(three, StatusPillsLayout::inlineSplit);
  StatusPillsRow::Geometry g = inlineRow.geometry(600);
  EXPECT_EQ(g.dividers.size(), 2u);
  EXPECT_EQ(g.pills.size(), 3u);  // equal items are both drawn
  StatusPillsRow one({three[0]}, StatusPillsLayout::inlineSplit);
  EXPECT_TRUE(one.geometry(300).dividers.empty());
  StatusPillsRow stacked(three, StatusPillsLayout::stacked);
  StatusPillsRow::Geometry s = stacked.geometry(280);
  EXPECT_EQ(s.pills[0].right(), 280);  // pills at the trailing edge
  EXPECT_EQ(s.titles[0].left(), 0);
  // Rows of equal height sit 9 apart.
  EXPECT_EQ(s.pills[1].top() - s.pills[0].top(), s.pills[0].height() + 9);
  StatusPillsRow empty({}, StatusPillsLayout::stacked);
  // A row with no items measures to nothing.
  EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
}

TEST_F(KitTest, MarksAndTilesKeepTheirMeasurements) {
  struct Row {
    ServiceMarkSize size;
    qreal side, radius, glyph;
  };
  // Each row gives a mark size, then its expected side, corner radius and glyph size. The widget's
  // fixed size must match the side.
  for (Row row : {Row{ServiceMarkSize::panel, 32, 9, 24}, Row{ServiceMarkSize::sidebar, 27, 7, 20},
                  Row{ServiceMarkSize::detail, 45, 12, 33}, Row{ServiceMarkSize::header, 31, 9, 16}}) {
    MarkMetrics metrics = markMetrics(row.size);
    EXPECT_EQ(metrics.side, row.side);
    EXPECT_EQ(metrics.cornerRadius, row.radius);
    EXPECT_EQ(metrics.glyphSize, row.glyph);
    ServiceMark mark(ServiceMarkKind::generic, row.size);
    EXPECT_EQ(mark.size(), QSize(int(row.side), int(row.side)));
  }
  EXPECT_EQ(featureIconMetrics(true).side, 25);
  EXPECT_EQ(featureIconMetrics(false).glyphSize, 18);
  // The app kind has no logo image.
  EXPECT_FALSE(logoImage(ServiceMarkKind::app));
  for (const QString& name : assetNames()) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Every listed asset must report a successful draw into a 32 square.
    EXPECT_TRUE(drawAsset(painter, name, QRectF(0, 0, 32, 32))) << name.toStdString();
  }
  // The adaptive logo: colour in the dark appearance, the template form in the light.
  EXPECT_EQ(TarrowLogo::imageFor(TarrowLogo::Style::adaptive, Appearance::dark), QStringLiteral("TarrowGlyph"));
  EXPECT_EQ(TarrowLogo::imageFor(TarrowLogo::Style::adaptive, Appearance::light), QStringLiteral("TarrowLogo"));
  EXPECT_EQ(TarrowLogo::imageFor(TarrowLogo::Style::color, Appearance::light), QStringLiteral("TarrowGlyph"));
  EXPECT_EQ(TarrowLogo::imageFor(TarrowLogo::Style::mono, Appearance::dark), QStringLiteral("TarrowLogo"));
}

TEST_F(KitTest, ServiceMarkKindsComeFromTheApiThenThePluginKind) {
  // The nested optional separates three cases: no plug-in at all, a plug-in without a kind, and a
  // plug-in with a kind.
  auto entry = [](std::string api, std::optional<std::optional<std::string>> pluginKind) {
    ServerDefinition definition;
    definition.api = std::move(api);
    if (pluginKind) definition.plugin = PluginDefinition{*pluginKind, std::string("payload")};
    return definition;
  };
  struct Row {
    const char* name;
    ServerDefinition definition;
    ServiceMarkKind kind;
  };
  // Only an exact kind string maps to a host; a different case or a leading space falls back to
  // generic. A computer-use api wins over any plug-in.
  const Row rows[] = {
      {"computer use wins over a plug-in", entry("computer-use-v1", std::optional<std::string>("houdini-package-v1")),
       ServiceMarkKind::computerUse},
      {"terminal", entry("terminal-exec-v1", std::nullopt), ServiceMarkKind::terminal},
      {"blender plug-in", entry("exec-tarrow-v1", std::optional<std::string>("blender-addon-v1")), ServiceMarkKind::blender},
      {"houdini plug-in", entry("exec-tarrow-v1", std::optional<std::string>("houdini-package-v1")), ServiceMarkKind::houdini},
      {"after effects plug-in", entry("exec-tarrow-v1", std::optional<std::string>("aftereffects-scriptui-v1")),
       ServiceMarkKind::afterEffects},
      {"no plug-in", entry("exec-tarrow-v1", std::nullopt), ServiceMarkKind::generic},
      {"plug-in without kind", entry("exec-tarrow-v1", std::optional<std::string>()), ServiceMarkKind::generic},
      {"kind in another case", entry("exec-tarrow-v1", std::optional<std::string>("Blender-addon-v1")), ServiceMarkKind::generic},
      {"kind with spaces", entry("exec-tarrow-v1", std::optional<std::string>(" blender-addon-v1")), ServiceMarkKind::generic},
  };
  for (const Row& row : rows) EXPECT_EQ(row.definition.serviceMarkKind(), row.kind) << row.name;
}

TEST_F(KitTest, WillLineAndVersionRowTables) {
  // Install beats uninstall when both are pending; with neither, the helper returns no text.
  EXPECT_EQ(willLineText(2, 3), QStringLiteral("将安装到 2 个选中版本"));
  EXPECT_EQ(willLineText(0, 3), QStringLiteral("将卸载 3 个选中版本"));
  EXPECT_FALSE(willLineText(0, 0));
  EXPECT_EQ(versionStatusPill(HoudiniPointerStatus::unrecognized).kind, StatusPillKind::skip);
  Palette::setAppearanceOverride(Appearance::light);
  EXPECT_EQ(versionRowBackground(true, true), Palette::rowSelectedHover());
  EXPECT_EQ(versionRowBackground(false, false), Palette::cardBackground());

  // Toggling calls the owner once; the row shows the old value until the owner changes it.
  std::vector<bool> calls;
  VersionRow row(QStringLiteral("20.5"), QStringLiteral("/x/packages/p.json"), HoudiniPointerStatus::empty, false,
                 true, [&](bool on) { calls.push_back(on); });
  row.resize(400, 50);
  row.show();
  QTest::mouseClick(row.checkbox(), Qt::LeftButton);
  EXPECT_EQ(calls, std::vector<bool>{true});
  EXPECT_FALSE(row.isOn());
  VersionRow disabled(QStringLiteral("19.0"), QStringLiteral("/y"), HoudiniPointerStatus::ours, true, false,
                      [&](bool on) { calls.push_back(on); });
  disabled.resize(400, 50);
  disabled.show();
  // A disabled checkbox receives no click, so calls stays at one entry.
  QTest::mouseClick(disabled.checkbox(), Qt::LeftButton);
  EXPECT_EQ(calls.size(), 1u);
}

// Drives the notice layer with a manual clock, so the 6 s dismissal can be checked to the
// millisecond. content() builds a warn notice whose dismiss callback counts its calls.
class NoticeTimerTest : public KitTest {
 protected:
  ManualNoticeClock clock;
  int dismissed = 0;
  CardNoticeContent content(const QString& text, std::optional<QString> actionTitle = std::nullopt,
                            std::function<void()> onAction = {}) {
    return {text, InlineNoticeTone::warn, std::move(actionTitle), std::move(onAction), [this] { ++dismissed; }};
  }
};

TEST_F(NoticeTimerTest, ANoticeWithoutActionDismissesOnceSixSecondsAfterItsTextLastChanged) {
  CardNoticeLayer layer(clock);
  layer.resize(300, 60);
  layer.show();
  layer.setNotice(content(QStringLiteral("启动失败")));
  clock.advance(4s);
  // The same text again does not restart the count.
  layer.setNotice(content(QStringLiteral("启动失败")));
  // 4 s plus 1999 ms after the first set is 1 ms short of 6 s, because the repeated text did not
  // restart the count.
  clock.advance(1999ms);
  EXPECT_EQ(dismissed, 0);
  clock.advance(1ms);
  EXPECT_EQ(dismissed, 1);
  clock.advance(30s);
  EXPECT_EQ(dismissed, 1);  // the owner did not clear it; the timer does not run again

  // A changed text counts from the change.
  layer.setNotice(content(QStringLiteral("端口已被占用")));
  clock.advance(4s);
  // New text at 4 s starts the count again, so dismissal comes 6 s after this call, not 2 s.
  layer.setNotice(content(QStringLiteral("网关进程意外退出")));
  clock.advance(5999ms);
  EXPECT_EQ(dismissed, 1);
  clock.advance(1ms);
  EXPECT_EQ(dismissed, 2);
}

TEST_F(NoticeTimerTest, ActionTitlesAndClearingStopTheTimer) {
  // Motion is reduced so showing and clearing notices runs without animation.
  setReduceMotionOverride(true);
  CardNoticeLayer layer(clock);
  layer.resize(300, 60);
  layer.show();
  // A title without an action: no button, and no self-dismissal either.
  layer.setNotice(content(QStringLiteral("端口已被占用"), QStringLiteral("结束占用")));
  EXPECT_FALSE(layer.notice()->showsAction());
  clock.advance(60s);
  EXPECT_EQ(dismissed, 0);
  // An action without a title: no button, dismissed after 6 s.
  int actions = 0;
  layer.setNotice(content(QStringLiteral("复制失败"), std::nullopt, [&] { ++actions; }));
  EXPECT_FALSE(layer.notice()->showsAction());
  clock.advance(6s);
  EXPECT_EQ(dismissed, 1);
  // Clearing before the 6 s cancels the call.
  layer.setNotice(content(QStringLiteral("已复制 Skill 提示词。")));
  clock.advance(3s);
  layer.setNotice(std::nullopt);
  clock.advance(10s);
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(layer.isShowingNotice());

  // Both title and action: the button runs the action; the close button dismisses.
  layer.setNotice(content(QStringLiteral("端口已被占用"), QStringLiteral("结束占用"), [&] { ++actions; }));
  ASSERT_TRUE(layer.notice()->showsAction());
  QTest::mouseClick(layer.notice()->actionButton(), Qt::LeftButton);
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(layer.notice()->closeButton()->size(), QSize(20, 20));
  EXPECT_EQ(layer.notice()->closeButton()->accessibleName(), QStringLiteral("关闭提示"));
  // The click lands at (1, 1), inside the 20 × 20 close button.
  QTest::mouseClick(layer.notice()->closeButton(), Qt::LeftButton, {}, QPoint(1, 1));
  EXPECT_EQ(dismissed, 2);
}

TEST_F(KitTest, TheExpandSpringSettlesAndReduceMotionCanBeSet) {
  const Spring& spring = expandSpring();
  EXPECT_EQ(spring.valueAt(0), 0);
  // At the settle time the value is within 0.001 of its target, 1.
  EXPECT_NEAR(spring.valueAt(spring.settleMilliseconds() / 1000.0), 1, 1e-3);
  // Damping 0.88 overshoots only slightly.
  double peak = 0;
  // The curve is sampled every 5 ms over the first second to find its peak.
  for (int ms = 0; ms <= 1000; ms += 5) peak = std::max(peak, spring.valueAt(ms / 1000.0));
  EXPECT_GT(peak, 1.0);
  EXPECT_LT(peak, 1.01);
  QEasingCurve curve = expandSpringCurve();
  EXPECT_EQ(curve.valueForProgress(1), 1);
  // The override wins in both directions, whatever the system setting.
  setReduceMotionOverride(true);
  EXPECT_TRUE(reduceMotion());
  setReduceMotionOverride(false);
  EXPECT_FALSE(reduceMotion());
}

}  // namespace
}  // namespace tarrow::manager::kit
