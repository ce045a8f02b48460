/*
 * Builds the card listing the terminal workspace folders, with the first folder marked as default
 * and a remove button on each row. Adding opens a folder chooser and passes each chosen folder to
 * the manager; the default chooser is a non-native Qt dialog that allows several folders at once.
 * The runtime's changed signal runs sync, which rebuilds the rows only when the path list differs,
 * then sets enabled states and the configuration notice. sizeHint sizes the card to its widest
 * unwrapped line.
 */
#include "tarrow/manager/setup/terminal/TerminalWorkspaceCard.h"

#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/ServerRuntime.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/kit/TopAnchoredColumn.h"
#include "tarrow/manager/setup/terminal/TerminalCardTexts.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <cmath>

namespace tarrow::manager::setup::terminal {

using namespace kit;
namespace fs = std::filesystem;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

// The desktop's folder picker cannot choose several folders at once, so this is
// Qt's own dialog with its lists opened up to a multiple selection.
class DialogFolderChooser final : public FolderChooser {
 public:
  // Returns empty on cancel; otherwise it returns the selected paths. The caption, accept label
  // and start folder come from the request. The request's message is added as a wrapping label on
  // a new bottom row that spans every column, but only if the dialog's layout is a grid.
  std::optional<std::vector<fs::path>> choose(const FolderPickRequest& request, QWidget* parent) override {
    QFileDialog dialog(parent, request.title);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, request.prompt);
    if (request.startFolder) dialog.setDirectory(QString::fromStdString(request.startFolder->string()));
    // Opens every item view inside the dialog to extended, multi-item selection.
    for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
      auto* message = new QLabel(request.message, &dialog);
      message->setWordWrap(true);
      grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    std::vector<fs::path> chosen;
    for (const QString& file : dialog.selectedFiles()) chosen.emplace_back(file.toStdString());
    return chosen;
  }
};

}  // namespace

// One static chooser is shared by every card that is given no chooser of its own.
FolderChooser& FolderChooser::dialog() {
  static DialogFolderChooser chooser;
  return chooser;
}

// With no workspaces, no start folder is set. Otherwise the start folder is the parent of the last
// path: "/a/b/" is trimmed to "/a/b" and starts in "/a". The loop keeps at least one character, so
// "/" stays "/".
FolderPickRequest workspacePickRequest(const std::vector<std::string>& workspacePaths) {
  FolderPickRequest request{q(texts::pickerTitle), q(texts::pickerPrompt), q(texts::pickerMessage), std::nullopt};
  if (!workspacePaths.empty()) {
    // The last folder taken as a folder: a trailing separator does not make its
    // parent the folder itself.
    std::string last = workspacePaths.back();
    while (last.size() > 1 && last.back() == '/') last.pop_back();
    request.startFolder = fs::path(last).parent_path();
  }
  return request;
}

// Does nothing when settings cannot be changed or the chooser is cancelled. Folders are added in
// chosen order, and the loop stops at the first one the manager refuses or as soon as the runtime
// is destroyed. Folders added before the stop stay added.
void pickWorkspaceFolders(ServerRuntime* runtime, ServerManager* manager, FolderChooser& chooser, QWidget* parent) {
  if (!runtime->canChangeSettings()) return;
  auto chosen = chooser.choose(workspacePickRequest(runtime->terminalWorkspacePaths()), parent);
  if (!chosen) return;
  QPointer<ServerRuntime> guard(runtime);
  for (const auto& folder : *chosen) {
    if (!guard || !manager->addTerminalWorkspace(runtime, folder)) return;
  }
}

TerminalWorkspaceCard::TerminalWorkspaceCard(ServerManager* manager, ServerRuntime* server, FolderChooser* chooser,
                                             NoticeClock* clock, QWidget* parent)
    : TerminalCardFrame(Stack::vertical, 12, Width::content, clock != nullptr ? clock : &NoticeClock::system(), parent),
      manager_(manager),
      server_(server),
      chooser_(chooser != nullptr ? chooser : &FolderChooser::dialog()) {
  if (manager_ == nullptr) qFatal("TerminalWorkspaceCard needs the application's ServerManager");
  addRow(new BlockHeading(ChromeGlyph::folder, q(texts::workspaceTitle), std::nullopt, false));
  empty_ = new TextLabel(q(texts::noWorkspaces), kitFont(11), &Palette::textSecondary);
  addRow(empty_);
  rows_ = new QWidget;
  // This column becomes the rows widget's layout, which rebuildRows reaches through
  // rows_->layout().
  new TopAnchoredColumn(8, rows_);
  addRow(rows_);
  explanation_ = new TextLabel(q(texts::workspaceExplanation), kitFont(10), &Palette::textSecondary);
  explanation_->setWrapping(true);
  addRow(explanation_);

  auto* addRowLayout = new QHBoxLayout;
  add_ = new ChromeButton(ChromeButtonKind::secondary, false, false);
  add_->setLabel(ChromeGlyph::folder, q(texts::addWorkspace), 13);
  addRowLayout->addWidget(add_);
  addRowLayout->addStretch(1);
  addRow(addRowLayout);

  connect(add_, &QAbstractButton::clicked, this, [this] { pickWorkspaceFolders(server_, manager_, *chooser_, this); });
  connect(server_, &ServerRuntime::changed, this, &TerminalWorkspaceCard::sync);
  sync();
}

QStringList TerminalWorkspaceCard::shownPaths() const {
  QStringList paths;
  for (const auto& row : shownRows_) paths << row.path;
  return paths;
}

ChromeButton* TerminalWorkspaceCard::removeButton(int row) const {
  // at() throws for an index outside the shown rows.
  return shownRows_.at(static_cast<size_t>(row)).remove;
}

// Only the first row gets a badge, so this gives 0 or nothing.
std::optional<int> TerminalWorkspaceCard::defaultRow() const {
  for (size_t i = 0; i < shownRows_.size(); ++i) {
    if (shownRows_[i].badge != nullptr) return static_cast<int>(i);
  }
  return std::nullopt;
}

bool TerminalWorkspaceCard::showsEmptyText() const { return !empty_->isHidden(); }

void TerminalWorkspaceCard::rebuildRows() {
  // A row may go while its own remove button is still reporting the click.
  for (QWidget* child : rows_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Each old row is taken out of the layout and the widget tree at once, so neither the new rows
    // nor findChildren see it again.
    rows_->layout()->removeWidget(child);
    child->hide();
    child->setParent(nullptr);
    child->deleteLater();
  }
  shownRows_.clear();
  const auto& paths = server_->terminalWorkspacePaths();
  for (size_t i = 0; i < paths.size(); ++i) {
    const QString path = QString::fromStdString(paths[i]);
    auto* row = new QWidget(rows_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* text = new SelectableText(path, monospacedFont(11), &Palette::textPrimary, SelectableText::Fit::wrap, row);
    line->addWidget(text, 0, Qt::AlignTop);
    TextLabel* badge = nullptr;
    // The first path is the one marked as default.
    if (i == 0) {
      badge = new TextLabel(q(texts::defaultWorkspace), kitFont(9), &Palette::textSecondary, row);
      // On the path's first baseline.
      const qreal drop = QFontMetricsF(monospacedFont(11)).ascent() - QFontMetricsF(kitFont(9)).ascent();
      const int top = std::max(0, static_cast<int>(std::lround(drop)));
      badge->setContentsMargins(0, top, 0, 0);
      badge->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      badge->setFixedHeight(top + static_cast<int>(std::ceil(QFontMetricsF(kitFont(9)).height())));
      line->addWidget(badge, 0, Qt::AlignTop);
    }
    line->addStretch(1);
    line->addSpacing(8);
    auto* remove = new ChromeButton(ChromeButtonKind::secondary, false, true, row);
    remove->setLabel(ChromeGlyph::trash, q(texts::removeWorkspace), 13);
    remove->setAccessibleDescription(path);
    line->addWidget(remove, 0, Qt::AlignTop);
    // The result is not needed: a refusal shows through the notice.
    connect(remove, &QAbstractButton::clicked, this,
            [this, stored = paths[i]] { server_->removeWorkspace(stored); });
    rows_->layout()->addWidget(row);
    shownRows_.push_back({path, remove, badge});
  }
}

void TerminalWorkspaceCard::sync() {
  // Unchanged syncs keep the existing row widgets.
  if (shownPaths() != server_->terminalWorkspacePathList()) {
    rebuildRows();
    updateGeometry();
  }
  const bool empty = shownRows_.empty();
  empty_->setVisible(empty);
  rows_->setVisible(!empty);
  const bool canEdit = server_->canChangeSettings();
  add_->setEnabled(canEdit);
  // Every remove button follows the same edit permission as the add button.
  for (const auto& row : shownRows_) row.remove->setEnabled(canEdit);
  QPointer<ServerRuntime> server = server_;
  setNotice(server_->terminalConfigurationMessage(), InlineNoticeTone::warn, [server] {
    // Dismissing clears the runtime's configuration message; the QPointer makes this a no-op once
    // the runtime is gone.
    if (server) server->setTerminalConfigurationMessage(std::nullopt);
  });
}

QSize TerminalWorkspaceCard::sizeHint() const {
  // The card is as wide as its widest line unwrapped, as far as the room allows.
  int width = 0;
  // The candidates are the explanation's hint, the add button's parent widget, the explanation
  // text's unwrapped advance, and each row's hint.
  for (QWidget* row : {static_cast<QWidget*>(explanation_), static_cast<QWidget*>(add_->parentWidget())}) {
    width = std::max(width, row->sizeHint().width());
  }
  width = std::max(width, static_cast<int>(std::ceil(QFontMetricsF(kitFont(10)).horizontalAdvance(
                              explanation_->text()))));
  for (QWidget* row : rows_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    width = std::max(width, row->sizeHint().width());
  }
  // Padding is added on both sides, and the height is then whatever that width needs.
  width += 2 * padding;
  return {width, heightForWidth(width)};
}

}  // namespace tarrow::manager::setup::terminal
