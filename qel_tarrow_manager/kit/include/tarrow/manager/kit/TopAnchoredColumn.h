// A vertical layout that stacks its children from the top at their own heights and
// puts its spacing only between children that have a height: a hidden or empty child
// leaves no gap. Extra height stays empty below the last child. Main thread only.
#pragma once

#include <QLayout>
#include <vector>

namespace tarrow::manager::kit {

// The arithmetic of the column: each child's top for the given heights, and the
// column's total height.
struct ColumnPlacement {
  std::vector<qreal> tops;
  qreal height = 0;
};
ColumnPlacement placeColumn(const std::vector<qreal>& heights, qreal spacing);

class TopAnchoredColumn : public QLayout {
  Q_OBJECT
 public:
  explicit TopAnchoredColumn(qreal spacing, QWidget* parent = nullptr);
  ~TopAnchoredColumn() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

 private:
  std::vector<qreal> measure(int width) const;

  qreal spacing_;
  std::vector<QLayoutItem*> items_;
};

}  // namespace tarrow::manager::kit
