/*
 * Builds a one-line summary card of the terminal settings with an adjust button. The summary line
 * joins three parts: how many risk items are allowed and denied, the home mode, and whether brew
 * installs are allowed. The runtime's changed signal runs sync, which rebuilds the heading only
 * when that line's text changes. The adjust button calls the callback given at construction.
 */
#include "tarrow/manager/setup/terminal/TerminalSettingsSummary.h"

#include "tarrow/manager/ServerRuntime.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/setup/terminal/TerminalCardTexts.h"

#include <QBoxLayout>

namespace tarrow::manager::setup::terminal {

using namespace kit;

namespace {
QString q(const char* text) { return QString::fromUtf8(text); }
}  // namespace

// The denied count is total minus allowed: 3 allowed of 10 gives prefix, "3", middle, "7", suffix.
QString riskItemsSummaryText(std::int64_t allowed, std::int64_t total) {
  return q(texts::riskSummaryPrefix) + QString::number(allowed) + q(texts::riskSummaryMiddle) +
         QString::number(total - allowed) + q(texts::riskSummarySuffix);
}

QString homeModeSummaryText(TerminalHomeMode mode) {
  return q(texts::homeSummaryPrefix) +
         q(mode == TerminalHomeMode::shared ? texts::homeModeShared : texts::homeModePerWorkspace);
}

QString terminalSettingsSummaryLine(const TerminalSandboxSettings& settings) {
  const auto& items = TerminalRiskItem::all();
  std::int64_t allowed = 0;
  // Only ids of known items are counted, so allowed ids that match no item never raise the count
  // above the total.
  for (const auto& item : items) allowed += settings.allowedItems.count(item.id) > 0 ? 1 : 0;
  const QString separator = q(texts::summarySeparator);
  return riskItemsSummaryText(allowed, static_cast<std::int64_t>(items.size())) + separator +
         homeModeSummaryText(settings.homeMode) + separator + q(texts::brewSummaryPrefix) +
         q(settings.allowsBrewInstall ? texts::brewSummaryAllowed : texts::brewSummaryOff);
}

TerminalSettingsSummary::TerminalSettingsSummary(ServerRuntime* server, std::function<void()> onAdjust, QWidget* parent)
    : TerminalCardFrame(Stack::horizontal, 12, Width::full, nullptr, parent), server_(server) {
  adjust_ = new ChromeButton(ChromeButtonKind::secondary, false, true);
  adjust_->setLabel(std::nullopt, q(texts::adjust), 13);
  // The heading is inserted later at index 0 by sync, so the adjust button ends up at the right
  // after this spacing.
  horizontalStack()->addSpacing(8);
  addRow(adjust_);
  horizontalStack()->setAlignment(adjust_, Qt::AlignVCenter);
  // The callback moves into the lambda; an empty one makes the click do nothing.
  connect(adjust_, &QAbstractButton::clicked, this, [onAdjust = std::move(onAdjust)] {
    if (onAdjust) onAdjust();
  });
  connect(server_, &ServerRuntime::changed, this, &TerminalSettingsSummary::sync);
  sync();
}

QString TerminalSettingsSummary::shownLine() const { return line_; }

void TerminalSettingsSummary::sync() {
  const QString line = terminalSettingsSummaryLine(server_->terminalSettings());
  // The first call always builds a heading; later calls with the same line return early.
  if (line == line_ && heading_ != nullptr) return;
  line_ = line;
  // The heading draws its subtitle as it was made: a new line makes a new heading.
  auto* heading = new BlockHeading(ChromeGlyph::shield, q(texts::summaryTitle), line_, false, content());
  if (heading_ != nullptr) {
    // The old heading takes no more room at once and is deleted after pending events; the new one
    // takes its place in the stack.
    horizontalStack()->replaceWidget(heading_, heading);
    heading_->hide();
    heading_->deleteLater();
    heading->show();
  } else {
    horizontalStack()->insertWidget(0, heading, 1, Qt::AlignVCenter);
  }
  heading_ = heading;
}

}  // namespace tarrow::manager::setup::terminal
