// What is left to do inside After Effects once the panel is installed: a heading, two
// guide cards with drawn mock-ups (the scripting preference, the qel-agent panel) and
// a note with the gateway port. No state and no actions. Main thread only.
#pragma once

#include "tarrow/manager/installpanes/GuideMockup.h"

#include <QWidget>

namespace tarrow::manager::kit {
class ChromeIcon;
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::installpanes {

// The preferences mock-up (card 01) or the panel mock-up (card 02).
MockupScene afterEffectsGuideScene(bool showsPanel);

// "当前服务端 Gateway Port：<port>。After Effects 面板无需填写端口。"
QString afterEffectsPortNote(qint64 gatewayPort);

class AfterEffectsGuides : public QWidget {
  Q_OBJECT
 public:
  explicit AfterEffectsGuides(qint64 gatewayPort, QWidget* parent = nullptr);
  kit::TextLabel* portNote() const { return note_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  kit::ChromeIcon* icon_;
  kit::TextLabel* note_;
};

}  // namespace tarrow::manager::installpanes
