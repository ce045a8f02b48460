/*
 * Builds the two pictures that guide the steps after a Blender install: an imitation of the
 * preferences window at the add-ons category, and one of the 3D view sidebar with the qel-agent
 * panel. Each picture is a MockupScene filled through the mockup helpers with text, fills and one
 * clipped stroke. Their positions are worked out from font line heights and text widths before
 * anything is placed. Each scene is handed to a GuideMockup inside a GuideCard. The second step's
 * caption and picture both carry the gateway port passed to BlenderGuides.
 */
#include "tarrow/manager/installpanes/BlenderGuides.h"

#include "tarrow/manager/kit/Cards.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Palette.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarrow::manager::installpanes {

using kit::Palette;
namespace m = mockup;

namespace {

// Texts placed one after another from `x` on a line of `height` at `y`, vertically
// centred; answers where the next one would start.
qreal run(MockupScene& scene, qreal x, qreal y, qreal height, const QString& text, const QFont& font,
          const QColor& color, qreal spacing) {
  // Example: on a 16-point line with a text line height of 12, the text is placed 2 below y; the
  // answer is x plus the text's width plus spacing.
  m::text(scene, {x, y + (height - m::lineHeight(font)) / 2}, text, font, color);
  return x + m::textWidth(font, text) + spacing;
}

// Modelled on the host's preferences window at the add-ons category.
MockupScene preferencesScene() {
  MockupScene scene;
  const QColor accent = Palette::lime();
  const QFont menu = m::font(10, QFont::Medium);
  const QFont menuSide = m::font(9);
  const QFont category = m::font(8);
  const QFont categoryTitle = m::font(9, QFont::Medium);
  const QFont field = m::font(9, QFont::Medium);
  const QFont entry = m::font(10, QFont::Medium);
  const QFont tick = m::font(10, QFont::Bold);

  // Heights are summed first so the whole picture can be centred before anything is placed.
  const qreal titleHeight = std::max(m::lineHeight(menu), m::lineHeight(menuSide));
  // The category title, three category lines and the three gaps of 4 between them; the 4 added
  // after the last line is not counted.
  const qreal categoriesHeight = m::lineHeight(categoryTitle) + 3 * m::lineHeight(category) + 3 * 4;
  const qreal fieldHeight = m::lineHeight(field) + 6;
  const qreal searchHeight = std::max(m::lineHeight(category), fieldHeight);
  const qreal entryHeight = std::max<qreal>(14, m::lineHeight(entry));
  // The search row, the entry row, the local-executor line and the two 6-point gaps between them.
  const qreal addonsHeight = searchHeight + entryHeight + m::lineHeight(category) + 2 * 6;
  const qreal bodyHeight = std::max(categoriesHeight, addonsHeight);
  // Title row, 1-point rule, body, 7 above and below the rule, plus 18.
  const qreal height = titleHeight + 1 + bodyHeight + 2 * 7 + 18;
  const qreal x = 13;
  const qreal width = mockupWidth - 26;
  // The 18 in height and this 9 cancel, since (mockupHeight − (h + 18)) / 2 + 9 equals
  // (mockupHeight − h) / 2, so the drawn content itself is centred.
  qreal y = (mockupHeight - height) / 2 + 9;

  // The menu path to the preferences window.
  qreal at = x;
  at = run(scene, at, y, titleHeight, QStringLiteral("Blender"), menu, mockupInk(), 5);
  at = run(scene, at, y, titleHeight, QStringLiteral("›"), menu, mockupMuted(), 5);
  at = run(scene, at, y, titleHeight, QStringLiteral("编辑"), menu, accent, 5);
  at = run(scene, at, y, titleHeight, QStringLiteral("›"), menu, mockupMuted(), 5);
  run(scene, at, y, titleHeight, QStringLiteral("偏好设置"), menu, accent, 5);
  const QString side = QStringLiteral("Preferences");
  // Right-aligned to the scene's right edge, with spacing 0 since nothing follows it.
  run(scene, x + width - m::textWidth(menuSide, side), y, titleHeight, side, menuSide, mockupMuted(), 0);
  y += titleHeight + 7;
  m::rule(scene, x, y, width);
  y += 1 + 7;

  // Categories, 74 points wide, with the add-ons category lit.
  qreal cy = y + (bodyHeight - categoriesHeight) / 2;
  m::text(scene, {x, cy}, QStringLiteral("偏好设置"), categoryTitle, mockupMuted());
  cy += m::lineHeight(categoryTitle) + 4;
  const struct {
    QString text;
    QColor color;
  } categories[] = {{QStringLiteral("插件 / Add-ons"), accent}, {QStringLiteral("界面"), mockupMuted()},
                    {QStringLiteral("输入"), mockupMuted()}};
  for (const auto& item : categories) {
    m::text(scene, {x, cy}, item.text, category, item.color);
    cy += m::lineHeight(category) + 4;
  }

  // The add-ons column starts after the 74-point category column and a 9-point gap.
  const qreal ax = x + 74 + 9;
  qreal ay = y + (bodyHeight - addonsHeight) / 2;
  qreal fieldX = run(scene, ax, ay, searchHeight, QStringLiteral("搜索"), category, mockupMuted(), 5);
  const QString query = QStringLiteral("qel-agent");
  // Width and height add 10 and 6 to the query's own size, leaving the 5 and 3 point insets used
  // for its text below on each side.
  QRectF fieldBox(fieldX, ay + (searchHeight - fieldHeight) / 2, m::textWidth(field, query) + 10, fieldHeight);
  m::fill(scene, kit::continuousRoundedRect(fieldBox, 3), mockupGrey(0.24));
  m::text(scene, {fieldBox.left() + 5, fieldBox.top() + 3}, query, field, mockupInk());
  ay += searchHeight + 6;

  // entryHeight is at least 14, so the 14-point box always fits its row, centred vertically.
  QRectF box(ax, ay + (entryHeight - 14) / 2, 14, 14);
  m::fill(scene, kit::continuousRoundedRect(box, 3), accent);
  const QString mark = QStringLiteral("✓");
  // The tick is centred on the box from its measured width and line height.
  m::text(scene, {box.center().x() - m::textWidth(tick, mark) / 2, box.center().y() - m::lineHeight(tick) / 2}, mark,
          tick, Palette::ink());
  run(scene, box.right() + 6, ay, entryHeight, QStringLiteral("qel-agent"), entry, mockupInk(), 0);
  ay += entryHeight + 6;
  m::text(scene, {ax, ay}, QStringLiteral("本机执行器 / Local executor"), category, mockupMuted());
  return scene;
}

// Modelled on the 3D view with its sidebar open at the qel-agent tab.
MockupScene sidebarScene(qint64 gatewayPort) {
  MockupScene scene;
  const QColor accent = Palette::lime();
  const QFont header = m::font(9, QFont::Medium);
  const QFont panelTitle = m::font(10, QFont::Medium);
  const QFont small = m::font(8);
  const QFont start = m::font(8, QFont::DemiBold);

  const qreal headerHeight = m::lineHeight(header);
  // The button is its label's line height plus 3 above and below, matching the +3 text offset when
  // it is drawn.
  const qreal startHeight = m::lineHeight(start) + 6;
  const qreal readyHeight = std::max(m::lineHeight(small), startHeight);
  // Padding 7, title, gap 6, port line, gap 6, ready row, padding 7.
  const qreal panelHeight = 7 + m::lineHeight(panelTitle) + 6 + m::lineHeight(small) + 6 + readyHeight + 7;
  const qreal height = headerHeight + 1 + panelHeight + 2 * 6 + 18;
  const qreal x = 12;
  const qreal width = mockupWidth - 24;
  const qreal right = x + width;
  // As in the preferences scene, the 18 and the 9 cancel so the drawn content is centred.
  qreal y = (mockupHeight - height) / 2 + 9;

  qreal at = x;
  at = run(scene, at, y, headerHeight, QStringLiteral("3D View"), header, mockupInk(), 6);
  at = run(scene, at, y, headerHeight, QStringLiteral("·"), header, mockupInk(), 6);
  run(scene, at, y, headerHeight, QStringLiteral("Sidebar"), header, accent, 6);
  const QString tab = QStringLiteral("qel-agent");
  run(scene, right - m::textWidth(header, tab), y, headerHeight, tab, header, mockupMuted(), 0);
  y += headerHeight + 6;
  m::rule(scene, x, y, width);
  y += 1 + 6;

  // The viewport takes what the 156-point panel leaves, at the body's height.
  const qreal panelWidth = 156;
  // The viewport takes the width left after the panel and a 10-point gap, so a wider canvas widens
  // only the viewport.
  QRectF viewport(x, y, width - panelWidth - 10, panelHeight);
  QPainterPath viewportShape = kit::continuousRoundedRect(viewport, 4);
  m::fill(scene, viewportShape, mockupGrey(0.19));
  MockupItem edge;
  edge.kind = MockupItem::Kind::stroke;
  edge.path.moveTo(viewport.topLeft() + QPointF(24, 18));
  edge.path.lineTo(viewport.topLeft() + QPointF(82, 72));
  edge.path.lineTo(viewport.topLeft() + QPointF(138, 30));
  edge.color = mockupGrey(0.34);
  // Clipped to the rounded viewport so the line cannot run past its corners.
  edge.clip = viewportShape;
  scene.items.push_back(edge);

  QRectF panel(viewport.right() + 10, y, panelWidth, panelHeight);
  m::fill(scene, kit::continuousRoundedRect(panel, 4), mockupGrey(0.105));
  const qreal px = panel.left() + 9;
  const qreal pright = panel.right() - 9;
  qreal py = panel.top() + 7;
  m::text(scene, {px, py}, QStringLiteral("qel-agent"), panelTitle, mockupInk());
  py += m::lineHeight(panelTitle) + 6;
  m::text(scene, {px, py}, QStringLiteral("Gateway Port"), small, mockupMuted());
  const QString port = QString::number(gatewayPort);
  // Right-aligned to the panel's inner edge, 9 in from its right side.
  m::text(scene, {pright - m::textWidth(small, port), py}, port, small, mockupInk());
  py += m::lineHeight(small) + 6;

  QPainterPath light;
  // A 5-point dot centred on the ready row; the label starts after the dot and a 5-point gap.
  light.addEllipse(QRectF(px, py + (readyHeight - 5) / 2, 5, 5));
  m::fill(scene, light, Palette::lime());
  run(scene, px + 5 + 5, py, readyHeight, QStringLiteral("Ready"), small, mockupMuted(), 0);
  const QString startLabel = QStringLiteral("Start");
  // Label width plus 14 leaves 7 on each side, matching the left + 7 text offset; the button is
  // right-aligned to pright.
  QRectF button(pright - m::textWidth(start, startLabel) - 14, py + (readyHeight - startHeight) / 2,
                m::textWidth(start, startLabel) + 14, startHeight);
  m::fill(scene, kit::continuousRoundedRect(button, 3), accent);
  m::text(scene, {button.left() + 7, button.top() + 3}, startLabel, start, Palette::ink());
  return scene;
}

}  // namespace

MockupScene blenderGuideScene(bool showsPanel, qint64 gatewayPort) {
  // The preferences scene ignores the port.
  return showsPanel ? sidebarScene(gatewayPort) : preferencesScene();
}

QString blenderStartCaption(qint64 gatewayPort) {
  return QStringLiteral("回到 Blender 的 3D 视图，打开右侧侧栏（Sidebar），选择 qel-agent，填入 Gateway Port ") +
         QString::number(gatewayPort) + QStringLiteral(" 后点击 Start。");
}

// A section label over two cards with stretch 1 each, so they share the width equally.
BlenderGuides::BlenderGuides(qint64 gatewayPort, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(new kit::SectionLabel(QStringLiteral("安装后，在 Blender 中完成两步"), this));
  auto* cards = new QHBoxLayout;
  cards->setSpacing(12);
  // The preferences mock-up shows no port; 18769 only completes its inputs.
  cards->addWidget(new kit::GuideCard(QStringLiteral("01"), QStringLiteral("启用 qel-agent 插件"),
                                      QStringLiteral("在 Blender 顶部菜单打开 编辑 → 偏好设置 → 插件，搜索 qel-agent 并勾选启用。"),
                                      new GuideMockup(blenderGuideScene(false, 18769)), this),
                   1);
  // Caption and picture both take gatewayPort, so the number shown matches the one to type.
  cards->addWidget(new kit::GuideCard(QStringLiteral("02"), QStringLiteral("在 3D 视图侧栏启动服务"),
                                      blenderStartCaption(gatewayPort),
                                      new GuideMockup(blenderGuideScene(true, gatewayPort)), this),
                   1);
  column->addLayout(cards);
}

}  // namespace tarrow::manager::installpanes
