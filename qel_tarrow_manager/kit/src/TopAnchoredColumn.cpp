/*
 * Stacks layout items top-down at the full inner width, each at its measured height; it never
 * stretches them into spare space. placeColumn does the arithmetic on a list of heights. measure
 * turns items into heights: hidden items count as 0, and height-for-width items are asked at the
 * inner width. setGeometry and heightForWidth both run measure and then placeColumn, so the
 * laid-out tops match the reported height.
 */
#include "tarrow/manager/kit/TopAnchoredColumn.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tarrow::manager::kit {

// Spacing goes before a child only if that child has a positive height and an earlier child had
// one too. Zero or negative heights take no room. For {20, 0, 30} with spacing 8, the tops are 0,
// 20 and 28, and the height is 58.
ColumnPlacement placeColumn(const std::vector<qreal>& heights, qreal spacing) {
  ColumnPlacement placement;
  qreal y = 0;
  bool placedNonEmpty = false;
  for (qreal h : heights) {
    qreal top = (h > 0 && placedNonEmpty) ? y + spacing : y;
    placement.tops.push_back(top);
    y = top + std::max<qreal>(h, 0);
    placedNonEmpty = placedNonEmpty || h > 0;
  }
  placement.height = y;
  return placement;
}

TopAnchoredColumn::TopAnchoredColumn(qreal spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

TopAnchoredColumn::~TopAnchoredColumn() {
  // The layout owns its items until takeAt hands one back to the caller.
  for (QLayoutItem* item : items_) delete item;
}

void TopAnchoredColumn::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* TopAnchoredColumn::itemAt(int index) const {
  // An out-of-range index gives nullptr, which ends QLayout's iteration over items.
  return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
}

QLayoutItem* TopAnchoredColumn::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

std::vector<qreal> TopAnchoredColumn::measure(int width) const {
  std::vector<qreal> heights;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) {
      heights.push_back(0);
    } else if (item->hasHeightForWidth()) {
      heights.push_back(item->heightForWidth(width));
    } else {
      heights.push_back(item->sizeHint().height());
    }
  }
  return heights;
}

int TopAnchoredColumn::heightForWidth(int width) const {
  QMargins margins = contentsMargins();
  int inner = width - margins.left() - margins.right();
  // The placed height is rounded up, so a fractional total still fits.
  return static_cast<int>(std::ceil(placeColumn(measure(inner), spacing_).height)) + margins.top() + margins.bottom();
}

QSize TopAnchoredColumn::sizeHint() const {
  int width = 0;
  for (QLayoutItem* item : items_) {
    // The width hint is the widest hint among visible children.
    if (!item->isEmpty()) width = std::max(width, item->sizeHint().width());
  }
  QMargins margins = contentsMargins();
  return {width + margins.left() + margins.right(), heightForWidth(width + margins.left() + margins.right())};
}

QSize TopAnchoredColumn::minimumSize() const {
  QMargins margins = contentsMargins();
  // The minimum width is only the margins. The height is taken at the current width, or at the
  // hint width before the first geometry.
  return {margins.left() + margins.right(), heightForWidth(geometry().width() > 0 ? geometry().width() : sizeHint().width())};
}

void TopAnchoredColumn::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  QRect inner = rect.marginsRemoved(contentsMargins());
  std::vector<qreal> heights = measure(inner.width());
  ColumnPlacement placement = placeColumn(heights, spacing_);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->isEmpty()) continue;
    // Tops and heights are rounded to whole pixels. Empty items are skipped and keep their old
    // geometry.
    items_[i]->setGeometry(QRect(inner.x(), inner.y() + static_cast<int>(std::lround(placement.tops[i])), inner.width(),
                                 static_cast<int>(std::lround(heights[i]))));
  }
}

}  // namespace tarrow::manager::kit
