// The permission drag helper: a small floating panel that stands beside the desktop's
// settings window, tells the user in three steps how to put the manager into a
// privacy list, and offers the manager's own icon to drag there (the drop carries the
// file URL of the manager's application bundle).
//
// The panel is shown only once the settings application has a window to stand
// beside: after a show it looks for that window every 0.25 s, 16 times, and places
// itself beside it each time it finds it. Without such a window (no settings
// application, or none of its windows large enough) the panel stays hidden, since a
// guide to a list that is not on screen would only mislead. The user may move the
// panel by its background; the permissions card hides it once the shown list's
// privilege is present.
//
// Main thread only.
#pragma once

#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/setup/computeruse/DesktopSession.h"
#include "tarrow/manager/setup/computeruse/DragHelperGeometry.h"

#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QMimeData;
class QVariantAnimation;

namespace tarrow::manager::setup {

// Who the helper offers: the name shown to the user, the bundle the drop carries and
// the icon dragged.
struct AppIdentity {
  QString displayName;
  QUrl bundleURL;
  QPixmap icon;
  // The running manager: the application's display name when it set one, else the
  // bundle folder's name without its extension; the product glyph as its icon.
  static AppIdentity ofRunningApplication();
};

// The display name rule: a display name that is set wins, even an empty one; else the
// bundle folder's last path component without its extension.
QString appDisplayName(const std::optional<QString>& displayName, const QString& bundlePath);

// The icon as a drag source. A press never moves the panel; a drag from a press starts
// one drag session at the most, carrying the bundle's file URL.
class DragSourceView : public QWidget {
  Q_OBJECT
 public:
  // Starts a drag session with `data` and returns when it ended; the default runs the
  // platform's drag. Tests install a starter that records the session instead.
  using DragStarter = std::function<void(DragSourceView& source, QMimeData* data)>;

  DragSourceView(QPixmap image, QUrl bundleURL, QString toolTip, QWidget* parent = nullptr);
  void setImage(QPixmap image);
  void setDragStarter(DragStarter starter);
  bool isDragging() const { return dragging_; }
  // The end of the running session (the default starter calls it itself).
  void endDragSession() { dragging_ = false; }
  QSize sizeHint() const override { return {64, 64}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QPixmap image_;
  QUrl bundleURL_;
  bool dragging_ = false;
  DragStarter starter_;
};

// The helper's card: where the list is, the title and close button, the drag area
// with the icon and the arrow chip towards the settings window, three steps and the
// footer.
class PermissionDragHelperView : public QWidget {
  Q_OBJECT
 public:
  PermissionDragHelperView(QString listName, HelperSide side, const AppIdentity& app, std::function<void()> onClose,
                           QWidget* parent = nullptr);
  QString listName() const { return listName_; }
  HelperSide side() const { return side_; }
  DragSourceView* dragSource() const { return dragSource_; }
  QWidget* closeButton() const { return closeButton_; }
  // The texts the card shows, in reading order (for tests and review).
  QStringList texts() const;
  static constexpr int width = 320;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString listName_;
  HelperSide side_;
  DragSourceView* dragSource_ = nullptr;
  QWidget* closeButton_ = nullptr;
};

class PermissionDragHelper : public QObject {
  Q_OBJECT
 public:
  PermissionDragHelper(DesktopSession& session, kit::NoticeClock& clock, AppIdentity app, QObject* parent = nullptr);
  ~PermissionDragHelper() override;

  // The manager's one helper, on the system session and clock.
  static PermissionDragHelper& shared();

  void showDragHelper(const QString& listName);
  void hideDragHelper();

  std::optional<QString> listName() const { return listName_; }
  std::optional<HelperSide> shownSide() const { return shownSide_; }
  // The panel (none before the first show) and whether it is on screen.
  QWidget* panel() const;
  bool isPanelVisible() const;
  PermissionDragHelperView* content() const;
  // Whether a follow pass is still to come.
  bool isFollowing() const { return followToken_ != nullptr; }

  static constexpr int followPasses = 16;
  static constexpr std::chrono::milliseconds followInterval{250};

 private:
  void layout(const QString& listName, const std::optional<QRectF>& settings);
  void followPass(int pass, const QString& listName);

  DesktopSession& session_;
  kit::NoticeClock& clock_;
  AppIdentity app_;
  std::optional<QString> listName_;
  std::unique_ptr<QWidget> panel_;
  std::optional<HelperSide> shownSide_;
  kit::NoticeClock::Token followToken_;
  QVariantAnimation* move_ = nullptr;
};

}  // namespace tarrow::manager::setup
