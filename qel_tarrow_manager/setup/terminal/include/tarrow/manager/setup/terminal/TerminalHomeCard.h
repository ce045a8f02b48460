// The card of the tool homes ("工具环境"): the choice between one tool home for all
// allowed folders and one per folder, the folder that holds them with the space they
// take, and the button that clears them. It measures the space when it is shown and
// whenever the gateway's process appears, ends or goes. It has no notice: refusals
// and a failed clearing show in the risk card. Main thread only.
#pragma once

#include "tarrow/manager/setup/terminal/TerminalCardFrame.h"

#include <cstdint>
#include <optional>

namespace tarrow::manager {
class ServerManager;
class ServerRuntime;
}  // namespace tarrow::manager

namespace tarrow::manager::kit {
class ChromeButton;
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::setup::terminal {

// "占用空间 " and the size as the file count style writes it ("Zero KB", "4 KB", "1.2 MB").
QString homesSizeText(std::int64_t bytes);
// The file count style of a byte count: decimal units, "Zero KB" for nothing.
QString fileCountStyleBytes(std::int64_t bytes);

class TerminalHomeCard : public TerminalCardFrame {
  Q_OBJECT
 public:
  TerminalHomeCard(ServerManager* manager, ServerRuntime* server, QWidget* parent = nullptr);

  SegmentedPicker* modePicker() const { return picker_; }
  kit::ChromeButton* clearButton() const { return clear_; }
  QString shownFolder() const;
  // The size text, none while nothing was measured.
  std::optional<QString> shownSize() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  enum class ProcessPhase { none, ended, running };
  ProcessPhase processPhase() const;
  void sync();

  ServerRuntime* server_;
  SegmentedPicker* picker_;
  SelectableText* folder_;
  kit::TextLabel* size_;
  kit::ChromeButton* clear_;
  std::optional<ProcessPhase> measuredAt_;
};

}  // namespace tarrow::manager::setup::terminal
