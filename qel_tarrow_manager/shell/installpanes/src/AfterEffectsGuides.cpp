/*
 * Builds the After Effects post-install guide: two mock-up scenes laid out in canvas points, and a
 * widget that places them in two guide cards under a section label, above a note with the gateway
 * port. Each scene function first adds up its total height, then stacks its rows top to bottom
 * with a running y, so the block sits near the vertical middle of the 128-point canvas. The widget
 * keeps only the info icon and the note label it created.
 */
#include "tarrow/manager/installpanes/AfterEffectsGuides.h"

#include "tarrow/manager/kit/Cards.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarrow::manager::installpanes {

using kit::Palette;
namespace m = mockup;

namespace {

// Both scenes use this wrapper for the kit's continuous rounded rectangle, so their corners match
// the rest of the interface.
QPainterPath roundedBox(const QRectF& rect, qreal radius) { return kit::continuousRoundedRect(rect, radius); }

// Modelled on the host's scripting preference page.
MockupScene preferencesScene() {
  MockupScene scene;
  const QFont small = m::font(9);
  const QFont heading = m::font(11, QFont::Medium);
  const QFont option = m::font(12);
  // The option row is at least 16 points tall so the 16-point check box still fits when the option
  // font's line height is smaller.
  const qreal rowHeight = std::max<qreal>(16, m::lineHeight(option));
  const qreal spacing = 10;
  // Five rows (small, rule, heading, option, small) with four spacings between them, the 1-point
  // rule, and 24 points of extra margin; this value only sets the starting y below.
  const qreal height = m::lineHeight(small) + 1 + m::lineHeight(heading) + rowHeight + m::lineHeight(small) +
                       4 * spacing + 24;
  const qreal x = 16;
  const qreal width = mockupWidth - 32;
  // Centres the computed block on the canvas, then moves it 12 points lower; a height of 128 would
  // start it at y = 12.
  qreal y = (mockupHeight - height) / 2 + 12;

  m::text(scene, {x, y}, QStringLiteral("首选项 / Preferences"), small, mockupMuted());
  y += m::lineHeight(small) + spacing;
  m::rule(scene, x, y, width);
  y += 1 + spacing;
  m::text(scene, {x, y}, QStringLiteral("脚本和表达式 / Scripting & Expressions"), heading, mockupInk());
  y += m::lineHeight(heading) + spacing;

  // Centres the box vertically in the option row; with a row height of 16 its top is exactly y.
  QRectF box(x, y + (rowHeight - 16) / 2, 16, 16);
  m::fill(scene, roundedBox(box, 3), Palette::lime());
  const QFont tick = m::font(12, QFont::Bold);
  const QString mark = QStringLiteral("✓");
  // Centres the tick in the box from its measured width and line height rather than from font
  // metrics alone.
  m::text(scene, {box.center().x() - m::textWidth(tick, mark) / 2, box.center().y() - m::lineHeight(tick) / 2}, mark,
          tick, Palette::ink());
  m::text(scene, {box.right() + 8, y + (rowHeight - m::lineHeight(option)) / 2},
          QStringLiteral("允许脚本写入文件和访问网络"), option, mockupInk());
  y += rowHeight + spacing;
  // Indented so that it starts under the option's label.
  m::text(scene, {x + 24, y}, QStringLiteral("Allow Scripts to Write Files and Access Network"), small, mockupMuted());
  return scene;
}

// Modelled on the qel-agent panel inside the host: enabled, waiting, one finished run.
MockupScene panelScene() {
  MockupScene scene;
  const QFont title = m::font(11, QFont::Medium);
  const QFont status = m::font(9);
  const QFont button = m::font(10, QFont::DemiBold);
  const QFont header = m::font(8);
  const QFont result = m::font(9);
  const qreal spacing = 7;
  const qreal buttonHeight = 22;
  const qreal boxHeight = m::lineHeight(result) + 14;
  // Six rows (title, rule, status, buttons, header, result box) with five spacings between them,
  // plus 18 points of extra margin.
  const qreal height = m::lineHeight(title) + 1 + m::lineHeight(status) + buttonHeight + m::lineHeight(header) +
                       boxHeight + 5 * spacing + 18;
  const qreal x = 14;
  const qreal width = mockupWidth - 28;
  const qreal right = x + width;
  // Uses the same centring as the preferences scene, with a 9-point shift instead of 12.
  qreal y = (mockupHeight - height) / 2 + 9;

  m::text(scene, {x, y}, QStringLiteral("qel-agent"), title, mockupInk());
  y += m::lineHeight(title) + spacing;
  m::rule(scene, x, y, width);
  y += 1 + spacing;

  const qreal statusHeight = m::lineHeight(status);
  QPainterPath dot;
  // A 5-point dot centred on the status text's line; the label starts 5 points after the dot's
  // right edge.
  dot.addEllipse(QRectF(x, y + (statusHeight - 5) / 2, 5, 5));
  m::fill(scene, dot, Palette::lime());
  m::text(scene, {x + 5 + 5, y}, QStringLiteral("已启用"), status, mockupInk());
  const QString waiting = QStringLiteral("等待 Agent 请求");
  // Right-aligned by subtracting the measured text width from the right edge; the same is done for
  // the clear label.
  m::text(scene, {right - m::textWidth(status, waiting), y}, waiting, status, mockupMuted());
  y += statusHeight + spacing;

  // Two equal buttons with a 7-point gap: a width of 332 gives (332 − 7) / 2 = 162.5 each.
  const qreal buttonWidth = (width - 7) / 2;
  const struct {
    QString label;
    QColor color;
  } buttons[] = {{QStringLiteral("Start"), mockupMuted()}, {QStringLiteral("Stop"), mockupInk()}};
  for (int i = 0; i < 2; ++i) {
    QRectF frame(x + i * (buttonWidth + 7), y, buttonWidth, buttonHeight);
    MockupItem outline;
    outline.kind = MockupItem::Kind::stroke;
    // Inset by half a point so the 1-point stroke lies inside the frame instead of straddling its
    // edge.
    outline.path = roundedBox(frame.adjusted(0.5, 0.5, -0.5, -0.5), 3);
    outline.color = mockupGrey(0.28);
    scene.items.push_back(outline);
    m::text(scene,
            {frame.center().x() - m::textWidth(button, buttons[i].label) / 2,
             frame.center().y() - m::lineHeight(button) / 2},
            buttons[i].label, button, buttons[i].color);
  }
  y += buttonHeight + spacing;

  m::text(scene, {x, y}, QStringLiteral("执行完成  12:30:00"), header, mockupMuted());
  const QString clear = QStringLiteral("清空");
  m::text(scene, {right - m::textWidth(header, clear), y}, clear, header, mockupMuted());
  y += m::lineHeight(header) + spacing;

  m::fill(scene, roundedBox(QRectF(x, y, width, boxHeight), 3), mockupGrey(0.105));
  m::text(scene, {x + 7, y + 7}, QStringLiteral("连接正常，可以继续发送操作。"), result, mockupInk());
  return scene;
}

}  // namespace

// false gives card 01's preferences scene, true gives card 02's panel scene.
MockupScene afterEffectsGuideScene(bool showsPanel) { return showsPanel ? panelScene() : preferencesScene(); }

QString afterEffectsPortNote(qint64 gatewayPort) {
  return QStringLiteral("当前服务端 Gateway Port：") + QString::number(gatewayPort) +
         QStringLiteral("。After Effects 面板无需填写端口。");
}

AfterEffectsGuides::AfterEffectsGuides(qint64 gatewayPort, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(new kit::SectionLabel(QStringLiteral("安装后，在 After Effects 中完成两步"), this));
  auto* cards = new QHBoxLayout;
  cards->setSpacing(12);
  // Stretch factor 1 on both cards makes them share the row's width equally.
  cards->addWidget(new kit::GuideCard(QStringLiteral("01"), QStringLiteral("开启脚本权限"),
                                      QStringLiteral("设置（首选项）→ 脚本和表达式，勾选“允许脚本写入文件和访问网络”。"),
                                      new GuideMockup(afterEffectsGuideScene(false)), this),
                   1);
  cards->addWidget(new kit::GuideCard(QStringLiteral("02"), QStringLiteral("打开并启动 qel-agent"),
                                      QStringLiteral("选择窗口 → qel-agent，点击 Start 启用；Stop 停止，下方查看执行结果。"),
                                      new GuideMockup(afterEffectsGuideScene(true)), this),
                   1);
  column->addLayout(cards);
  auto* note = new QHBoxLayout;
  note->setSpacing(6);
  icon_ = new kit::ChromeIcon(kit::ChromeGlyph::info, 12, this);
  note->addWidget(icon_, 0, Qt::AlignTop);
  // Receives the palette function rather than a colour value.
  note_ = new kit::TextLabel(afterEffectsPortNote(gatewayPort), kit::kitFont(10), &Palette::textSecondary, this);
  note_->setWrapping(true);
  note->addWidget(note_, 1, Qt::AlignTop);
  column->addLayout(note);
}

// Draws nothing itself; it re-reads the icon's colour from the palette on each repaint instead of
// fixing it at construction.
void AfterEffectsGuides::paintEvent(QPaintEvent*) { icon_->setColor(Palette::textSecondary()); }

}  // namespace tarrow::manager::installpanes
