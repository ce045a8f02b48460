// What every terminal card is drawn in: the card surface around a stack of rows
// padded by 17 points, and for some cards a notice laid over the whole card. While
// the notice shows, the card's own rows keep their room but are neither drawn, hit
// nor announced, so a translucent notice never shows them through.
//
// Also the small controls the terminal cards share: a check-box row with a title and
// a detail, a two-segment picker and a small spinning progress indicator.
// Main thread only.
#pragma once

#include "tarrow/manager/kit/CardNotice.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace tarrow::manager::kit {
class CheckBox;
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::setup::terminal {

class TerminalCardFrame : public QWidget {
  Q_OBJECT
 public:
  enum class Stack { vertical, horizontal };
  enum class Width { content, full };
  static constexpr int padding = 17;
  static constexpr int noticeMinimumHeight = 48;

  // A card with a notice layer when `clock` is given.
  TerminalCardFrame(Stack stack, qreal spacing, Width width, kit::NoticeClock* clock, QWidget* parent = nullptr);

  // Where the card's rows go.
  QWidget* content() const { return content_; }
  void addRow(QWidget* row);
  void addRow(QLayout* row);
  QBoxLayout* horizontalStack() const { return horizontal_; }

  // Shows `text` in the notice (none hides it); closing the notice calls `onDismiss`.
  void setNotice(std::optional<QString> text, kit::InlineNoticeTone tone, std::function<void()> onDismiss);
  kit::CardNoticeLayer* noticeLayer() const { return layer_; }
  bool isShowingNotice() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* content_;
  QLayout* stack_ = nullptr;
  QBoxLayout* horizontal_ = nullptr;
  kit::CardNoticeLayer* layer_ = nullptr;
};

// A check box beside a title with an optional detail below it; a click anywhere on
// the row asks for the other state through `toggled` and the owner shows the state
// its model took.
class CheckRow : public QWidget {
  Q_OBJECT
 public:
  CheckRow(QString title, std::optional<QString> detail, QFont titleFont, QWidget* parent = nullptr);
  void setShownOn(bool on);
  bool isShownOn() const;
  kit::CheckBox* checkBox() const { return box_; }
  QString title() const;

 signals:
  void toggled(bool on);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  kit::CheckBox* box_;
  kit::TextLabel* title_;
};

// Segments side by side, one of them selected; a click on another asks for it through
// `chosen` and the owner shows what its model took.
class SegmentedPicker : public QWidget {
  Q_OBJECT
 public:
  SegmentedPicker(std::vector<QString> titles, QWidget* parent = nullptr);
  void setSelected(int index);
  int selected() const { return selected_; }
  QAbstractButton* segment(int index) const { return segments_.at(static_cast<size_t>(index)); }
  QSize sizeHint() const override;

 signals:
  void chosen(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<QAbstractButton*> segments_;
  int selected_ = 0;
};

// A text the user can select, in a palette colour resolved at every paint: wrapped
// onto as many lines as it needs (a path breaks after its separators), or on one line cut in
// the middle when too long.
class SelectableText : public QLabel {
  Q_OBJECT
 public:
  using ColorFunction = QColor (*)();
  enum class Fit { wrap, elideMiddle };
  SelectableText(QString text, QFont font, ColorFunction color, Fit fit, QWidget* parent = nullptr);
  const QString& fullText() const { return full_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return fit_ == Fit::wrap; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString full_;
  ColorFunction color_;
  Fit fit_;
};

// A small indeterminate progress indicator: an arc that turns while shown (still
// when motion is reduced).
class ProgressSpinner : public QWidget {
  Q_OBJECT
 public:
  explicit ProgressSpinner(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {12, 12}; }
  bool isSpinning() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QVariantAnimation* turn_;
  qreal angle_ = 0;
};

}  // namespace tarrow::manager::setup::terminal
