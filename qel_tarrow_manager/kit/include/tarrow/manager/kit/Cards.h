// Two card layouts: a guide card (an illustration at 76 : 27 over a numbered step
// badge, a title and a caption; it ignores the pointer), with the bundled PNG image
// it usually shows, and a tool card (a compact heading, a lead text a result notice
// can cover, and the caller's action view). Main thread only.
#pragma once

#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/Glyphs.h"

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

namespace tarrow::manager::kit {

// The card surface every card shares, filling the widget: the card shadow, the card
// background in a rounded rectangle of radius 10, a hairline edge. The bottom 2 points
// are left to the shadow. Call from the card's paint event.
void paintCard(QWidget* card);

// A PNG among the bundle's resources, found by base name, scaled to fill (cut at the
// edges, never distorted); a flat inset fill when missing or unreadable. The file is
// read each time the view is made.
class BundledGuideImage : public QWidget {
  Q_OBJECT
 public:
  // `resources` defaults to the running bundle's Contents/Resources.
  explicit BundledGuideImage(const QString& imageName,
                             std::optional<std::filesystem::path> resources = std::nullopt,
                             QWidget* parent = nullptr);
  bool hasImage() const { return !image_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

class GuideCard : public QWidget {
  Q_OBJECT
 public:
  GuideCard(QString step, QString title, QString caption, QWidget* illustration, QWidget* parent = nullptr);
  static constexpr qreal illustrationAspect = 76.0 / 27.0;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

struct ToolCardNotice {
  std::optional<QString> text;
  InlineNoticeTone tone = InlineNoticeTone::ok;
  std::function<void()> onDismiss;
};

class ToolCard : public QWidget {
  Q_OBJECT
 public:
  ToolCard(ChromeGlyph glyph, QString title, QString lead, QWidget* action,
           NoticeClock& clock = NoticeClock::system(), QWidget* parent = nullptr);
  void setNotice(ToolCardNotice notice);
  CardNoticeLayer* noticeLayer() const { return layer_; }
  static constexpr int leadMinimumHeight = 48;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* leadArea_;
  class TextLabel* lead_;
  CardNoticeLayer* layer_;
};

}  // namespace tarrow::manager::kit
