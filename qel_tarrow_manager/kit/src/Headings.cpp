/*
 * Provides two heading widgets. SectionLabel paints one line of small secondary text itself, and
 * BlockHeading lays a FeatureIcon beside a title and an optional subtitle made of TextLabel
 * widgets.
 */
#include "tarrow/manager/kit/Headings.h"

#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Marks.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace tarrow::manager::kit {

SectionLabel::SectionLabel(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
  // The height is fixed to sizeHint while the width follows the layout.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Shared by sizeHint and paintEvent, so the measured text and the painted text match.
QFont SectionLabel::labelFont() {
  QFont result = kitFont(10, QFont::DemiBold);
  result.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
  return result;
}

QSize SectionLabel::sizeHint() const {
  QFontMetricsF metrics(labelFont());
  // Both dimensions are rounded up so the text is not clipped.
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))), static_cast<int>(std::ceil(metrics.height()))};
}

void SectionLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(labelFont());
  painter.setPen(Palette::textSecondary());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

BlockHeading::BlockHeading(ChromeGlyph glyph, QString title, std::optional<QString> subtitle, bool compact,
                           QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(spacing(compact)));
  // The icon is centred vertically against the text column.
  row->addWidget(new FeatureIcon(glyph, compact, this), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  // The palette function itself is passed, not a colour.
  texts->addWidget(new TextLabel(std::move(title), kitFont(13, QFont::DemiBold), &Palette::textPrimary, this));
  if (subtitle) texts->addWidget(new TextLabel(std::move(*subtitle), kitFont(10), &Palette::textSecondary, this));
  // A stretch of 1 gives the text column any extra width.
  row->addLayout(texts, 1);
}

}  // namespace tarrow::manager::kit
