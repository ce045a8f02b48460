/*
 * Builds six gallery sheets of kit widgets (buttons, glyphs, status, notices, versions, cards) for
 * screenshots. Each builder makes a fixed-width Sheet, fills it with captioned rows of widgets in
 * chosen states, calls finish, and returns it. kitPictures then pairs each sheet with a "kit-"
 * name, in a fixed order. Hover and pressed looks are set directly with synthetic enter events or
 * setDown, not with a real pointer. Callbacks are empty lambdas because nothing is clicked.
 */
#include "Screenshots.h"

#include "tarrow/manager/kit/Assets.h"
#include "tarrow/manager/kit/Cards.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Marks.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/StatusViews.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/kit/VersionViews.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarrow::manager::screenshots {

using namespace kit;

namespace {
// Fixed-width page whose vertical column holds the whole picture. The width comes from the caller,
// and finish derives the height from the content.
class Sheet : public QWidget {
 public:
  // The 20-pixel margins frame the content and the 14-pixel spacing separates sections. Fixing the
  // width keeps every picture of this sheet at a stable size.
  explicit Sheet(int width) {
    column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    setFixedWidth(width);
  }
  // Adds a caption above an empty horizontal line and hands the line back for the caller to fill.
  // addLayout makes the column own the line, so the caller keeps only a borrowed pointer.
  QHBoxLayout* row(const QString& caption) {
    column->addWidget(new SectionLabel(caption, this));
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    column->addLayout(line);
    return line;
  }
  // Must come after all content. The trailing stretch pins the rows to the top, and anything added
  // later would land below it. adjustSize then fits the height to what is already there, and show
  // lays the sheet out.
  void finish() {
    column->addStretch(1);
    adjustSize();
    show();
  }
  // Public, so builders can add labels and layouts that do not fit row's caption-plus-line shape.
  QVBoxLayout* column;
};

// Sends an enter event at (2, 2) for local, window and screen positions, synchronously. The widget
// takes its hover look without a pointer on the screen.
void hover(QWidget* widget) {
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(widget, &enter);
}

// The state argument selects the look: 0 rest, 1 hover, 2 pressed (held down), 3 disabled. Compact
// buttons get an 11-point label, others 13.
ChromeButton* button(ChromeButtonKind kind, bool compact, const QString& title, std::optional<ChromeGlyph> glyph,
                     int state) {
  auto* b = new ChromeButton(kind, false, compact);
  b->setLabel(glyph, title, compact ? 11 : 13);
  if (state == 1) hover(b);
  if (state == 2) b->setDown(true);
  if (state == 3) b->setEnabled(false);
  return b;
}

// Four kinds times two sizes give eight rows, each showing the same play button in all four
// states. The wide and footer rows follow.
std::unique_ptr<QWidget> buttons() {
  auto sheet = std::make_unique<Sheet>(620);
  const std::pair<ChromeButtonKind, const char*> kinds[] = {{ChromeButtonKind::primary, "primary"},
                                                           {ChromeButtonKind::secondary, "secondary"},
                                                           {ChromeButtonKind::danger, "danger"},
                                                           {ChromeButtonKind::linkish, "linkish"}};
  for (auto [kind, name] : kinds) {
    for (bool compact : {false, true}) {
      QHBoxLayout* line = sheet->row(QString::fromLatin1(name) + (compact ? " compact" : "") +
                                     "  ·  rest / hover / pressed / disabled");
      for (int state = 0; state < 4; ++state) line->addWidget(button(kind, compact, QStringLiteral("启动"), ChromeGlyph::play, state));
      line->addStretch(1);
    }
  }
  // Built with true as the second constructor argument, unlike the gallery rows above. The stop
  // button is disabled so both looks appear side by side.
  QHBoxLayout* wide = sheet->row(QStringLiteral("fills width: start and stop"));
  auto* start = new ChromeButton(ChromeButtonKind::primary, true, false);
  start->setLabel(ChromeGlyph::play, QStringLiteral("启动"));
  auto* stop = new ChromeButton(ChromeButtonKind::danger, true, false);
  stop->setLabel(ChromeGlyph::stop, QStringLiteral("停止"));
  stop->setEnabled(false);
  wide->addWidget(start);
  wide->addWidget(stop);
  // Zero spacing lets the footer rows touch as a stacked list. Each is fixed at 320 wide; only the
  // first is hovered and the second disabled, matching the caption.
  auto* quitColumn = new QVBoxLayout;
  quitColumn->setSpacing(0);
  // Added straight to the column because these rows stack vertically, which row's horizontal line
  // cannot hold.
  sheet->column->addWidget(new SectionLabel(QStringLiteral("footer rows: rest / hover / disabled"), sheet.get()));
  auto* open = new ChromeQuitButton(ChromeGlyph::panel, QStringLiteral("打开控制中心"));
  auto* update = new ChromeQuitButton(ChromeGlyph::download, QStringLiteral("检查更新…"));
  update->setEnabled(false);
  auto* quit = new ChromeQuitButton(ChromeGlyph::power, QStringLiteral("退出 Tarrow"));
  hover(open);
  for (QWidget* w : {static_cast<QWidget*>(open), static_cast<QWidget*>(update), static_cast<QWidget*>(quit)}) {
    w->setFixedWidth(320);
    quitColumn->addWidget(w);
  }
  sheet->column->addLayout(quitColumn);
  sheet->finish();
  return sheet;
}

// Every glyph is drawn at 14 and 24, with its raw value as tooltip so each one can be identified.
// Then come regular and compact feature icons, seven service marks at two sizes, and the logo in
// three styles at 31 and 78, giving six logos.
std::unique_ptr<QWidget> glyphs() {
  auto sheet = std::make_unique<Sheet>(760);
  for (qreal size : {14.0, 24.0}) {
    QHBoxLayout* line = sheet->row(QStringLiteral("glyphs at %1").arg(size));
    for (ChromeGlyph glyph : allChromeGlyphs()) {
      auto* icon = new ChromeIcon(glyph, size);
      icon->setColor(Palette::textPrimary());
      icon->setToolTip(rawValue(glyph));
      line->addWidget(icon);
    }
    line->addStretch(1);
  }
  QHBoxLayout* features = sheet->row(QStringLiteral("feature icons: regular, compact"));
  for (ChromeGlyph glyph : {ChromeGlyph::houdini, ChromeGlyph::blender, ChromeGlyph::shield, ChromeGlyph::terminal}) {
    features->addWidget(new FeatureIcon(glyph, false));
    features->addWidget(new FeatureIcon(glyph, true));
  }
  features->addStretch(1);
  for (ServiceMarkSize size : {ServiceMarkSize::panel, ServiceMarkSize::detail}) {
    QHBoxLayout* marks = sheet->row(size == ServiceMarkSize::panel ? QStringLiteral("service marks, panel size")
                                                                    : QStringLiteral("service marks, detail size"));
    for (ServiceMarkKind kind : {ServiceMarkKind::houdini, ServiceMarkKind::afterEffects, ServiceMarkKind::blender,
                                 ServiceMarkKind::computerUse, ServiceMarkKind::terminal, ServiceMarkKind::app,
                                 ServiceMarkKind::generic}) {
      marks->addWidget(new ServiceMark(kind, size));
    }
    marks->addStretch(1);
  }
  QHBoxLayout* logos = sheet->row(QStringLiteral("product logo: colour, mono, adaptive (31 and 78)"));
  for (qreal size : {31.0, 78.0}) {
    for (auto style : {TarrowLogo::Style::color, TarrowLogo::Style::mono, TarrowLogo::Style::adaptive}) {
      logos->addWidget(new TarrowLogo(size, style));
    }
  }
  logos->addStretch(1);
  sheet->finish();
  return sheet;
}

// Four pills, one per kind. Then six dots (three kinds at diameters 6 and 4). The same three items
// are shown stacked at width 280 and split inline, so the two layouts can be compared.
std::unique_ptr<QWidget> status() {
  auto sheet = std::make_unique<Sheet>(560);
  QHBoxLayout* pills = sheet->row(QStringLiteral("pills: off, run, ok, skip"));
  pills->addWidget(new StatusPill(QStringLiteral("未运行"), StatusPillKind::off));
  pills->addWidget(new StatusPill(QStringLiteral("运行中"), StatusPillKind::run));
  pills->addWidget(new StatusPill(QStringLiteral("已安装"), StatusPillKind::ok));
  pills->addWidget(new StatusPill(QStringLiteral("未识别的插件版本"), StatusPillKind::skip));
  pills->addStretch(1);
  QHBoxLayout* dots = sheet->row(QStringLiteral("dots: off, on, warn at 6 and 4"));
  for (qreal diameter : {6.0, 4.0}) {
    for (StatusDotKind kind : {StatusDotKind::off, StatusDotKind::on, StatusDotKind::warn})
      dots->addWidget(new StatusDot(kind, diameter));
  }
  dots->addStretch(1);
  std::vector<StatusPillItem> items = {{QStringLiteral("服务端"), QStringLiteral("运行中"), StatusPillKind::run},
                                       {QStringLiteral("Houdini插件"), QStringLiteral("未连接"), StatusPillKind::off},
                                       {QStringLiteral("控制"), QStringLiteral("已暂停"), StatusPillKind::skip}};
  sheet->column->addWidget(new SectionLabel(QStringLiteral("stacked rows"), sheet.get()));
  auto* stacked = new StatusPillsRow(items, StatusPillsLayout::stacked);
  stacked->setFixedWidth(280);
  sheet->column->addWidget(stacked);
  sheet->column->addWidget(new SectionLabel(QStringLiteral("inline split, three items"), sheet.get()));
  sheet->column->addWidget(new StatusPillsRow(items, StatusPillsLayout::inlineSplit));
  sheet->finish();
  return sheet;
}

std::unique_ptr<QWidget> notices() {
  auto sheet = std::make_unique<Sheet>(420);
  // Each notice gets a caption and a fixed height. The long message gets 48 instead of 40, so its
  // scrolling can be seen.
  auto add = [&](const QString& caption, CardNoticeContent content, int height) {
    sheet->column->addWidget(new SectionLabel(caption, sheet.get()));
    auto* notice = new CardNotice;
    notice->setContent(std::move(content));
    notice->setFixedHeight(height);
    sheet->column->addWidget(notice);
  };
  add(QStringLiteral("ok"), {QStringLiteral("已复制 Skill 提示词。"), InlineNoticeTone::ok, {}, {}, [] {}}, 40);
  add(QStringLiteral("warn with action"),
      {QStringLiteral("端口已被占用"), InlineNoticeTone::warn, QStringLiteral("结束占用"), [] {}, [] {}}, 40);
  add(QStringLiteral("long message, scrolling"),
      {QStringLiteral("找不到网关程序：/Applications/Tarrow.app/Contents/MacOS/Meshwarden；"
                      "/opt/tarrow/Meshwarden；请重新安装 Tarrow，或检查服务目录中的 catalog.json 是否指向正确的程序。"),
       InlineNoticeTone::warn, {}, {}, [] {}},
      48);
  // The two headings cover one with a subtitle and one with std::nullopt, which also differ in the
  // last flag.
  sheet->column->addWidget(new SectionLabel(QStringLiteral("服务"), sheet.get()));
  sheet->column->addWidget(new BlockHeading(ChromeGlyph::houdini, QStringLiteral("Houdini 插件"),
                                            QStringLiteral("把执行器装进每个 Houdini 版本"), false));
  sheet->column->addWidget(new BlockHeading(ChromeGlyph::mouse, QStringLiteral("中键平移"), std::nullopt, true));
  sheet->finish();
  return sheet;
}

// Zero spacing stacks the version rows like a list. The four rows cover the ours, empty and
// unrecognized statuses plus a disabled one. Rows 20.0 and 19.5 are hovered, and 19.5 has an
// overlong path to show how it is cut off. The toggle callback ignores its argument.
std::unique_ptr<QWidget> versions() {
  auto sheet = std::make_unique<Sheet>(460);
  sheet->column->setSpacing(0);
  auto add = [&](const char* version, const QString& path, HoudiniPointerStatus status, bool on, bool enabled,
                 bool hovering) {
    auto* row = new VersionRow(QString::fromLatin1(version), path, status, on, enabled, [](bool) {});
    if (hovering) hover(row);
    sheet->column->addWidget(row);
  };
  add("20.5", QStringLiteral("~/Library/Preferences/houdini/20.5/packages/qel-tarrow-plugin-houdini.json"),
      HoudiniPointerStatus::ours, true, true, false);
  add("20.0", QStringLiteral("~/Library/Preferences/houdini/20.0/packages/qel-tarrow-plugin-houdini.json"),
      HoudiniPointerStatus::empty, false, true, true);
  add("19.5", QStringLiteral("~/Library/Preferences/houdini/19.5/packages/a/very/long/folder/that/goes/on/and/on/"
                             "qel-tarrow-plugin-houdini.json"),
      HoudiniPointerStatus::unrecognized, true, true, true);
  add("19.0", QStringLiteral("~/Library/Preferences/houdini/19.0/packages/qel-tarrow-plugin-houdini.json"),
      HoudiniPointerStatus::empty, false, false, false);
  // The counts passed here are literal numbers for the picture, not computed from the rows above.
  sheet->column->addSpacing(10);
  auto* footer = new QHBoxLayout;
  footer->addWidget(new WillLine(2, 1), 1);
  footer->addWidget(makeScanCounts(4, 1, 1));
  sheet->column->addLayout(footer);
  sheet->column->addWidget(makeEmptyScan());
  sheet->finish();
  return sheet;
}

// Two guide cards side by side; the first has longer text, so the card grows as it wraps. Below
// them are two identical tool cards, the second with an ok notice, to compare the two.
std::unique_ptr<QWidget> cards() {
  auto sheet = std::make_unique<Sheet>(640);
  auto* guides = new QHBoxLayout;
  guides->setSpacing(12);
  guides->addWidget(new GuideCard(QStringLiteral("01"), QStringLiteral("从 Shelves 添加工具栏"),
                                  QStringLiteral("在 Houdini 的工具架上点右键，选择 Shelves，勾选 Tarrow。说明文字很长时会换行，卡片随之变高。"),
                                  new BundledGuideImage(QStringLiteral("houdini-shelf-guide"))));
  guides->addWidget(new GuideCard(QStringLiteral("02"), QStringLiteral("启动服务"),
                                  QStringLiteral("点工具栏上的 Start。"),
                                  new BundledGuideImage(QStringLiteral("houdini-start-guide"))));
  sheet->column->addWidget(new SectionLabel(QStringLiteral("安装后，在 Houdini 中完成两步"), sheet.get()));
  sheet->column->addLayout(guides);
  auto* tools = new QHBoxLayout;
  tools->setSpacing(12);
  // A factory rather than one button, because each ToolCard takes its own action widget, and a
  // widget can have only one parent.
  auto makeAction = [] {
    auto* b = new ChromeButton(ChromeButtonKind::secondary, false, true);
    b->setLabel(ChromeGlyph::mouse, QStringLiteral("交换中键"), 11);
    return b;
  };
  auto* plain = new ToolCard(ChromeGlyph::mouse, QStringLiteral("中键平移"),
                             QStringLiteral("让鼠标中键在视图里平移，而不是旋转。"), makeAction());
  auto* noticed = new ToolCard(ChromeGlyph::mouse, QStringLiteral("中键平移"),
                               QStringLiteral("让鼠标中键在视图里平移，而不是旋转。"), makeAction());
  noticed->setNotice({QStringLiteral("已写入 houdini.env"), InlineNoticeTone::ok, [] {}});
  tools->addWidget(plain);
  tools->addWidget(noticed);
  sheet->column->addLayout(tools);
  sheet->finish();
  return sheet;
}
}  // namespace

// Each builder returns its sheet already laid out and shown, paired here with the name used for
// its picture.
std::vector<Picture> kitPictures() {
  std::vector<Picture> pictures;
  pictures.emplace_back(QStringLiteral("kit-buttons"), buttons());
  pictures.emplace_back(QStringLiteral("kit-glyphs"), glyphs());
  pictures.emplace_back(QStringLiteral("kit-status"), status());
  pictures.emplace_back(QStringLiteral("kit-notices"), notices());
  pictures.emplace_back(QStringLiteral("kit-versions"), versions());
  pictures.emplace_back(QStringLiteral("kit-cards"), cards());
  return pictures;
}

}  // namespace tarrow::manager::screenshots
