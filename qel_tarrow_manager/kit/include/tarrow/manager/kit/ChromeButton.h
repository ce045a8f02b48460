// The manager's push buttons: ChromeButton in four kinds and two densities, and the
// full-width link row of the menu-bar footer (ChromeQuitButton). Both react to hover,
// press and being disabled (opacity 0.4) and take every colour from the Palette.
// Main thread only.
#pragma once

#include "tarrow/manager/kit/Glyphs.h"

#include <QAbstractButton>
#include <optional>

class QVariantAnimation;

namespace tarrow::manager::kit {

enum class ChromeButtonKind { primary, secondary, danger, linkish };

// What a chrome button looks like in one state, resolved against the appearance in
// effect. `border` is none for primary and linkish.
struct ChromeButtonLook {
  QColor fill;
  std::optional<QColor> border;
  QColor foreground;
  qreal offsetY = 0;
  qreal opacity = 1;
};
ChromeButtonLook chromeButtonLook(ChromeButtonKind kind, bool enabled, bool pressed, bool hovering);

// The look of the quit-style row: highlighted while hovering or pressed (enabled or not).
ChromeButtonLook chromeQuitLook(bool enabled, bool pressed, bool hovering);

struct ChromeButtonMetrics {
  qreal fontSize;
  qreal horizontalPadding;
  qreal verticalPadding;
  qreal minimumHeight;
};
ChromeButtonMetrics chromeButtonMetrics(ChromeButtonKind kind, bool compact);

class ChromeButton : public QAbstractButton {
  Q_OBJECT
 public:
  ChromeButton(ChromeButtonKind kind, bool fillsWidth, bool compact, QWidget* parent = nullptr);
  // The label: an icon with a title (or the title alone when no glyph is given).
  void setLabel(std::optional<ChromeGlyph> glyph, const QString& title, qreal iconSize = 13);
  ChromeButtonKind kind() const { return kind_; }
  // A button whose emphasis follows its owner's state (primary while applicable).
  void setKind(ChromeButtonKind kind);
  bool isHovering() const { return hovering_; }
  // The look drawn now (the hover fade settled).
  ChromeButtonLook currentLook() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setHovering(bool hovering);
  QFont labelFont() const;

  ChromeButtonKind kind_;
  bool fillsWidth_;
  bool compact_;
  std::optional<ChromeGlyph> glyph_;
  qreal iconSize_ = 13;
  bool hovering_ = false;
  qreal hoverProgress_ = 0;  // 0 at rest, 1 hot; eased over 0.12 s
  QVariantAnimation* hoverFade_;
};

// A footer row: icon (14), title, text at the leading edge, the whole width; no press
// offset and no animation.
class ChromeQuitButton : public QAbstractButton {
  Q_OBJECT
 public:
  ChromeQuitButton(ChromeGlyph glyph, const QString& title, QWidget* parent = nullptr);
  bool isHovering() const { return hovering_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ChromeGlyph glyph_;
  bool hovering_ = false;
};

}  // namespace tarrow::manager::kit
