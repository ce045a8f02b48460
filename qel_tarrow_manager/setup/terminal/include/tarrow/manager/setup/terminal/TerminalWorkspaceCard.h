// The card of the folders the agent may work in ("允许目录"): one row per allowed
// folder with its remove button, the first marked as the default working folder, and
// the button that adds folders through a folder chooser. Every change goes through
// the runtime and the manager, which check, store and refuse; a refusal shows as the
// card's notice. The card redraws on the runtime's changes and keeps no state.
//
// The folder chooser is a parameter so that tests pick folders without a dialog.
// Main thread only.
#pragma once

#include "tarrow/manager/setup/terminal/TerminalCardFrame.h"

#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarrow::manager {
class ServerManager;
class ServerRuntime;
}  // namespace tarrow::manager

namespace tarrow::manager::kit {
class ChromeButton;
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::setup::terminal {

// What the folder chooser is asked to show.
struct FolderPickRequest {
  QString title;
  QString prompt;   // the accept button
  QString message;
  // Where it opens; none: the chooser's own default place.
  std::optional<std::filesystem::path> startFolder;
};

class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // Runs modally; the chosen folders in the chooser's order, or none when cancelled.
  // Several folders may be chosen at once; files cannot be chosen, folders can be made.
  virtual std::optional<std::vector<std::filesystem::path>> choose(const FolderPickRequest& request,
                                                                   QWidget* parent) = 0;
  // The application's folder dialog.
  static FolderChooser& dialog();
};

// The request for the workspace picker: it opens in the parent folder of the last
// allowed folder, or where the chooser likes when there is none.
FolderPickRequest workspacePickRequest(const std::vector<std::string>& workspacePaths);

// Offers the chosen folders one by one to the manager, in the chooser's order, and
// stops at the first it refuses (the reason stands in terminalConfigurationMessage);
// the folders accepted before it stay. Does nothing while the settings are locked.
void pickWorkspaceFolders(ServerRuntime* runtime, ServerManager* manager, FolderChooser& chooser,
                          QWidget* parent = nullptr);

class TerminalWorkspaceCard : public TerminalCardFrame {
  Q_OBJECT
 public:
  // `chooser` none: the folder dialog; `clock` none: the system clock of the notices.
  TerminalWorkspaceCard(ServerManager* manager, ServerRuntime* server, FolderChooser* chooser = nullptr,
                        kit::NoticeClock* clock = nullptr, QWidget* parent = nullptr);

  kit::ChromeButton* addButton() const { return add_; }
  // The rows as shown: their paths, the remove buttons, and which row says "默认".
  QStringList shownPaths() const;
  kit::ChromeButton* removeButton(int row) const;
  std::optional<int> defaultRow() const;
  bool showsEmptyText() const;

  QSize sizeHint() const override;

 private:
  void sync();
  void rebuildRows();

  ServerManager* manager_;
  ServerRuntime* server_;
  FolderChooser* chooser_;
  kit::TextLabel* empty_;
  QWidget* rows_;
  kit::TextLabel* explanation_;
  kit::ChromeButton* add_;
  struct Row {
    QString path;
    kit::ChromeButton* remove;
    QWidget* badge;
  };
  std::vector<Row> shownRows_;
};

}  // namespace tarrow::manager::setup::terminal
