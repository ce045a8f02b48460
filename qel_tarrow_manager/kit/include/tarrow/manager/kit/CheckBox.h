// The manager's small check box (14 × 14), drawn in the palette. It shows what its
// owner tells it and never turns itself: a click only emits clicked(), and the owner,
// which asks its model, sets the new state. Main thread only.
#pragma once

#include <QAbstractButton>

namespace tarrow::manager::kit {

class CheckBox : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CheckBox(QWidget* parent = nullptr);
  void setShownOn(bool on);
  bool isShownOn() const { return shownOn_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool shownOn_ = false;
};

}  // namespace tarrow::manager::kit
