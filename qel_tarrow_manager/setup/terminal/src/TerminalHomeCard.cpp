/*
 * Builds the card for choosing how terminal home folders are shared. It also shows the homes
 * folder and its measured size and offers to clear them. The picker and clear button write to the
 * server runtime, and the runtime's changed signal runs sync, which sets the picker, the enabled
 * states and the size label. The size is requested on every show and again when the server process
 * appears, ends or goes away while the card is visible; measuredAt_ records the process phase of
 * the last request.
 */
#include "tarrow/manager/setup/terminal/TerminalHomeCard.h"

#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/ServerRuntime.h"
#include "tarrow/manager/TerminalSandboxSettings.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/setup/terminal/TerminalCardTexts.h"

#include <QHBoxLayout>
#include <cmath>

namespace tarrow::manager::setup::terminal {

using namespace kit;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

// Indexed by picker segment, so its order must match the labels given to the picker below.
constexpr TerminalHomeMode kModes[] = {TerminalHomeMode::shared, TerminalHomeMode::perWorkspace};

// A number with at most `decimals` fraction digits, trailing zeros dropped.
QString trimmed(double value, int decimals) {
  // Only text with a decimal point loses trailing zeros: 1.50 at 2 decimals becomes "1.5", 12.00
  // becomes "12", and 100 at 0 decimals keeps "100".
  QString text = QString::number(value, 'f', decimals);
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  return text;
}

}  // namespace

// Uses powers of 1000. Zero prints as "Zero KB" and magnitudes under 1000 print as whole bytes.
// The sign is put back in front at the end.
QString fileCountStyleBytes(std::int64_t bytes) {
  if (bytes == 0) return QStringLiteral("Zero KB");
  const bool negative = bytes < 0;
  const double magnitude = std::fabs(static_cast<double>(bytes));
  QString text;
  if (magnitude < 1000) {
    // Exactly 1 byte takes the singular unit.
    text = QString::number(static_cast<long long>(magnitude)) + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
  } else {
    // Whole kilobytes, one decimal for megabytes, two above: the adaptive style.
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    // The value is rounded at the current unit's precision before the comparison, so a value that
    // would print as 1000 moves up. For example, 999950 bytes is 999.95 KB, which rounds to 1000
    // at 0 decimals. It becomes 0.99995 MB, which is "1.0" at 1 decimal and is trimmed to "1 MB".
    // EB is the last unit, so larger values stay in EB.
    double value = magnitude / 1000;
    size_t unit = 0;
    while (unit + 1 < std::size(units)) {
      const double scale = std::pow(10.0, decimals[unit]);
      if (std::round(value * scale) / scale < 1000) break;
      value /= 1000;
      ++unit;
    }
    text = trimmed(value, decimals[unit]) + QLatin1Char(' ') + QLatin1String(units[unit]);
  }
  return negative ? QLatin1Char('-') + text : text;
}

QString homesSizeText(std::int64_t bytes) { return q(texts::homesSizePrefix) + QLatin1Char(' ') + fileCountStyleBytes(bytes); }

TerminalHomeCard::TerminalHomeCard(ServerManager* manager, ServerRuntime* server, QWidget* parent)
    : TerminalCardFrame(Stack::vertical, 12, Width::full, nullptr, parent), server_(server) {
  // A null manager stops the program; here the manager is read only once, for the homes folder
  // path.
  if (manager == nullptr) qFatal("TerminalHomeCard needs the application's ServerManager");
  addRow(new BlockHeading(ChromeGlyph::terminal, q(texts::homeTitle), std::nullopt, false));

  picker_ = new SegmentedPicker({q(texts::homeModeShared), q(texts::homeModePerWorkspace)});
  picker_->setAccessibleName(q(texts::homeTitle));
  auto* pickerRow = new QHBoxLayout;
  pickerRow->addWidget(picker_);
  pickerRow->addStretch(1);
  addRow(pickerRow);

  auto* explanation = new TextLabel(q(texts::homeExplanation), kitFont(10), &Palette::textSecondary);
  explanation->setWrapping(true);
  addRow(explanation);

  auto* folderRow = new QHBoxLayout;
  folderRow->setSpacing(8);
  // The folder path is fixed at construction and elided in the middle when it does not fit.
  folder_ = new SelectableText(QString::fromStdString(manager->context().toolHomesFolder().string()), monospacedFont(9),
                               &Palette::textSecondary, SelectableText::Fit::elideMiddle);
  folderRow->addWidget(folder_, 1, Qt::AlignVCenter);
  folderRow->addSpacing(8);
  size_ = new TextLabel(QString(), kitFont(9), &Palette::textSecondary);
  folderRow->addWidget(size_, 0, Qt::AlignVCenter);
  clear_ = new ChromeButton(ChromeButtonKind::secondary, false, true);
  clear_->setLabel(ChromeGlyph::trash, q(texts::clearHomes), 13);
  folderRow->addWidget(clear_, 0, Qt::AlignVCenter);
  addRow(folderRow);

  connect(picker_, &SegmentedPicker::chosen, this, [this](int index) {
    // A refusal leaves the stored mode, which the next sync shows again.
    server_->setTerminalHomeMode(kModes[index]);
    sync();
  });
  connect(clear_, &QAbstractButton::clicked, this, [this] { server_->clearTerminalHomes(); });
  connect(server_, &ServerRuntime::changed, this, &TerminalHomeCard::sync);
  sync();
}

QString TerminalHomeCard::shownFolder() const { return folder_->fullText(); }

std::optional<QString> TerminalHomeCard::shownSize() const {
  if (size_->isHidden()) return std::nullopt;
  return size_->text();
}

// No process means none; otherwise running or ended, as the process reports.
TerminalHomeCard::ProcessPhase TerminalHomeCard::processPhase() const {
  if (!server_->process()) return ProcessPhase::none;
  return server_->process()->isRunning() ? ProcessPhase::running : ProcessPhase::ended;
}

void TerminalHomeCard::showEvent(QShowEvent* event) {
  TerminalCardFrame::showEvent(event);
  // Records the phase this measurement belongs to. Until the first show, measuredAt_ is empty and
  // sync never triggers a measurement.
  measuredAt_ = processPhase();
  server_->refreshTerminalHomesSize();
}

void TerminalHomeCard::sync() {
  const bool canEdit = server_->canChangeSettings();
  const TerminalHomeMode mode = server_->terminalSettings().homeMode;
  // Any mode other than shared selects the second segment.
  picker_->setSelected(mode == TerminalHomeMode::shared ? 0 : 1);
  picker_->setEnabled(canEdit);
  clear_->setEnabled(canEdit);
  // The size label is hidden while the runtime has no size.
  if (auto size = server_->terminalHomesSize()) {
    size_->setText(homesSizeText(*size));
    size_->updateGeometry();
    size_->show();
  } else {
    size_->hide();
  }
  // Measured again when the gateway's process comes, ends or goes, while shown.
  if (isVisible() && measuredAt_ && *measuredAt_ != processPhase()) {
    measuredAt_ = processPhase();
    server_->refreshTerminalHomesSize();
  }
}

}  // namespace tarrow::manager::setup::terminal
