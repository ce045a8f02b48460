// Small painted pieces of the guided setup's page and step content. Main thread only.
#pragma once

#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/TextLabel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <string>

class QVBoxLayout;

namespace tarrow::manager::setup {

// Our texts are UTF-8 literals and catalog strings.
inline QString q(const char* text) { return QString::fromUtf8(text); }
inline QString q(const std::string& text) { return QString::fromStdString(text); }

// A 1-point rule in the hairline colour across the full width.
class Rule : public QWidget {
 public:
  explicit Rule(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A text the user can select and copy, in a palette colour resolved at every paint.
class SelectableText : public QLabel {
 public:
  SelectableText(const QFont& font, kit::TextLabel::ColorFunction color, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  kit::TextLabel::ColorFunction color_;
};

// A note: 10-point secondary text that wraps to its full height.
kit::TextLabel* makeNote(const QString& text, QWidget* parent);

// A status row of the side card: label, spacer, pill (ok when good, else off).
class StatusRowView : public QWidget {
 public:
  explicit StatusRowView(QWidget* parent);
  void set(const QString& label, const QString& value, bool good);
  QString value() const { return value_; }
  bool isGood() const { return good_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  QString value_;
  bool good_ = false;
};

// A rounded panel on the inset background.
class InsetPanel : public QWidget {
 public:
  InsetPanel(qreal radius, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal radius_;
};

// A view with a notice laid over it, at least 48 points high. While the notice shows,
// the view beneath gives way (the notice's fill is translucent).
class NoticeOverlay : public QWidget {
 public:
  NoticeOverlay(QWidget* under, kit::CardNoticeLayer* layer, QWidget* parent);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* under_;
  kit::CardNoticeLayer* layer_;
};

// The "更多设置" disclosure: a rule along the top, the toggle row (chevron, slider
// symbol, title, subtitle) and the content while open.
class SettingsSection : public QWidget {
 public:
  explicit SettingsSection(QWidget* parent);
  QAbstractButton* toggle() const { return toggle_; }
  void setSubtitle(const QString& subtitle);
  void setContent(QWidget* content);
  void setExpanded(bool expanded);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QAbstractButton* toggle_;
  kit::ChromeIcon* chevron_;
  kit::TextLabel* subtitle_;
  QVBoxLayout* column_;
};

}  // namespace tarrow::manager::setup
