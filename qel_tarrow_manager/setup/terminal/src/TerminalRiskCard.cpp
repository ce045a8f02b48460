/*
 * Builds the card that lists every terminal risk item as a check row, grouped under files, git and
 * other. Toggling a row writes that item's allowance to the server runtime. The runtime's changed
 * signal runs sync, which sets each row's state from the allowed set, enables rows only when
 * settings may be changed, and shows the runtime's settings message as a dismissible warning.
 */
#include "tarrow/manager/setup/terminal/TerminalRiskCard.h"

#include "tarrow/manager/ServerRuntime.h"
#include "tarrow/manager/TerminalSandboxSettings.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/kit/TopAnchoredColumn.h"
#include "tarrow/manager/setup/terminal/TerminalCardTexts.h"

#include <QPointer>

namespace tarrow::manager::setup::terminal {

using namespace kit;

namespace {
QString q(const char* text) { return QString::fromUtf8(text); }
}  // namespace

TerminalRiskCard::TerminalRiskCard(ServerRuntime* server, NoticeClock* clock, QWidget* parent)
    : TerminalCardFrame(Stack::vertical, 12, Width::full, clock != nullptr ? clock : &NoticeClock::system(), parent),
      server_(server) {
  addRow(new BlockHeading(ChromeGlyph::shield, q(texts::riskTitle), std::nullopt, false));
  auto* explanation = new TextLabel(q(texts::riskExplanation), kitFont(10), &Palette::textSecondary);
  explanation->setWrapping(true);
  addRow(explanation);
  // Groups appear in this order, and only items in these three groups get a row.
  for (auto group : {TerminalRiskItem::Group::files, TerminalRiskItem::Group::git, TerminalRiskItem::Group::other}) {
    auto* section = new QWidget;
    auto* column = new TopAnchoredColumn(6, section);
    const QString title = q(rawValue(group));
    groupTitles_ << title;
    column->addWidget(new TextLabel(title, kitFont(10, QFont::DemiBold), &Palette::textPrimary, section));
    for (const auto& item : TerminalRiskItem::all()) {
      if (item.group != group) continue;
      auto* row = new CheckRow(QString::fromStdString(item.title), QString::fromStdString(item.detail), kitFont(11),
                               section);
      column->addWidget(row);
      // Rows are found by item id; a repeated id would leave only the last row in the map and so
      // in sync.
      rows_[item.id] = row;
      // The id is captured by value, so each row writes its own item.
      connect(row, &CheckRow::toggled, this, [this, id = item.id](bool on) { server_->setRiskItem(id, on); });
    }
    addRow(section);
  }
  connect(server_, &ServerRuntime::changed, this, &TerminalRiskCard::sync);
  sync();
}

CheckRow* TerminalRiskCard::row(const std::string& itemId) const {
  auto found = rows_.find(itemId);
  // Unknown ids give nullptr.
  return found == rows_.end() ? nullptr : found->second;
}

void TerminalRiskCard::sync() {
  const bool canEdit = server_->canChangeSettings();
  const auto& allowed = server_->terminalSettings().allowedItems;
  for (const auto& [id, row] : rows_) {
    // A row shows on exactly when its id is in the allowed set.
    row->setShownOn(allowed.count(id) > 0);
    row->setEnabled(canEdit);
  }
  // The dismiss callback holds a QPointer, so it does nothing once the runtime is gone.
  QPointer<ServerRuntime> server = server_;
  setNotice(server_->terminalSettingsMessage(), InlineNoticeTone::warn, [server] {
    if (server) server->dismissTerminalSettingsMessage();
  });
}

}  // namespace tarrow::manager::setup::terminal
