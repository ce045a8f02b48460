// Small status views: a pill with a status word coloured by kind, a list of titled
// pills in two layouts, and a coloured dot with a soft glow. They hold no state: the
// owner sets new values when its model changes. Main thread only.
#pragma once

#include "tarrow/manager/StatusPills.h"

#include <QWidget>
#include <vector>

namespace tarrow::manager::kit {

struct PillColors {
  QColor text;
  QColor fill;
  bool dot;
};
PillColors pillColors(StatusPillKind kind);

// The pill's size and drawing, shared by the pill widget and the rows.
QSizeF pillSize(const QString& text, StatusPillKind kind);
void drawPill(QPainter& painter, const QRectF& rect, const QString& text, StatusPillKind kind);

class StatusPill : public QWidget {
  Q_OBJECT
 public:
  StatusPill(QString text, StatusPillKind kind, QWidget* parent = nullptr);
  void setPill(const QString& text, StatusPillKind kind);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  StatusPillKind kind_;
};

enum class StatusPillsLayout { stacked, inlineSplit };

class StatusPillsRow : public QWidget {
  Q_OBJECT
 public:
  StatusPillsRow(std::vector<StatusPillItem> items, StatusPillsLayout layout, QWidget* parent = nullptr);
  void setItems(std::vector<StatusPillItem> items);
  const std::vector<StatusPillItem>& items() const { return items_; }
  // Where each pill and each divider goes in a row of `width` (for drawing and tests).
  struct Geometry {
    std::vector<QRectF> titles;
    std::vector<QRectF> pills;
    std::vector<QRectF> dividers;
    QSizeF size{0, 0};
  };
  Geometry geometry(qreal width) const;
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return false; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<StatusPillItem> items_;
  StatusPillsLayout layout_;
};

enum class StatusDotKind { off, on, warn };

class StatusDot : public QWidget {
  Q_OBJECT
 public:
  StatusDot(StatusDotKind kind, qreal diameter, QWidget* parent = nullptr);
  void setKind(StatusDotKind kind);
  StatusDotKind kind() const { return kind_; }
  // 3 for the 6-point dot, 2 for every other diameter.
  static qreal glowRadius(qreal diameter);
  static QColor fill(StatusDotKind kind);
  static QColor glow(StatusDotKind kind);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StatusDotKind kind_;
  qreal diameter_;
};

}  // namespace tarrow::manager::kit
