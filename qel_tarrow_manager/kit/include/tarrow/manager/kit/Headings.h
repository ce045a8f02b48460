// Captions and headings: the small grey section label above a group, and the heading
// of a card (a feature tile beside a title and an optional subtitle). Main thread only.
#pragma once

#include "tarrow/manager/kit/Glyphs.h"

#include <QWidget>
#include <optional>

namespace tarrow::manager::kit {

class SectionLabel : public QWidget {
  Q_OBJECT
 public:
  explicit SectionLabel(QString text, QWidget* parent = nullptr);
  QString text() const { return text_; }
  QSize sizeHint() const override;
  static QFont labelFont();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

class BlockHeading : public QWidget {
  Q_OBJECT
 public:
  BlockHeading(ChromeGlyph glyph, QString title, std::optional<QString> subtitle, bool compact,
               QWidget* parent = nullptr);
  // 8 after the tile when compact, else 9.
  static qreal spacing(bool compact) { return compact ? 8 : 9; }
};

}  // namespace tarrow::manager::kit
