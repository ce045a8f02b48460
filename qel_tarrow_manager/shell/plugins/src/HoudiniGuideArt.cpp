/*
 * Paints two fixed mock-ups of Houdini's shelf interface in the coordinates of a 304 × 108 canvas,
 * then scales that canvas uniformly into whatever rectangle the caller gives. paintHoudiniGuide
 * sets up the transform and the clip, then hands a shared Colors value to paintShelfGuide or
 * paintStartGuide. Those two build the picture from small helpers for tabs, menus, tiles and lime
 * callout rings. renderHoudiniGuide paints one guide into a 608 × 216 image.
 * writeHoudiniGuideImages renders both guides and saves each as a PNG under the names the guide
 * cards look up.
 */
#include "tarrow/manager/plugins/HoudiniGuideArt.h"

#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/plugins/PluginGuides.h"

#include <QPainter>
#include <QSaveFile>
#include <system_error>

namespace tarrow::manager::plugins {

namespace {

// The mock-ups are laid out on a 304 × 108 canvas and scaled to the target.
constexpr qreal kCanvasWidth = 304;
constexpr qreal kCanvasHeight = 108;

// The greys are fixed so the mock-up keeps Houdini's dark look in either appearance; only the lime
// accent and the ink on lime come from the kit palette. A fresh value is built for each paint
// call.
struct Colors {
  QColor background{0x26, 0x27, 0x28};
  QColor panel{0x32, 0x33, 0x35};
  QColor raised{0x3D, 0x3E, 0x41};
  QColor active{0x4A, 0x4C, 0x50};
  QColor stroke{0x55, 0x57, 0x5B};
  QColor text{0xE2, 0xE2, 0xE0};
  QColor muted{0x9A, 0x9B, 0x98};
  QColor lime = kit::Palette::lime();
  QColor ink = kit::Palette::ink();
};

QFont mockFont(qreal size, QFont::Weight weight = QFont::Normal) {
  QFont font = kit::kitFont(size, weight);
  // Hinting is turned off so glyph outlines are not fitted to the pixel grid of the unscaled size,
  // which keeps text shapes consistent when the canvas is scaled.
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

void roundedBox(QPainter& painter, const QRectF& box, qreal radius, const QColor& fill,
                std::optional<QColor> stroke = std::nullopt) {
  QPainterPath path = kit::continuousRoundedRect(box, radius);
  painter.fillPath(path, fill);
  // The outline is drawn only when a stroke colour is given, 0.8 canvas units wide, so it doubles
  // to 1.6 pixels in the rendered image.
  if (stroke) painter.strokePath(path, QPen(*stroke, 0.8));
}

// The row of shelf tabs along the top; `activeTab` is drawn raised.
void shelfTabs(QPainter& painter, const Colors& colors, const QStringList& tabs, int activeTab, qreal right) {
  painter.fillRect(QRectF(0, 0, kCanvasWidth, 22), colors.panel);
  painter.fillRect(QRectF(0, 22, kCanvasWidth, 0.8), colors.stroke);
  qreal x = 8;
  painter.setFont(mockFont(7.5, QFont::Medium));
  for (int index = 0; index < tabs.size(); ++index) {
    const qreal width = painter.fontMetrics().horizontalAdvance(tabs[index]) + 14;
    // A tab that would cross `right` ends the loop, so later tabs are dropped rather than cut. The
    // shelf guide passes 136 to leave room for its "+" at x = 140.
    if (x + width > right) break;
    QRectF tab(x, 5, width, 17.5);
    // The shape reaches 4 units below the tab, and the clip at 22.4 cuts that part off. Only the
    // top corners show as rounded, and the tab sits flush on the divider line.
    QPainterPath shape = kit::continuousRoundedRect(tab.adjusted(0, 0, 0, 4), 3);
    // save/restore keeps the clip from affecting the label drawn next.
    painter.save();
    painter.setClipRect(QRectF(0, 0, kCanvasWidth, 22.4));
    painter.fillPath(shape, index == activeTab ? colors.active : colors.raised);
    painter.restore();
    painter.setPen(index == activeTab ? colors.text : colors.muted);
    painter.drawText(tab, Qt::AlignCenter, tabs[index]);
    x += width + 3;
  }
}

// A lime ring that shows where to click.
void callout(QPainter& painter, const Colors& colors, const QRectF& around, qreal radius) {
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(colors.lime, 1.6));
  painter.drawPath(kit::continuousRoundedRect(around, radius));
}

// A menu of rows; `highlighted` is filled with lime (the step's choice) or with the
// hover grey, and rows with a submenu end in an arrow.
struct MenuRow {
  QString title;
  bool submenu = false;
};
void menu(QPainter& painter, const Colors& colors, const QRectF& frame, const std::vector<MenuRow>& rows,
          int highlighted, bool limeHighlight) {
  roundedBox(painter, frame, 4, colors.raised, colors.stroke);
  const qreal rowHeight = 15;
  painter.setFont(mockFont(7.5));
  for (size_t index = 0; index < rows.size(); ++index) {
    // Row i starts 4 + 15·i units below the frame's top and is 14 high. For the first shelf menu
    // (top 24, height 53), the three rows start at 28, 43 and 58 and end by 72, inside the frame.
    QRectF row(frame.left() + 3, frame.top() + 4 + rowHeight * index, frame.width() - 6, rowHeight - 1);
    const bool isHighlighted = static_cast<int>(index) == highlighted;
    if (isHighlighted) roundedBox(painter, row, 3, limeHighlight ? colors.lime : colors.active);
    painter.setPen(isHighlighted && limeHighlight ? colors.ink : colors.text);
    // The label is inset 7 units on the left and 14 on the right, which leaves room for the
    // submenu arrow.
    painter.drawText(row.adjusted(7, 0, -14, 0), Qt::AlignLeft | Qt::AlignVCenter, rows[index].title);
    if (rows[index].submenu) {
      QPainterPath arrow;
      // The arrow is a chevron 3 units wide and 6 tall, with its tip 6.5 units inside the row's
      // right edge.
      const qreal x = row.right() - 8, y = row.center().y();
      arrow.moveTo(x - 1.5, y - 3);
      arrow.lineTo(x + 1.5, y);
      arrow.lineTo(x - 1.5, y + 3);
      painter.strokePath(arrow, QPen(isHighlighted && limeHighlight ? colors.ink : colors.muted, 1.1, Qt::SolidLine,
                                     Qt::RoundCap, Qt::RoundJoin));
    }
  }
}

void paintShelfGuide(QPainter& painter, const Colors& colors) {
  shelfTabs(painter, colors, {QStringLiteral("Create"), QStringLiteral("Modify"), QStringLiteral("Model"),
                              QStringLiteral("Polygon"), QStringLiteral("Deform")},
            0, 136);
  // The "+" at the end of the tab row, with its menu below it.
  const QRectF plus(140, 5, 17, 15);
  roundedBox(painter, plus, 3, colors.raised);
  painter.setPen(QPen(colors.text, 1.3, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(plus.center().x() - 3.5, plus.center().y()), QPointF(plus.center().x() + 3.5, plus.center().y()));
  painter.drawLine(QPointF(plus.center().x(), plus.center().y() - 3.5), QPointF(plus.center().x(), plus.center().y() + 3.5));
  // The ring sits 2 units outside the "+" button, so it frames the button without covering it.
  callout(painter, colors, plus.adjusted(-2, -2, 2, 2), 4);
  // The empty shelf under the tabs.
  painter.setPen(colors.muted);
  painter.setFont(mockFont(7));
  for (int tool = 0; tool < 4; ++tool) {
    // The four tiles sit at x = 12, 43, 74 and 105. Each label box is 32 wide and starts 6 units
    // left of its 20-wide tile, which centres the label under the tile.
    QRectF icon(12 + tool * 31, 34, 20, 20);
    roundedBox(painter, icon, 4, colors.panel);
    painter.drawText(QRectF(icon.left() - 6, 57, 32, 10), Qt::AlignHCenter | Qt::AlignTop,
                     QStringList{QStringLiteral("Box"), QStringLiteral("Sphere"), QStringLiteral("Tube"),
                                 QStringLiteral("Grid")}[tool]);
  }
  // "Shelves" gets the grey hover fill as the open parent item. The submenu starts at x = 228,
  // inside the first menu's right edge at 232, so it looks cascaded. Its "qel-agent" row (index 2)
  // is the lime choice.
  menu(painter, colors, QRectF(150, 24, 82, 53),
       {{QStringLiteral("Shelves"), true}, {QStringLiteral("Shelf Sets"), true}, {QStringLiteral("New Shelf...")}},
       0, false);
  menu(painter, colors, QRectF(228, 26, 70, 68),
       {{QStringLiteral("Lights")}, {QStringLiteral("Particles")}, {QStringLiteral("qel-agent")},
        {QStringLiteral("Rigging")}},
       2, true);
}

// A shelf tool: a rounded icon tile with a small drawing, and its label below.
void shelfTool(QPainter& painter, const Colors& colors, const QRectF& tile, const QString& label, int kind,
               bool emphasized) {
  roundedBox(painter, tile, 5, emphasized ? colors.active : colors.panel, colors.stroke);
  const QPointF c = tile.center();
  painter.setRenderHint(QPainter::Antialiasing);
  if (kind == 0) {  // start: a triangle
    QPainterPath play;
    play.moveTo(c.x() - 4, c.y() - 5.5);
    play.lineTo(c.x() + 6, c.y());
    play.lineTo(c.x() - 4, c.y() + 5.5);
    play.closeSubpath();
    painter.fillPath(play, colors.lime);
  } else if (kind == 1) {  // stop: a square
    painter.fillPath(kit::continuousRoundedRect(QRectF(c.x() - 5, c.y() - 5, 10, 10), 1.5), colors.text);
  } else {  // status: a dot with a halo
    painter.setPen(Qt::NoPen);
    // The halo is the lime colour at alpha 70 of 255, under a solid lime dot of radius 3.8.
    painter.setBrush(QColor(colors.lime.red(), colors.lime.green(), colors.lime.blue(), 70));
    painter.drawEllipse(c, 7, 7);
    painter.setBrush(colors.lime);
    painter.drawEllipse(c, 3.8, 3.8);
    // The brush is cleared so later shapes drawn with drawPath or drawEllipse are not filled with
    // lime.
    painter.setBrush(Qt::NoBrush);
  }
  painter.setFont(mockFont(7.5, emphasized ? QFont::DemiBold : QFont::Normal));
  painter.setPen(emphasized ? colors.text : colors.muted);
  painter.drawText(QRectF(tile.left() - 10, tile.bottom() + 3, tile.width() + 20, 11), Qt::AlignHCenter | Qt::AlignTop,
                   label);
}

void paintStartGuide(QPainter& painter, const Colors& colors) {
  // The right limit is the full canvas width, so all three tabs fit. "qel-agent" (index 2) is
  // drawn as the active tab.
  shelfTabs(painter, colors, {QStringLiteral("Create"), QStringLiteral("Modify"), QStringLiteral("qel-agent")}, 2,
            kCanvasWidth);
  const QRectF start(22, 32, 28, 28);
  shelfTool(painter, colors, start, QStringLiteral("Start"), 0, true);
  shelfTool(painter, colors, QRectF(66, 32, 28, 28), QStringLiteral("Stop"), 1, false);
  shelfTool(painter, colors, QRectF(110, 32, 28, 28), QStringLiteral("Status"), 2, false);
  // The ring lies 3 units outside the Start tile, and its radius of 7 follows the tile's corner
  // radius of 5 plus that margin.
  callout(painter, colors, start.adjusted(-3, -3, 3, 3), 7);
  // A console line answering the Status tool.
  const QRectF console(160, 30, 134, 50);
  roundedBox(painter, console, 4, colors.panel, colors.stroke);
  painter.setFont(mockFont(7));
  painter.setPen(colors.muted);
  painter.drawText(console.adjusted(8, 6, -6, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("qel-agent"));
  painter.setPen(Qt::NoPen);
  painter.setBrush(colors.lime);
  painter.drawEllipse(QPointF(console.left() + 11, console.top() + 27), 2.6, 2.6);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(colors.text);
  painter.setFont(mockFont(7.5, QFont::Medium));
  painter.drawText(QRectF(console.left() + 18, console.top() + 20, console.width() - 22, 14),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Connected"));
  painter.setPen(colors.muted);
  painter.setFont(mockFont(7));
  painter.drawText(QRectF(console.left() + 8, console.top() + 34, console.width() - 12, 12),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Gateway 127.0.0.1:18765"));
}

}  // namespace

void paintHoudiniGuide(QPainter& painter, const QRectF& rect, HoudiniGuide guide) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const Colors colors;
  // The whole target is filled first, so any letterbox bars outside the scaled canvas share the
  // background colour.
  painter.fillRect(rect, colors.background);
  // The smaller ratio keeps the 76 : 27 shape, and the slack is split evenly on both sides. For
  // example, a 400 × 108 rect gives scale min(1.316, 1) = 1 and a horizontal offset of (400 − 304)
  // / 2 = 48.
  const qreal scale = std::min(rect.width() / kCanvasWidth, rect.height() / kCanvasHeight);
  painter.translate(rect.left() + (rect.width() - kCanvasWidth * scale) / 2,
                    rect.top() + (rect.height() - kCanvasHeight * scale) / 2);
  painter.scale(scale, scale);
  // The clip, set in canvas units, keeps every mock-up element out of the letterbox bars.
  painter.setClipRect(QRectF(0, 0, kCanvasWidth, kCanvasHeight));
  painter.fillRect(QRectF(0, 0, kCanvasWidth, kCanvasHeight), colors.background);
  // A margin above the tab row keeps the callout ring clear of the card's rounded corner.
  painter.translate(0, 6);
  if (guide == HoudiniGuide::shelf) paintShelfGuide(painter, colors);
  else paintStartGuide(painter, colors);
  painter.restore();
}

QImage renderHoudiniGuide(HoudiniGuide guide) {
  // The image is exactly twice the canvas, so paintHoudiniGuide computes a scale of 2 with no
  // letterboxing. The transparent fill is then fully covered by the background.
  QImage image(static_cast<int>(kCanvasWidth * 2), static_cast<int>(kCanvasHeight * 2), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintHoudiniGuide(painter, QRectF(image.rect()), guide);
  painter.end();
  return image;
}

std::optional<std::string> writeHoudiniGuideImages(const std::filesystem::path& folder) {
  std::error_code error;
  // create_directories reports no error when the folder already exists, so repeated builds pass
  // this check.
  std::filesystem::create_directories(folder, error);
  if (error) return "cannot create " + folder.string() + ": " + error.message();
  // The file names come from the constants that PluginGuides uses to load the images, which keeps
  // writer and reader in step.
  for (auto [guide, name] : {std::pair{HoudiniGuide::shelf, houdiniShelfGuideImage},
                             std::pair{HoudiniGuide::start, houdiniStartGuideImage}}) {
    const std::filesystem::path file = folder / (std::string(name) + ".png");
    // QSaveFile writes to a temporary file, and commit() replaces the target in one step. If it is
    // never committed, the temporary file is discarded and any existing image stays as it was.
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly) || !renderHoudiniGuide(guide).save(&out, "PNG") || !out.commit()) {
      // The function returns at the first failure, so a shelf image written just before a failed
      // start image stays replaced.
      return "cannot write " + file.string() + ": " + out.errorString().toStdString();
    }
  }
  return std::nullopt;
}

}  // namespace tarrow::manager::plugins
