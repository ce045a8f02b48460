// The fixed card on what the sandboxed terminal supports and what it does not
// ("运行范围"). Main thread only.
#pragma once

#include "tarrow/manager/setup/terminal/TerminalCardFrame.h"

namespace tarrow::manager::setup::terminal {

class TerminalCapabilitiesCard : public TerminalCardFrame {
  Q_OBJECT
 public:
  explicit TerminalCapabilitiesCard(QWidget* parent = nullptr);
};

}  // namespace tarrow::manager::setup::terminal
