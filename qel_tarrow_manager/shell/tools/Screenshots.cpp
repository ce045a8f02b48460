// Renders every kit view and the menu-bar panel in its usual states, in the light and
// the dark appearance, to PNG files for review: `screenshots <output folder>`.
// Offscreen; nothing is started and no real home is touched.
#include "Screenshots.h"

#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Palette.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <cstdio>

using namespace tarrow::manager;
using namespace tarrow::manager::kit;

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  QDir output(QString::fromLocal8Bit(argv[1]));
  if (!output.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "cannot make %s\n", argv[1]);
    return 1;
  }
  setReduceMotionOverride(true);  // pictures of settled states
  int written = 0;
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    Palette::setAppearanceOverride(appearance);
    const QString suffix = appearance == Appearance::light ? QStringLiteral("light") : QStringLiteral("dark");
    for (auto& [name, widget] : screenshots::renderAll(output)) {
      QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(2);
      image.fill(Palette::windowBackground());
      widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
      QString file = output.filePath(name + QLatin1Char('-') + suffix + QStringLiteral(".png"));
      if (!image.save(file, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
      }
      ++written;
    }
  }
  screenshots::finishPanelPictures();
  QDir(output.filePath(QStringLiteral("panel-scenes"))).removeRecursively();
  std::printf("%d pictures in %s\n", written, qPrintable(output.absolutePath()));
  return 0;
}
