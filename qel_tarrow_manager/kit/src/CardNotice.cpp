/*
 * Shows a dismissible notice on a card: a tone-coloured rounded panel with an info icon, a
 * scrolling selectable message, an optional underlined action link and a close button. Timing goes
 * through a NoticeClock: the system clock is backed by single-shot QTimers, and the manual clock
 * runs due calls only when advanced. CardNotice starts its dismiss timer when it is shown or when
 * its text or action title changes. On expiry or close it only calls the content's onDismiss,
 * leaving removal to the owner. CardNoticeLayer holds one notice, fades it in and out with an
 * opacity effect, and lets the pointer through while it is empty.
 */
#include "tarrow/manager/kit/CardNotice.h"

#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Palette.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace tarrow::manager::kit {

// Applies only to notices without an action title; restartTimer starts no timer for the others.
constexpr std::chrono::milliseconds kNoticeLifetime{6000};

// ---- Clocks ----

namespace {
class SystemNoticeClock final : public NoticeClock {
 public:
  // The token owns the timer: once the last copy of the token is released, the timer is destroyed
  // and the call never runs.
  Token after(std::chrono::milliseconds delay, std::function<void()> call) override {
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // With the timer as context, the connection goes away along with the timer.
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(call));
    timer->start(delay);
    return timer;
  }
};
}  // namespace

// One function-local clock, shared by every caller.
NoticeClock& NoticeClock::system() {
  static SystemNoticeClock clock;
  return clock;
}

NoticeClock::Token ManualNoticeClock::after(std::chrono::milliseconds delay, std::function<void()> call) {
  // The pending entry keeps only a weak reference. The returned token is the only strong one, so
  // dropping it cancels the call.
  auto shared = std::make_shared<std::function<void()>>(std::move(call));
  pending_.push_back({now_ + delay, shared});
  return shared;
}

void ManualNoticeClock::advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds target = now_ + by;
  // Each pass picks the earliest due entry, so calls run in due order. With equal due times,
  // min_element takes the first one added.
  while (true) {
    auto next = std::min_element(pending_.begin(), pending_.end(),
                                 [](const Pending& a, const Pending& b) { return a.due < b.due; });
    if (next == pending_.end() || next->due > target) break;
    // The clock is set to the call's due time before the call runs, so a call that schedules
    // another one measures its delay from the right moment.
    now_ = next->due;
    auto call = next->call.lock();
    // The entry is erased before the call runs because the call may add entries and invalidate the
    // iterator. The loop then searches again. For example, from 0 with calls due at 3000 and 6000,
    // advance(5000) runs the first at 3000, stops before 6000 and ends at 5000.
    pending_.erase(next);
    if (call) (*call)();
  }
  now_ = target;
}

// ---- Buttons of the notice ----

class NoticeLinkButton : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;
  // Set by CardNotice::applyColors from the notice's tone.
  QColor color;
  QSize sizeHint() const override {
    // Measured in the same font as the paint; the underline does not change the metrics.
    QFontMetricsF metrics(kitFont(11, QFont::Medium));
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))), static_cast<int>(std::ceil(metrics.height()))};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QFont underlined = kitFont(11, QFont::Medium);
    underlined.setUnderline(true);
    painter.setFont(underlined);
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
  }
};

class NoticeCloseButton : public QAbstractButton {
 public:
  explicit NoticeCloseButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(20, 20);
    // The button has no text, so the accessible name is what announces it.
    setAccessibleName(QStringLiteral("关闭提示"));
  }
  QColor color;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // A 10-point glyph at (5, 5) sits centred in the fixed 20 x 20 square.
    drawChromeIcon(painter, ChromeGlyph::close, 10, QPointF(5, 5), color);
  }
};

// ---- The notice ----

NoticeColors noticeColors(InlineNoticeTone tone) {
  // Only warn gets the warning colours; every other tone uses the ok colours, in the order
  // foreground, fill, border.
  if (tone == InlineNoticeTone::warn)
    return {Palette::warningText(), Palette::noticeWarnFill(), Palette::noticeWarnStroke()};
  return {Palette::accentText(), Palette::noticeOkFill(), Palette::noticeOkStroke()};
}

CardNotice::CardNotice(NoticeClock& clock, QWidget* parent) : QWidget(parent), clock_(clock) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 8, 10, 8);
  row->setSpacing(8);
  info_ = new ChromeIcon(ChromeGlyph::info, 14, this);
  message_ = new QLabel(this);
  // The message wraps inside a scroll area that scrolls vertically when the text is taller than
  // the card, and never horizontally.
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Plain text, so markup-like characters in the message show as typed.
  message_->setTextFormat(Qt::PlainText);
  message_->setFont(kitFont(11));
  message_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  scroll_ = new QScrollArea(this);
  scroll_->setWidget(message_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Each layer's own background is off so the painted card shows through behind the text.
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  message_->setAutoFillBackground(false);
  scroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  action_ = new NoticeLinkButton(this);
  action_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  close_ = new NoticeCloseButton(this);
  row->addWidget(info_, 0, Qt::AlignVCenter);
  row->addWidget(scroll_, 1);
  row->addWidget(action_, 0, Qt::AlignVCenter);
  row->addWidget(close_, 0, Qt::AlignVCenter);
  connect(action_, &QAbstractButton::clicked, this, [this] {
    if (content_.onAction) content_.onAction();
  });
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (content_.onDismiss) content_.onDismiss();
  });
  // The action stays hidden until setContent supplies both a title and a handler.
  action_->hide();
  applyColors();
}

// A title without a handler, or a handler without a title, shows no link.
bool CardNotice::showsAction() const { return content_.actionTitle.has_value() && bool(content_.onAction); }
QWidget* CardNotice::actionButton() const { return action_; }
QWidget* CardNotice::closeButton() const { return close_; }

// Text and action title joined by '|', for example "Saved|" with no action. Tone and callbacks are
// not part of it, so changing only those never restarts the timer.
QString CardNotice::timerIdentity() const { return content_.text + u'|' + content_.actionTitle.value_or(QString()); }

void CardNotice::setContent(CardNoticeContent content) {
  content_ = std::move(content);
  message_->setText(content_.text);
  action_->setText(content_.actionTitle.value_or(QString()));
  action_->setAccessibleName(content_.actionTitle.value_or(QString()));
  action_->setVisible(showsAction());
  applyColors();
  updateGeometry();
  update();
  // Setting the same text again does not extend the lifetime. A hidden notice waits for showEvent
  // to start its timer.
  if (isVisible() && timerIdentity() != runningIdentity_) restartTimer();
}

void CardNotice::applyColors() {
  NoticeColors colors = noticeColors(content_.tone);
  info_->setColor(colors.foreground);
  QPalette palette = message_->palette();
  // Both text roles are set so the label uses the tone colour whichever role it paints with.
  palette.setColor(QPalette::WindowText, colors.foreground);
  palette.setColor(QPalette::Text, colors.foreground);
  message_->setPalette(palette);
  action_->color = colors.foreground;
  close_->color = colors.foreground;
  action_->update();
  close_->update();
}

void CardNotice::restartTimer() {
  // Releasing the old token first cancels any pending dismissal.
  timer_.reset();
  // The identity is recorded even when no timer starts, so repeating an action notice does not
  // count as a change.
  runningIdentity_ = timerIdentity();
  // A notice with an action title stays until it is closed or removed.
  if (content_.actionTitle) return;
  timer_ = clock_.after(kNoticeLifetime, [this] {
    // The token is cleared before onDismiss runs, because the owner may respond by setting a new
    // notice.
    timer_.reset();
    if (content_.onDismiss) content_.onDismiss();
  });
}

void CardNotice::stopTimer() {
  timer_.reset();
  // Clearing the identity lets the next show start a full lifetime.
  runningIdentity_.clear();
}

void CardNotice::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Starts the timer only after a stop or on the first show, not when a timer is already running
  // or an action notice is showing.
  if (!timer_ && runningIdentity_.isEmpty()) restartTimer();
}

void CardNotice::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!isVisible()) stopTimer();
}

QSize CardNotice::sizeHint() const {
  int width = std::max(200, this->width());
  // Mirrors the layout: 10 + 10 side margins, a 14 icon, two spacings of 8 and a 20 close button,
  // plus the action's width and a third spacing when it shows. A width of 300 without an action
  // leaves 230 for the text.
  int textWidth = width - 20 - 14 - 8 - 8 - 20 - (action_->isVisible() ? action_->sizeHint().width() + 8 : 0);
  int textHeight = message_->heightForWidth(std::max(textWidth, 20));
  // The height is the text's height at that width, at least 20, plus 8 + 8 vertical margins.
  return {width, std::max(20, textHeight) + 16};
}

// 36 is the least content height of 20 plus the 16 of margins.
QSize CardNotice::minimumSizeHint() const { return {80, 36}; }

void CardNotice::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  NoticeColors colors = noticeColors(content_.tone);
  // The half-pixel inset puts the hairline on the pixel grid.
  QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7);
  // The dark tones are translucent: the card's own surface first, so that what the
  // notice covers does not show through.
  painter.fillPath(shape, Palette::cardBackground());
  painter.fillPath(shape, colors.fill);
  strokeHairline(painter, shape, colors.border);
}

// ---- The layer ----

CardNoticeLayer::CardNoticeLayer(NoticeClock& clock, QWidget* parent)
    : QWidget(parent), notice_(new CardNotice(clock, this)), opacity_(new QGraphicsOpacityEffect(this)),
      fade_(new QVariantAnimation(this)) {
  notice_->setGraphicsEffect(opacity_);
  notice_->hide();
  // The notice starts hidden and fully transparent, so the first show fades in from nothing.
  opacity_->setOpacity(0);
  fade_->setDuration(220);
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    opacity_->setOpacity(value.toReal());
  });
  connect(fade_, &QVariantAnimation::finished, this, [this] {
    // When the fade ends, the notice is hidden only if no content was set in the meantime; a
    // fade-out interrupted by a new notice leaves it visible.
    if (!shown_) notice_->hide();
    // Fully opaque, the notice draws without the effect (effects nest poorly).
    opacity_->setEnabled(opacity_->opacity() < 1);
  });
  // The layer itself never takes the pointer; only the notice does while shown.
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void CardNoticeLayer::setNotice(std::optional<CardNoticeContent> content) {
  // Empty text is treated the same as no notice.
  if (content && content->text.isEmpty()) content.reset();
  bool wasShown = shown_.has_value();
  shown_ = content;
  if (content) {
    notice_->setContent(*content);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Fades in only when the notice was absent or already hidden. A notice replaced while showing
    // just changes its content without a new fade.
    if (!wasShown || !notice_->isVisible()) {
      notice_->setGeometry(rect());
      notice_->show();
      fadeTo(1);
    }
  } else if (wasShown) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Leaving the screen cancels the dismiss timer at once, not after the fade.
    notice_->stopTimer();
    fadeTo(0);
  }
}

void CardNoticeLayer::fadeTo(qreal opacity) {
  // A running fade is stopped first so a reversal does not fight it.
  fade_->stop();
  // Under reduced motion the opacity jumps to its end, and the hide happens here because no
  // finished signal will come.
  if (reduceMotion()) {
    opacity_->setOpacity(opacity);
    opacity_->setEnabled(opacity < 1);
    if (opacity == 0) notice_->hide();
    return;
  }
  opacity_->setEnabled(true);
  // Starts from the current opacity, so a fade-in that interrupts a fade-out carries on from where
  // it was.
  fade_->setStartValue(opacity_->opacity());
  fade_->setEndValue(opacity);
  fade_->start();
}

void CardNoticeLayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The notice always covers the whole layer.
  notice_->setGeometry(rect());
}

}  // namespace tarrow::manager::kit
