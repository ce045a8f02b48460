// The feedback band inside a card: an info glyph, the message (selectable, scrolling
// when too tall), an optional underlined action and a close button. A notice without
// an action title calls its dismiss action once, 6 s after its text (or action title)
// last changed; the owner then clears the text. CardNoticeLayer shows a notice only
// while it has a text and fades it in and out.
//
// The 6 s wait runs on a NoticeClock: the event loop's monotonic timers in the
// application, a clock advanced by hand in tests. Main thread only.
#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QGraphicsOpacityEffect;
class QLabel;
class QScrollArea;
class QVariantAnimation;

namespace tarrow::manager::kit {

class ChromeIcon;

class NoticeClock {
 public:
  // Dropping the token cancels the call.
  using Token = std::shared_ptr<void>;
  virtual ~NoticeClock() = default;
  virtual Token after(std::chrono::milliseconds delay, std::function<void()> call) = 0;
  // The event loop's monotonic timers.
  static NoticeClock& system();
};

// A clock that moves only when told: advance() runs every call that falls due, in order.
class ManualNoticeClock final : public NoticeClock {
 public:
  Token after(std::chrono::milliseconds delay, std::function<void()> call) override;
  void advance(std::chrono::milliseconds by);
  std::chrono::milliseconds now() const { return now_; }

 private:
  struct Pending {
    std::chrono::milliseconds due;
    std::weak_ptr<std::function<void()>> call;
  };
  std::chrono::milliseconds now_{0};
  std::vector<Pending> pending_;
};

enum class InlineNoticeTone { ok, warn };

struct NoticeColors {
  QColor foreground;
  QColor fill;
  QColor border;
};
NoticeColors noticeColors(InlineNoticeTone tone);

struct CardNoticeContent {
  QString text;
  InlineNoticeTone tone = InlineNoticeTone::ok;
  std::optional<QString> actionTitle;
  std::function<void()> onAction;  // may be empty
  std::function<void()> onDismiss;
};

class CardNotice : public QWidget {
  Q_OBJECT
 public:
  explicit CardNotice(NoticeClock& clock = NoticeClock::system(), QWidget* parent = nullptr);
  // Shows `content`. The 6 s timer restarts only when text + "|" + action title changed.
  void setContent(CardNoticeContent content);
  const CardNoticeContent& content() const { return content_; }
  // Whether the action button is drawn (both a title and an action are given).
  bool showsAction() const;
  QWidget* actionButton() const;
  QWidget* closeButton() const;
  QScrollArea* messageArea() const { return scroll_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The notice stops its timer while hidden (it left the screen).
  void stopTimer();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void restartTimer();
  void applyColors();
  QString timerIdentity() const;

  NoticeClock& clock_;
  CardNoticeContent content_;
  QString runningIdentity_;
  NoticeClock::Token timer_;
  ChromeIcon* info_;
  QScrollArea* scroll_;
  QLabel* message_;
  class NoticeLinkButton* action_;
  class NoticeCloseButton* close_;
};

// Shows a CardNotice over the area it is given while `text` is set; fades it in and
// out over 0.22 s (at once with reduce motion).
class CardNoticeLayer : public QWidget {
  Q_OBJECT
 public:
  explicit CardNoticeLayer(NoticeClock& clock = NoticeClock::system(), QWidget* parent = nullptr);
  // `content.text` empty means no notice.
  void setNotice(std::optional<CardNoticeContent> content);
  bool isShowingNotice() const { return shown_.has_value(); }
  CardNotice* notice() const { return notice_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fadeTo(qreal opacity);

  CardNotice* notice_;
  QGraphicsOpacityEffect* opacity_;
  QVariantAnimation* fade_;
  std::optional<CardNoticeContent> shown_;
};

}  // namespace tarrow::manager::kit
