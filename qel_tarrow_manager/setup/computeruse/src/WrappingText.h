// A wrapping text of the permission views.
// Main thread only.
#pragma once

#include "tarrow/manager/kit/TextLabel.h"

namespace tarrow::manager::setup {

// Wrapped, top-aligned, and as tall as its width needs: a layout sizes it by its
// height for the width it gets, never by a guessed width's line count.
inline kit::TextLabel* wrappingText(const QString& text, const QFont& font, kit::TextLabel::ColorFunction color,
                                    QWidget* parent) {
  auto* label = new kit::TextLabel(text, font, color, parent);
  label->setWrapping(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  label->setSizePolicy(policy);
  return label;
}

}  // namespace tarrow::manager::setup
