// A painted text in a palette colour, resolved at every paint so that it follows the
// appearance: one line (elided as asked) or wrapped. Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

namespace tarrow::manager::kit {

class TextLabel : public QWidget {
  Q_OBJECT
 public:
  using ColorFunction = QColor (*)();
  TextLabel(QString text, QFont font, ColorFunction color, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  void setColorFunction(ColorFunction color);
  // Wraps onto as many lines as needed (height follows the width).
  void setWrapping(bool wraps);
  void setElideMode(Qt::TextElideMode mode);
  void setAlignment(Qt::Alignment alignment);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wraps_; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString text_;
  QFont font_;
  ColorFunction color_;
  bool wraps_ = false;
  Qt::TextElideMode elide_ = Qt::ElideRight;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace tarrow::manager::kit
