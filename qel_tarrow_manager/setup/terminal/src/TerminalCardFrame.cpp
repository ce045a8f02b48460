/*
 * Draws the shared card surface, lays out its rows and implements the small controls the terminal
 * cards reuse. A TerminalCardFrame puts one content widget inside a padded frame layout. The
 * content's row stack is either a top-anchored column or a horizontal box. Given a clock, the
 * frame also owns a notice layer raised above the content, and setNotice hides the content while
 * that layer reports a notice. CheckRow and SegmentedPicker clicks only emit the requested state;
 * what they show changes when the owner calls setShownOn or setSelected. SelectableText reads its
 * colour function at every paint and, when eliding, recomputes its text on each resize from the
 * full string it keeps.
 */
#include "tarrow/manager/setup/terminal/TerminalCardFrame.h"

#include "tarrow/manager/kit/Cards.h"
#include "tarrow/manager/kit/CheckBox.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/kit/TopAnchoredColumn.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace tarrow::manager::setup::terminal {

using namespace kit;

namespace {
// The card surface leaves its last 2 points to the shadow.
constexpr int kShadowRoom = 2;
}  // namespace

TerminalCardFrame::TerminalCardFrame(Stack stack, qreal spacing, Width width, NoticeClock* clock, QWidget* parent)
    : QWidget(parent), content_(new QWidget(this)) {
  auto* frame = new QVBoxLayout(this);
  // The bottom margin is 17 + 2 = 19, so the last row stays clear of the shadow strip that
  // paintCard leaves below the surface.
  frame->setContentsMargins(padding, padding, padding, padding + kShadowRoom);
  frame->setSpacing(0);
  frame->addWidget(content_);
  // Only the horizontal case sets horizontal_, so horizontalStack() is null for vertical cards.
  // QHBoxLayout takes whole points, so a spacing of 7.5 becomes 7.
  if (stack == Stack::vertical) {
    stack_ = new TopAnchoredColumn(spacing, content_);
  } else {
    horizontal_ = new QHBoxLayout(content_);
    horizontal_->setSpacing(static_cast<int>(spacing));
    stack_ = horizontal_;
  }
  // The frame's padding is the only inset; the stack adds none of its own.
  stack_->setContentsMargins(0, 0, 0, 0);
  // Under a notice the rows keep their room, so the card does not jump.
  QSizePolicy contentPolicy = content_->sizePolicy();
  contentPolicy.setRetainSizeWhenHidden(true);
  content_->setSizePolicy(contentPolicy);
  // Full-width cards expand sideways, while content-width cards grow no wider than their hint.
  // Height-for-width is on so that wrapped rows can ask for more height.
  QSizePolicy policy(width == Width::full ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The 48-point minimum keeps room for a notice even on a card whose rows are shorter. raise()
  // puts the layer above content_, which was created first.
  if (clock != nullptr) {
    setMinimumHeight(noticeMinimumHeight);
    layer_ = new CardNoticeLayer(*clock, this);
    layer_->raise();
  }
}

// Reparenting to content_ means hiding content_ under a notice hides the row too.
void TerminalCardFrame::addRow(QWidget* row) {
  row->setParent(content_);
  stack_->addWidget(row);
}

// The holder widget lets a bare layout be hidden with the content. Zeroing its margins keeps the
// frame's padding the only inset.
void TerminalCardFrame::addRow(QLayout* row) {
  auto* holder = new QWidget(content_);
  row->setContentsMargins(0, 0, 0, 0);
  holder->setLayout(row);
  stack_->addWidget(holder);
}

void TerminalCardFrame::setNotice(std::optional<QString> text, InlineNoticeTone tone, std::function<void()> onDismiss) {
  // Without a layer, the call does nothing at all, and onDismiss is dropped.
  if (layer_ == nullptr) return;
  // An empty string is treated like none and hides the notice.
  if (text && !text->isEmpty()) {
    layer_->setNotice(CardNoticeContent{*text, tone, std::nullopt, {}, std::move(onDismiss)});
  } else {
    layer_->setNotice(std::nullopt);
  }
  // Visibility follows the layer's own answer rather than the text passed in. The retained-size
  // policy keeps the hidden rows' height, so the card keeps its size.
  content_->setVisible(!isShowingNotice());
}

bool TerminalCardFrame::isShowingNotice() const { return layer_ != nullptr && layer_->isShowingNotice(); }

void TerminalCardFrame::paintEvent(QPaintEvent*) { paintCard(this); }

void TerminalCardFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The layer covers the card minus the shadow strip: a 300 × 120 card gets a 300 × 118 layer.
  // This runs after the base resize, so rect() is already the new size.
  if (layer_ != nullptr) layer_->setGeometry(rect().adjusted(0, 0, 0, -kShadowRoom));
}

// ---- CheckRow ----

CheckRow::CheckRow(QString title, std::optional<QString> detail, QFont titleFont, QWidget* parent)
    : QWidget(parent), box_(new CheckBox(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // Top alignment keeps the box beside the first line when the title wraps onto several lines.
  row->addWidget(box_, 0, Qt::AlignTop);
  auto* texts = new TopAnchoredColumn(3);
  title_ = new TextLabel(title, titleFont, &Palette::textPrimary, this);
  title_->setWrapping(true);
  texts->addWidget(title_);
  if (detail) {
    auto* detailLabel = new TextLabel(std::move(*detail), kitFont(9), &Palette::textSecondary, this);
    detailLabel->setWrapping(true);
    texts->addWidget(detailLabel);
  }
  row->addLayout(texts, 1);
  box_->setAccessibleName(title);
  // The click asks for the opposite of what the box shows. The box shows a new state only when the
  // owner calls setShownOn.
  connect(box_, &QAbstractButton::clicked, this, [this] { emit toggled(!box_->isShownOn()); });
}

void CheckRow::setShownOn(bool on) { box_->setShownOn(on); }
bool CheckRow::isShownOn() const { return box_->isShownOn(); }
QString CheckRow::title() const { return title_->text(); }

void CheckRow::mousePressEvent(QMouseEvent* event) {
  // Taken, so that the release comes back here and turns the switch.
  if (isEnabled() && event->button() == Qt::LeftButton) return event->accept();
  QWidget::mousePressEvent(event);
}

void CheckRow::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside the row, as when the pointer is dragged off, asks for nothing.
  if (isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit toggled(!box_->isShownOn());
  }
  QWidget::mouseReleaseEvent(event);
}

void CheckRow::changeEvent(QEvent* event) {
  // The title dims with the box, as a disabled control's label does.
  if (event->type() == QEvent::EnabledChange) {
    // The title switches back to the primary colour when the row is enabled again.
    title_->setColorFunction(isEnabled() ? &Palette::textPrimary : &Palette::textSecondary);
  }
  QWidget::changeEvent(event);
}

// ---- SegmentedPicker ----

namespace {

class Segment : public QAbstractButton {
 public:
  Segment(QString title, QWidget* parent) : QAbstractButton(parent) {
    setText(std::move(title));
    setAccessibleName(text());
    setFont(kitFont(11, QFont::Medium));
  }
  bool isSelected = false;
  QSize sizeHint() const override {
    QFontMetricsF metrics(font());
    // Text width rounded up plus 12 points on each side, at a fixed 22 high: a 40.3-point title
    // gives 65 × 22.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 24, 22};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    if (isSelected) {
      // The selected pill sits 2 points inside the segment with a 5-point radius, so it nests
      // within the track's 6.5-point corners.
      QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 5);
      painter.fillPath(shape, Palette::cardBackground());
      strokeHairline(painter, shape, Palette::hairlineStrong());
    }
    painter.setFont(font());
    painter.setPen(isSelected ? Palette::textPrimary() : Palette::textSecondary());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

SegmentedPicker::SegmentedPicker(std::vector<QString> titles, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (size_t i = 0; i < titles.size(); ++i) {
    auto* segment = new Segment(std::move(titles[i]), this);
    segments_.push_back(segment);
    row->addWidget(segment);
    connect(segment, &QAbstractButton::clicked, this, [this, i] {
      // Clicking the already selected segment emits nothing. selected_ is not changed here; the
      // owner's setSelected moves the highlight.
      if (static_cast<int>(i) != selected_) emit chosen(static_cast<int>(i));
    });
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The first segment starts selected; with no titles this marks nothing.
  setSelected(0);
}

// The index is not checked: one outside 0..size-1 leaves every segment unselected.
void SegmentedPicker::setSelected(int index) {
  selected_ = index;
  for (size_t i = 0; i < segments_.size(); ++i) {
    auto* segment = static_cast<Segment*>(segments_[i]);
    segment->isSelected = static_cast<int>(i) == index;
    segment->update();
  }
}

QSize SegmentedPicker::sizeHint() const {
  int width = 0;
  // Segments have no spacing, so the hint is the exact sum of their widths; with the fixed size
  // policy this is the picker's size.
  for (auto* segment : segments_) width += segment->sizeHint().width();
  return {width, 22};
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.5);
  // The half-point inset keeps the hairline stroke, which is centred on the path, inside the
  // widget.
  QPainterPath track = continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6.5);
  painter.fillPath(track, Palette::insetBackground());
  strokeHairline(painter, track, Palette::hairline());
}

// ---- SelectableText ----

SelectableText::SelectableText(QString text, QFont font, ColorFunction color, Fit fit, QWidget* parent)
    : QLabel(parent), full_(std::move(text)), color_(color), fit_(fit) {
  setFont(font);
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setAccessibleName(full_);
  if (fit_ == Fit::wrap) {
    setWordWrap(true);
    setText(full_);  // line breaks fall after the path separators
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  } else {
    setText(full_);
    // The Ignored width lets layouts narrow the label below its text. resizeEvent then elides the
    // text to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
}

QSize SelectableText::sizeHint() const {
  QFontMetricsF metrics(font());
  // The text's full one-line width plus 2 points. A wrapping label asks heightForWidth at that
  // width, so its hint is one line tall when there is room.
  int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(full_))) + 2;
  return {width, fit_ == Fit::wrap ? heightForWidth(width) : static_cast<int>(std::ceil(metrics.height()))};
}

QSize SelectableText::minimumSizeHint() const {
  QFontMetricsF metrics(font());
  // Zero minimum width lets the layout shrink the label to anything; one line of height is always
  // kept.
  return {0, static_cast<int>(std::ceil(metrics.height()))};
}

int SelectableText::heightForWidth(int width) const {
  if (fit_ != Fit::wrap) return QLabel::heightForWidth(width);
  // A width below 1 is raised to 1 before QLabel measures the wrapped height.
  return QLabel::heightForWidth(std::max(width, 1));
}

void SelectableText::paintEvent(QPaintEvent* event) {
  QPalette colors = palette();
  colors.setColor(QPalette::WindowText, color_());
  colors.setColor(QPalette::Text, color_());
  // The palette is set only when the colour changed, because setPalette schedules a repaint and
  // doing it every time would keep painting.
  if (colors != palette()) setPalette(colors);
  QLabel::paintEvent(event);
}

void SelectableText::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // Eliding works from full_ each time, so widening the label brings back text that an earlier
  // narrow width cut.
  if (fit_ == Fit::elideMiddle) setText(QFontMetricsF(font()).elidedText(full_, Qt::ElideMiddle, width()));
}

// ---- ProgressSpinner ----

ProgressSpinner::ProgressSpinner(QWidget* parent) : QWidget(parent), turn_(new QVariantAnimation(this)) {
  // Fixed at 12 × 12, the same as sizeHint.
  setFixedSize(12, 12);
  // One full turn every 900 ms; a loop count of -1 repeats until stopped.
  turn_->setStartValue(0.0);
  turn_->setEndValue(360.0);
  turn_->setDuration(900);
  turn_->setLoopCount(-1);
  connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    angle_ = value.toReal();
    update();
  });
}

bool ProgressSpinner::isSpinning() const { return turn_->state() == QAbstractAnimation::Running; }

void ProgressSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The 1.5-point inset keeps the 1.6-point pen inside the 12-point box.
  QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  painter.setPen(QPen(Palette::hairlineStrong(), 1.6));
  painter.drawEllipse(ring);
  painter.setPen(QPen(Palette::textSecondary(), 1.6, Qt::SolidLine, Qt::RoundCap));
  // Qt's angles run counter-clockwise in sixteenths of a degree.
  painter.drawArc(ring, static_cast<int>((90 - angle_) * 16), -100 * 16);
}

void ProgressSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // With reduced motion the animation never starts, and the arc stays still at its last angle_
  // (twelve o'clock at first).
  if (!reduceMotion()) turn_->start();
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
  // Stopping on hide keeps a hidden spinner from updating. isSpinning then reports false.
  turn_->stop();
  QWidget::hideEvent(event);
}

}  // namespace tarrow::manager::setup::terminal
