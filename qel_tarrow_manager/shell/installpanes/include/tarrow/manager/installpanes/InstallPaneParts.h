// The pieces the After Effects and Blender install panes share: the count text, the
// card that is drawn only when the pane stands alone, the hint that a result notice
// covers, the framed version list, and awaiting a background scan without blocking
// the main thread. Main thread only.
#pragma once

#include "tarrow/manager/kit/CardNotice.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace tarrow::manager {
class ServerRuntime;
}

namespace tarrow::manager::kit {
class ChromeButton;
class ChromeIcon;
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::installpanes {

class NoticeHint;
class PaneCard;

// "检测到 N 个版本 · 已安装 N 个 · 未识别 N 个", plain decimal numbers.
QString scanCountsText(qint64 scanned, qint64 installed, qint64 unrecognized);

// A pane's body: card chrome (shadow, background, hairline) and 17 points of padding
// when the pane stands alone; nothing of that when it is embedded.
class PaneCard : public QWidget {
  Q_OBJECT
 public:
  PaneCard(bool embedded, QWidget* parent);
  QVBoxLayout* column() const { return column_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool embedded_;
  QVBoxLayout* column_;
};

// An info icon beside a wrapping hint, at least 48 points tall, with the result notice
// laid over it. While a notice shows, the hint takes no clicks and is not announced.
class NoticeHint : public QWidget {
  Q_OBJECT
 public:
  NoticeHint(QString hint, kit::NoticeClock& clock, QWidget* parent);
  // `text` none hides the notice; `onDismiss` runs when it is closed (or times out).
  void setNotice(const std::optional<QString>& text, bool isWarning, std::function<void()> onDismiss);
  kit::CardNoticeLayer* noticeLayer() const { return layer_; }
  kit::TextLabel* hintLabel() const { return hint_; }
  static constexpr int minimumHintHeight = 48;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  kit::ChromeIcon* icon_;
  kit::TextLabel* hint_;
  kit::CardNoticeLayer* layer_;
};

// The version list's frame: clipped to radius 8 with a hairline border. With
// `scrolls` the rows lie in a vertical scroll view and the frame takes any height.
class VersionListFrame : public QWidget {
  Q_OBJECT
 public:
  VersionListFrame(bool scrolls, QWidget* parent);
  // Replaces the content (rows or a placeholder); the frame owns it afterwards.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  QScrollArea* scrollArea() const { return scroll_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void clip();

  bool scrolls_;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
};

// What a pane shows around its version list.
struct PaneTexts {
  QString sectionLabel;
  QString title;
  QString subtitle;
  QString hint;
  QString uninstallTitle;
  QString installTitle;
};

// The parts of a pane that its owner fills and updates.
struct PaneSkeleton {
  kit::TextLabel* counts = nullptr;
  QVBoxLayout* listSlot = nullptr;
  NoticeHint* hint = nullptr;
  kit::ChromeButton* uninstall = nullptr;
  kit::ChromeButton* install = nullptr;
};

// Lays out `pane`: the section label (when shown), then the card with the heading row
// (heading and counts; the counts alone, leading, when embedded), 14 points, the list
// slot, 13 points, the hint, 13 points, and the action row: `leading` (or a flexible
// space) then the danger and the primary button. With `stretches` the card and the
// list take the height offered, else everything keeps its natural height.
PaneSkeleton buildPaneSkeleton(QWidget* pane, const PaneTexts& texts, bool showsSectionLabel, bool embedded,
                               bool stretches, QWidget* leading, kit::NoticeClock& clock);

// The catalog entry's plug-in payload, none without a plug-in or runtime.
std::optional<std::string> catalogPayload(const ServerRuntime* server);

// The count text of an installer controller's last scan.
template <class Controller>
QString scanCountsOf(const Controller& installer) {
  return scanCountsText(static_cast<qint64>(installer.listings().size()), installer.installedCount(),
                        installer.unrecognizedCount());
}

// Whether `listings` differ from what the pane shows; remembers them when they do
// (the rows are rebuilt only then, so that a row keeps its hover state).
template <class Listing>
bool takeNewListings(std::optional<std::vector<Listing>>& shown, const std::vector<Listing>& listings) {
  if (shown && *shown == listings) return false;
  shown = listings;
  return true;
}

// Rows with a 1-point hairline before every row but the first.
QWidget* stackWithHairlines(const std::vector<QWidget*>& rows);

// Runs `then` on `context`'s thread once `future` has its value; never when the
// context is gone first or the future ends without a value.
template <class T>
void whenReady(QObject* context, QFuture<T> future, std::function<void(T)> then) {
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)] {
    watcher->deleteLater();
    QFuture<T> done = watcher->future();
    if (done.isCanceled() || done.resultCount() == 0) return;
    then(done.result());
  });
  watcher->setFuture(std::move(future));
}

}  // namespace tarrow::manager::installpanes
