// The welcome window shown at every launch: a 720 x 510 borderless card, a dark brand
// panel on the left and on the right a greeting, the three places where the user
// starts and the confirm button. Each place is also a way into the control center:
// choosing it calls `onOpenPlace`, whose host selects the matching service and opens
// the window "main". The view keeps no state. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>

namespace tarrow::manager {
class ServerManager;
}

namespace tarrow::manager::windows {

enum class WelcomePlace { menuBar, controlCenter, houdiniShelf };

// The service a place routes to in the control center: the Houdini shelf selects the
// first service with a Houdini plug-in; the other places keep the current selection.
// Writes ServerManager::selectedServerID().
void selectServiceForPlace(ServerManager& manager, WelcomePlace place);

// The lime confirm button: no hover, no animation; dimmed and darker while pressed.
class WelcomeConfirmButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit WelcomeConfirmButton(const QString& title, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One place: its icon, title and a detail that wraps.
class WelcomeLocationRow : public QAbstractButton {
  Q_OBJECT
 public:
  WelcomeLocationRow(QWidget* icon, const QString& title, const QString& detail, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override {}
};

class WelcomeView : public QWidget {
  Q_OBJECT
 public:
  WelcomeView(std::function<void()> onConfirm, std::function<void(WelcomePlace)> onOpenPlace,
              QWidget* parent = nullptr);
  static constexpr QSize cardSize() { return {720, 510}; }
  WelcomeConfirmButton* confirmButton() const { return confirm_; }
  WelcomeLocationRow* placeRow(WelcomePlace place) const { return rows_[static_cast<int>(place)]; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  WelcomeConfirmButton* confirm_;
  WelcomeLocationRow* rows_[3];
  QPoint dragOffset_;
};

// The host window: borderless, translucent so that the rounded corners show, the card
// size, centred on the primary screen. Confirming and choosing a place close (hide) it
// after the callbacks ran; the caller owns it and may show it again.
QWidget* makeWelcomeWindow(std::function<void()> onConfirm, std::function<void(WelcomePlace)> onOpenPlace);

}  // namespace tarrow::manager::windows
