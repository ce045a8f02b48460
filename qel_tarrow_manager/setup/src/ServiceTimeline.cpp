/*
 * Builds the widgets of a setup timeline: a header with a title, a progress line and a row of
 * capsules; a step row with a round numbered or checked marker, a connecting line, a clickable
 * header and an expandable card; a ready notice; and the container that stacks header and content.
 * Step data flows from ServiceTimelineStepInputs through ServiceTimelineStep::apply, which feeds
 * StepHeaderButton::apply and StepColumn::setLook, turns the chevron, and creates or drops the
 * lazily built content area. A header click only calls onToggle; the step opens or closes when the
 * caller passes new inputs to setInputs. The small text helpers build the accessible names and
 * descriptions, so each step and the progress are read as single units.
 */
#include "tarrow/manager/setup/ServiceTimeline.h"

#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/setup/SetupTexts.h"

#include "SetupWidgets.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tarrow::manager::setup {

using namespace kit;
using State = ServiceTimelineStepState;

namespace {


QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(color.alphaF() * alpha);
  return color;
}

QColor accentAt06() { return withAlpha(Palette::accentText(), 0.6); }

}  // namespace

// Clamps both counts: a negative total becomes 0, and done is held in [0, total]. For example, (7,
// 5) gives done 5 of 5 and (-2, 5) gives 0 of 5. The text is built from the clamped values, so the
// label and the capsules always agree.
TimelineProgress timelineProgress(int completedCount, int totalCount) {
  TimelineProgress progress;
  progress.total = std::max(totalCount, 0);
  progress.done = std::min(std::max(completedCount, 0), progress.total);
  progress.text = q("已完成 ") + QString::number(progress.done) + q(" / ") + QString::number(progress.total) + q(" 步");
  return progress;
}

// The index is used as given, the same number paintEvent draws inside the marker, so the spoken
// label matches what is shown.
QString stepAccessibleLabel(int index, const QString& title) {
  return q("第 ") + QString::number(index) + q(" 步，") + title;
}

// Any state other than complete or current gets the pending word. The summary follows the closing
// stop, so an empty summary ends the sentence at the stop.
QString stepAccessibleValue(State state, bool isExpanded, const QString& summary) {
  const char* word = state == State::complete ? "已完成" : state == State::current ? "现在进行" : "待完成";
  return q(word) + q("，") + q(isExpanded ? "已展开" : "已收起") + q("。") + summary;
}

// The hint names the action a click would take: collapse when expanded, expand when collapsed.
QString stepAccessibleHint(bool isExpanded) { return q(isExpanded ? "收起步骤说明" : "展开步骤说明"); }

// The three points are fractions of box, so the mark scales with any box. In a 10×9 box it starts
// at (1.2, 4.95) from the top-left. save/restore leaves the caller's pen, brush and hints
// untouched.
void drawCheckmark(QPainter& painter, const QRectF& box, const QColor& color, qreal lineWidth) {
  QPainterPath check;
  check.moveTo(box.left() + box.width() * 0.12, box.top() + box.height() * 0.55);
  check.lineTo(box.left() + box.width() * 0.40, box.top() + box.height() * 0.82);
  check.lineTo(box.left() + box.width() * 0.88, box.top() + box.height() * 0.20);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, lineWidth);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(check);
  painter.restore();
}

// ---- header

class CapsuleRow : public QWidget {
 public:
  // The fixed policy makes layouts use sizeHint exactly, so the row's width follows total_.
  explicit CapsuleRow(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
  void setProgress(int done, int total) {
    done_ = done;
    total_ = total;
    // updateGeometry is needed because the width hint depends on total; update alone would only
    // repaint the fill.
    updateGeometry();
    update();
  }
  // Each capsule is 20 px wide with 4 px gaps. Five steps give 5·20 + 4·4 = 116 px by 3 px, and a
  // total of zero gives zero width.
  QSize sizeHint() const override { return {total_ > 0 ? total_ * 20 + (total_ - 1) * 4 : 0, 3}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int position = 0; position < total_; ++position) {
      // The stride of 24 is one 20 px capsule plus a 4 px gap, matching sizeHint. Positions below
      // done_ are filled with the accent, so 2 of 5 fills the first two capsules.
      QRectF capsule(position * 24, 0, 20, 3);
      QPainterPath shape;
      shape.addRoundedRect(capsule, 1.5, 1.5);
      painter.fillPath(shape, position < done_ ? accentAt06() : Palette::hairlineStrong());
    }
  }

 private:
  int done_ = 0;
  int total_ = 0;
};

// Lays out the title on the left, then a stretch, then a right-aligned column holding the progress
// text above the capsules.
ServiceTimelineHeader::ServiceTimelineHeader(const QString& title, int completedCount, int totalCount, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* titleLabel = new TextLabel(title, kitFont(13, QFont::DemiBold), &Palette::textPrimary, this);
  row->addWidget(titleLabel, 0, Qt::AlignVCenter);
  row->addStretch(1);
  // The progress reads as one element: its children stay silent.
  auto* progress = new QWidget(this);
  auto* column = new QVBoxLayout(progress);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);
  progressLine_ = new TextLabel(QString(), kitFont(10), &Palette::textSecondary, progress);
  progressLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  progressLine_->setAccessibleName(QString());
  column->addWidget(progressLine_, 0, Qt::AlignRight);
  capsules_ = new CapsuleRow(progress);
  column->addWidget(capsules_, 0, Qt::AlignRight);
  progress->setAccessibleName(q(texts::progressLabel));
  row->addWidget(progress, 0, Qt::AlignVCenter);
  progressArea_ = progress;
  // Routes the initial counts through setProgress, so construction and later updates share the
  // same clamping and accessible wiring.
  setProgress(completedCount, totalCount);
}

// On every update the label's accessible name is cleared again and the same text becomes the
// container's description. Assistive tools then hear the count only through the progress
// container.
void ServiceTimelineHeader::setProgress(int completedCount, int totalCount) {
  progress_ = timelineProgress(completedCount, totalCount);
  progressLine_->setText(progress_.text);
  progressLine_->setAccessibleName(QString());
  progressArea_->setAccessibleDescription(progress_.text);
  capsules_->setProgress(progress_.done, progress_.total);
}

// ---- step

namespace {

// The current step's badge, kept at its ideal size.
class CurrentBadge : public QWidget {
 public:
  explicit CurrentBadge(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(q(texts::currentBadge));
  }
  // Rounds the text's width and height up, then adds 10 px horizontal and 6 px vertical padding. A
  // text advance of 27.3 gives a width of 38.
  QSize sizeHint() const override {
    QFontMetricsF metrics(kitFont(9, QFont::Medium));
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(q(texts::currentBadge)))) + 10,
            static_cast<int>(std::ceil(metrics.height())) + 6};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(QRectF(rect()), 5), Palette::accentFill());
    painter.setFont(kitFont(9, QFont::Medium));
    painter.setPen(Palette::focusRing());
    painter.drawText(QRectF(rect()), Qt::AlignCenter, q(texts::currentBadge));
  }
};

// A step's title: one line at its natural width while that fits, wrapped below it.
class StepTitle : public TextLabel {
 public:
  // The height-for-width policy lets the layout ask for a taller title when it is given less than
  // its natural width.
  StepTitle(const QString& text, const QFont& font, ColorFunction color, QWidget* parent)
      : TextLabel(text, font, color, parent), font_(font) {
    setWrapping(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // Rounds the single-line advance up and adds 2 px of slack, so 83.4 becomes 86.
  int naturalWidth() const { return static_cast<int>(std::ceil(QFontMetricsF(font_).horizontalAdvance(text()))) + 2; }
  QSize sizeHint() const override { return {naturalWidth(), heightForWidth(naturalWidth())}; }
  // The minimum width is capped at 60, so long titles may shrink to 60 px and wrap while shorter
  // ones keep their full width.
  QSize minimumSizeHint() const override { return {std::min(naturalWidth(), 60), heightForWidth(60)}; }

 private:
  QFont font_;
};

}  // namespace

// The header row: title (with the badge) over the summary, and the chevron. The whole
// rectangle takes the click; the children let it through.
class StepHeaderButton : public QAbstractButton {
 public:
  // Creates the badge, summary and chevron here; the title is created in apply. Each child ignores
  // the mouse, so clicks land on the button. TabFocus means the button takes focus from the
  // keyboard only, not from a click.
  explicit StepHeaderButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row_ = row;
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow_ = titleRow;
    badge_ = new CurrentBadge(this);
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleRow->addWidget(badge_, 0, Qt::AlignVCenter);
    // The stretch after the badge packs the row to the left. apply inserts the title at index 0,
    // ahead of the badge.
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    summary_ = new TextLabel(QString(), kitFont(10), &Palette::textSecondary, this);
    summary_->setWrapping(true);
    summary_->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(summary_);
    row->addLayout(texts, 1);
    row->addSpacing(5);
    chevron_ = new ChromeIcon(ChromeGlyph::chevron, 12, this);
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
    setMinimumHeight(48);
  }

  void apply(const ServiceTimelineStepInputs& in) {
    const bool pending = in.state == State::pending;
    // StepTitle fixes its font weight and color at construction, so the title is rebuilt only the
    // first time or when the pending status flips; otherwise only its text changes. Deleting a
    // null title_ on the first call does nothing.
    if (title_ == nullptr || titlePending_ != pending) {
      delete title_;
      title_ = new StepTitle(in.title, kitFont(13, pending ? QFont::Medium : QFont::DemiBold),
                             pending ? &Palette::textSecondary : &Palette::textPrimary, this);
      title_->setAttribute(Qt::WA_TransparentForMouseEvents);
      titleRow_->insertWidget(0, title_, 0);
      titlePending_ = pending;
    }
    title_->setText(in.title);
    // The badge follows right after the title; the title never takes more.
    title_->setMaximumWidth(title_->naturalWidth());
    badge_->setVisible(in.state == State::current);
    summary_->setText(in.summary);
    summary_->setVisible(!in.summary.isEmpty());
    // An expanded header is inset 17 px at the sides and 14 px vertically, to sit inside the card
    // StepColumn paints. A collapsed one sits flush with 9 px vertical margins.
    if (in.isExpanded) {
      row_->setContentsMargins(17, 14, 17, 14);
    } else {
      row_->setContentsMargins(0, 9, 0, 9);
    }
    chevron_->setColor(withAlpha(Palette::textSecondary(), 0.7));
    // The name, description and What's This text carry the step label, its state with the summary,
    // and the click hint; the tooltip is cleared.
    setAccessibleName(stepAccessibleLabel(in.index, in.title));
    setAccessibleDescription(stepAccessibleValue(in.state, in.isExpanded, in.summary));
    setToolTip(QString());
    setWhatsThis(stepAccessibleHint(in.isExpanded));
    updateGeometry();
  }

  ChromeIcon* chevron() const { return chevron_; }
  // isHidden reflects only the explicit setVisible call, not the ancestors, so these answers hold
  // even before the step is on screen.
  bool badgeShown() const { return !badge_->isHidden(); }
  bool summaryShown() const { return !summary_->isHidden(); }

 protected:
  void paintEvent(QPaintEvent*) override { chevron_->setColor(withAlpha(Palette::textSecondary(), 0.7)); }

 private:
  QHBoxLayout* row_;
  QHBoxLayout* titleRow_;
  StepTitle* title_ = nullptr;
  bool titlePending_ = false;
  CurrentBadge* badge_;
  TextLabel* summary_;
  ChromeIcon* chevron_;
};

// The column beside the marker; an open step lies on a card.
class StepColumn : public QWidget {
 public:
  explicit StepColumn(QWidget* parent) : QWidget(parent) {}
  void setLook(bool expanded, bool current) {
    expanded_ = expanded;
    current_ = current;
    update();
  }
  // There is no border while collapsed. An expanded current step uses the focus ring at 30% alpha,
  // and other expanded steps use the plain hairline.
  std::optional<QColor> border() const {
    if (!expanded_) return std::nullopt;
    return current_ ? withAlpha(Palette::focusRing(), 0.3) : Palette::hairline();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!expanded_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(QRectF(rect()), 10), Palette::cardBackground());
    // The stroke rectangle is inset half a pixel with radius 9.5, so a one-pixel hairline falls
    // exactly on the edge of the radius-10 fill. border() is never empty here because expanded_
    // was checked above.
    strokeHairline(painter, continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.5), *border());
  }

 private:
  bool expanded_ = false;
  bool current_ = false;
};


ServiceTimelineStep::ServiceTimelineStep(ServiceTimelineStepInputs inputs, std::function<void()> onToggle,
                                         std::function<QWidget*()> makeContent, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), onToggle_(std::move(onToggle)), makeContent_(std::move(makeContent)) {
  auto* outer = new QVBoxLayout(this);
  // The columnLeft inset leaves room for the marker and line that paintEvent draws; the 17 px
  // bottom margin separates one step from the next.
  outer->setContentsMargins(columnLeft, 0, 0, 17);
  outer->setSpacing(0);
  column_ = new StepColumn(this);
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new StepHeaderButton(column_);
  column->addWidget(header_);
  outer->addWidget(column_);
  connect(header_, &QAbstractButton::clicked, this, [this] {
    if (onToggle_) onToggle_();
  });
  // Animates the chevron's rotation. The duration comes from the spring's settle time, and each
  // frame sets the angle directly.
  turn_ = new QVariantAnimation(this);
  turn_->setEasingCurve(expandSpringCurve());
  turn_->setDuration(expandSpring().settleMilliseconds());
  connect(turn_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { header_->chevron()->setRotation(value.toReal()); });
  // Applies the initial inputs without animation, which also builds the content at once if the
  // step starts expanded.
  apply(false);
}

QAbstractButton* ServiceTimelineStep::headerButton() const { return header_; }
bool ServiceTimelineStep::showsBadge() const { return header_->badgeShown(); }
bool ServiceTimelineStep::showsSummary() const { return header_->summaryShown(); }

void ServiceTimelineStep::setInputs(const ServiceTimelineStepInputs& inputs) {
  // Animation is wanted only when isExpanded flips, so the comparison must run before inputs_ is
  // overwritten; other input changes apply instantly.
  bool expansionChanged = inputs.isExpanded != inputs_.isExpanded;
  inputs_ = inputs;
  apply(expansionChanged);
}

void ServiceTimelineStep::apply(bool animate) {
  header_->apply(inputs_);
  column_->setLook(inputs_.isExpanded, inputs_.state == State::current);
  const qreal rotation = inputs_.isExpanded ? 90 : 0;
  if (animate && !reduceMotion()) {
    turn_->stop();
    // Starts from turnTarget_, which still holds the previous target because it is reassigned only
    // after this block.
    turn_->setStartValue(header_->chevron() != nullptr ? chevronRotation() : 0);
    turn_->setEndValue(rotation);
    turn_->start();
  } else {
    // With animation off or reduced motion on, any running turn is stopped and the chevron jumps
    // to 90 or 0.
    turn_->stop();
    header_->chevron()->setRotation(rotation);
  }
  turnTarget_ = rotation;
  // The content is built lazily on expansion. It is thrown away on collapse, so makeContent_ runs
  // again each time the step opens. A null content leaves just the rule.
  if (inputs_.isExpanded && contentArea_ == nullptr) {
    contentArea_ = new QWidget(column_);
    auto* area = new QVBoxLayout(contentArea_);
    area->setContentsMargins(17, 0, 17, 17);
    area->setSpacing(14);
    area->addWidget(new Rule(contentArea_));
    content_ = makeContent_ ? makeContent_() : nullptr;
    if (content_ != nullptr) area->addWidget(content_);
    column_->layout()->addWidget(contentArea_);
    if (animate && !reduceMotion()) {
      // The controls slide in from the top edge with the spring.
      const int width = std::max(column_->width(), 1);
      // Measures the full height at the column's current width. The width is clamped to 1 because
      // the column may be 0 wide before its first layout.
      const int full = area->hasHeightForWidth() ? area->totalHeightForWidth(width) : area->totalSizeHint().height();
      auto* reveal = new QVariantAnimation(contentArea_);
      reveal->setEasingCurve(expandSpringCurve());
      reveal->setDuration(expandSpring().settleMilliseconds());
      reveal->setStartValue(0);
      reveal->setEndValue(std::max(full, 1));
      QWidget* revealed = contentArea_;
      // Capping the area's maximum height at 0 starts it closed, and each frame raises the cap.
      // finished removes the cap so later content can resize freely. The animation is a child of
      // the area and deletes itself when stopped, so it goes away with either.
      revealed->setMaximumHeight(0);
      connect(reveal, &QVariantAnimation::valueChanged, revealed,
              [revealed](const QVariant& value) { revealed->setMaximumHeight(std::max(0, value.toInt())); });
      connect(reveal, &QVariantAnimation::finished, revealed, [revealed] { revealed->setMaximumHeight(QWIDGETSIZE_MAX); });
      reveal->start(QAbstractAnimation::DeleteWhenStopped);
    }
  } else if (!inputs_.isExpanded && contentArea_ != nullptr) {
    // Hidden at once but deleted only after control returns to the event loop. content_ sits in
    // the area's layout and goes with it. Both pointers are cleared so the next expansion
    // rebuilds.
    contentArea_->hide();
    contentArea_->deleteLater();
    contentArea_ = nullptr;
    content_ = nullptr;
  }
  updateGeometry();
  update();
}

qreal ServiceTimelineStep::chevronRotation() const { return turnTarget_; }

QColor ServiceTimelineStep::lineColor() const {
  // A completed step's connector is a faint accent; current and pending steps use the strong
  // hairline.
  return inputs_.state == State::complete ? withAlpha(Palette::accentText(), 0.25) : Palette::hairlineStrong();
}

std::optional<QColor> ServiceTimelineStep::borderColor() const { return column_->border(); }

void ServiceTimelineStep::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The connector is 1 px wide at x = haloOutset + 12 and runs from y 35 down to the bottom; the
  // last step draws none.
  if (!inputs_.isLast) painter.fillRect(QRectF(haloOutset + 12, 35, 1, height() - 35), lineColor());
  const QRectF marker(haloOutset, 10, markerSize, markerSize);
  QColor fill, ring, markColor;
  switch (inputs_.state) {
    case State::complete:
      fill = withAlpha(Palette::accentText(), 0.08);
      ring = withAlpha(Palette::accentText(), 0.12);
      markColor = Palette::accentText();
      break;
    case State::current:
      painter.setPen(Qt::NoPen);
      painter.setBrush(Palette::accentFill());
      // Only the current step gets a halo, 4 px larger on every side, painted under its lime fill.
      painter.drawEllipse(marker.adjusted(-4, -4, 4, 4));
      fill = Palette::lime();
      ring = Palette::limePressed();
      markColor = Palette::onLime();
      break;
    case State::pending:
      fill = Palette::insetBackground();
      ring = Palette::hairlineStrong();
      markColor = Palette::textSecondary();
      break;
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(marker);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(ring, 1));
  // The one-pixel ring is inset half a pixel so it lands crisply inside the filled circle.
  painter.drawEllipse(marker.adjusted(0.5, 0.5, -0.5, -0.5));
  if (inputs_.state == State::complete) {
    // The 10×9 check box is centered on the marker by subtracting (5, 4.5) from its center. The
    // other states draw the step index as a number instead.
    drawCheckmark(painter, QRectF(marker.center() - QPointF(5, 4.5), QSizeF(10, 9)), markColor, 1.8);
  } else {
    painter.setFont(kitFont(11, QFont::DemiBold));
    painter.setPen(markColor);
    painter.drawText(marker, Qt::AlignCenter, QString::number(inputs_.index));
  }
}

// ---- ready notice

ServiceTimelineReadyNotice::ServiceTimelineReadyNotice(const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // The left margin of 15 + 29 + 12 = 56 px reserves the circle's 15 px inset, its 29 px diameter
  // and a 12 px gap. The minimum height of 59 fits the circle between 15 px margins.
  row->setContentsMargins(15 + 29 + 12, 15, 15, 15);
  row->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(new TextLabel(title, kitFont(12, QFont::DemiBold), &Palette::accentText, this));
  auto* body = new TextLabel(message, kitFont(10), &Palette::textSecondary, this);
  body->setWrapping(true);
  texts->addWidget(body);
  row->addLayout(texts, 1);
  setMinimumHeight(15 + 29 + 15);
}

void ServiceTimelineReadyNotice::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF box = QRectF(rect());
  painter.fillPath(continuousRoundedRect(box, 9), withAlpha(Palette::accentText(), 0.04));
  strokeHairline(painter, continuousRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8.5),
                 withAlpha(Palette::accentText(), 0.15));
  // Centers the circle vertically, so a notice 80 px tall puts its top at 25.5.
  QRectF circle(15, (height() - 29) / 2.0, 29, 29);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(Palette::accentText(), 0.08));
  painter.drawEllipse(circle);
  drawCheckmark(painter, QRectF(circle.center() - QPointF(6, 5), QSizeF(12, 10)), Palette::accentText(), 2);
}

// ---- timeline

ServiceTimeline::ServiceTimeline(const QString& title, int completedCount, int totalCount, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // There are 20 px between the header and content_. content_ itself has no spacing, so within it
  // the gaps come from each step's own bottom margin. This constructor leaves content_ empty.
  column->setSpacing(20);
  header_ = new ServiceTimelineHeader(title, completedCount, totalCount, this);
  column->addWidget(header_);
  content_ = new QVBoxLayout;
  content_->setSpacing(0);
  column->addLayout(content_);
}

}  // namespace tarrow::manager::setup
