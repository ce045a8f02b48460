// The small panel in which the user edits the port a gateway will listen on next time:
// a label and caption, a centred port field and an apply button. It neither parses
// nor stores the port: the owner holds the text, says whether it may be edited and
// whether it differs from the stored port, and reacts to `applyRequested`.
// Main thread only.
#pragma once

#include <QWidget>

class QLineEdit;

namespace tarrow::manager::kit {
class ChromeButton;
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::windows {

class GatewayPortField;

class GatewayPortSetting : public QWidget {
  Q_OBJECT
 public:
  explicit GatewayPortSetting(QWidget* parent = nullptr);
  // The owner's state, given on every change of its model. Setting the text does not
  // emit textEdited.
  void setState(const QString& portText, bool isEditable, bool hasChanges);
  QString portText() const;
  bool isApplicable() const { return isEditable_ && hasChanges_; }
  bool isEditable() const { return isEditable_; }
  QString caption() const;
  bool isPortFocused() const;

  QLineEdit* field() const;
  kit::ChromeButton* applyButton() const { return apply_; }

 signals:
  // The user typed: the owner stores the text.
  void textEdited(const QString& text);
  // The apply button or Return while applicable.
  void applyRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool isEditable_ = true;
  bool hasChanges_ = false;
  kit::TextLabel* caption_;
  GatewayPortField* field_;
  kit::ChromeButton* apply_;
};

}  // namespace tarrow::manager::windows
