/*
 * Builds the card that reports whether the command-line developer tools and Homebrew are present,
 * offers their installers, and holds the switches for allowing brew installs and the SSH agent.
 * The constructor lays out the rows and wires them up: buttons call the controller, and switches
 * write to the server runtime. Both objects' changed signals run sync, which rereads status,
 * activity and settings and sets every row's visibility and text. Each tool row is a ToolRow of
 * pill, waiting line, button and explanation, driven by showPill and showAction and read back
 * through viewOf. Missing actions are filled in by withDefaults, and every show of the card asks
 * the controller to detect again.
 */
#include "tarrow/manager/setup/terminal/TerminalDeveloperToolsCard.h"

#include "tarrow/manager/ServerRuntime.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/StatusViews.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/kit/TopAnchoredColumn.h"
#include "tarrow/manager/setup/terminal/TerminalCardTexts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tarrow::manager::setup::terminal {

using namespace kit;
using Activity = TerminalDeveloperToolsController::Activity;

namespace {

// Converts a UTF-8 C string from the card texts into a QString.
QString q(const char* text) { return QString::fromUtf8(text); }

// The hairline between the card's sections.
class Rule : public QWidget {
 public:
  // One pixel tall; paintEvent fills that whole strip with the hairline colour.
  Rule() { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::hairline()); }
};

// Makes a wrapping label with no parent; the layout it is later added to places it in the widget
// tree.
TextLabel* wrappingText(const char* text, QColor (*color)() = &Palette::textSecondary) {
  auto* label = new TextLabel(q(text), kitFont(10), color);
  label->setWrapping(true);
  return label;
}

// Makes an unparented button with an optional glyph and title at size 13; callers either add it to
// a layout or set its parent.
ChromeButton* compactButton(ChromeButtonKind kind, std::optional<ChromeGlyph> glyph, const char* title) {
  auto* button = new ChromeButton(kind, false, true);
  button->setLabel(glyph, q(title), 13);
  return button;
}

// Fills each action the caller left empty. Note the difference between the first two:
// launchCommandLineTools becomes a lambda that starts the installer only when called.
// downloadHomebrew is set to whatever downloadHomebrewPackage() returns, and that call happens
// here. An empty website host takes the standard Homebrew source's host.
DeveloperToolsCardActions withDefaults(DeveloperToolsCardActions actions) {
  if (!actions.launchCommandLineTools) {
    actions.launchCommandLineTools = [] { return TerminalDeveloperTools::launchCommandLineToolsInstaller(); };
  }
  if (!actions.downloadHomebrew) actions.downloadHomebrew = TerminalDeveloperTools::downloadHomebrewPackage();
  if (!actions.openInstaller) actions.openInstaller = &TerminalDeveloperTools::openInstaller;
  if (!actions.isAppleSilicon) actions.isAppleSilicon = &TerminalDeveloperTools::isAppleSilicon;
  if (actions.homebrewWebsiteHost.isEmpty()) {
    actions.homebrewWebsiteHost = TerminalDeveloperTools::HomebrewSource::standard().websiteHost;
  }
  return actions;
}

}  // namespace

// Unknown directory gives "not installed". Any developer directory containing ".app/" counts as
// inside an app bundle: "/Applications/X.app/Contents/Developer" gives the prefix plus the Xcode
// wording, while "/Library/Developer/CommandLineTools" gives the prefix plus the standalone
// wording.
QString commandLineToolsPillText(const TerminalDeveloperToolsStatus& status) {
  if (!status.developerDirectory) return q(texts::notInstalled);
  const bool insideXcode = status.developerDirectory->find(".app/") != std::string::npos;
  return q(texts::installedPrefix) + q(insideXcode ? texts::installedInXcode : texts::installedStandalone);
}

// With keys, the count sits between prefix and suffix, so a keyCount of 2 renders as prefix, "2",
// suffix. A kind value outside the three enumerators falls through to the unavailable text.
QString sshAgentStateText(const TerminalDeveloperToolsStatus::SSHAgent& agent) {
  using Kind = TerminalDeveloperToolsStatus::SSHAgent::Kind;
  switch (agent.kind) {
    case Kind::keys: return q(texts::sshKeysPrefix) + QString::number(agent.keyCount) + q(texts::sshKeysSuffix);
    case Kind::unavailable: return q(texts::sshAgentUnavailable);
    case Kind::noKeys: return q(texts::sshAgentNoKeys);
  }
  return q(texts::sshAgentUnavailable);
}

// ---- WaitingLine ----

WaitingLine::WaitingLine(QWidget* parent) : QWidget(parent) {
  // Spinner, elastic text and stop button in one margin-less row, 8 px apart.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  spinner_ = new ProgressSpinner(this);
  row->addWidget(spinner_, 0, Qt::AlignVCenter);
  text_ = new TextLabel(QString(), kitFont(10), &Palette::textSecondary, this);
  text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);  // cut at the end when the line is full
  row->addWidget(text_, 1, Qt::AlignVCenter);
  stop_ = compactButton(ChromeButtonKind::secondary, std::nullopt, texts::stopWaiting);
  stop_->setParent(this);
  row->addWidget(stop_, 0, Qt::AlignVCenter);
  // The 300 px cap matches the cap in sizeHint, so the hint never asks for more than the widget
  // may take.
  setMaximumWidth(300);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The stop click is re-emitted as this widget's own stopRequested signal.
  connect(stop_, &QAbstractButton::clicked, this, &WaitingLine::stopRequested);
}

// updateGeometry is needed because sizeHint depends on both the text and whether the stop button
// is hidden.
void WaitingLine::setLine(const QString& text, bool canStop) {
  text_->setText(text);
  stop_->setVisible(canStop);
  updateGeometry();
}

QString WaitingLine::text() const { return text_->text(); }

// The width is computed from the text's full advance, because the label's Ignored policy keeps it
// from driving the layout. For example, a 16 px spinner, 120 px of text and a 60 px stop button
// give 16+8+120+60+8 = 212; anything over 300 is clipped to 300. A hidden stop button adds nothing
// to either width or height. isHidden is used so the result holds before the widget is ever shown.
QSize WaitingLine::sizeHint() const {
  const int stop = stop_->isHidden() ? 0 : stop_->sizeHint().width() + 8;
  const int textWidth = static_cast<int>(std::ceil(QFontMetricsF(kitFont(10)).horizontalAdvance(text_->text())));
  const int width = std::min(300, spinner_->sizeHint().width() + 8 + textWidth + stop);
  const int height = std::max({spinner_->sizeHint().height(), text_->sizeHint().height(),
                               stop_->isHidden() ? 0 : stop_->sizeHint().height()});
  return {width, height};
}

// ---- The card ----

TerminalDeveloperToolsCard::TerminalDeveloperToolsCard(ServerRuntime* server, TerminalDeveloperToolsController* tools,
                                                       DeveloperToolsCardActions actions, NoticeClock* clock,
                                                       QWidget* parent)
    : TerminalCardFrame(Stack::vertical, 14, Width::full, clock != nullptr ? clock : &NoticeClock::system(), parent),
      server_(server),
      tools_(tools),
      actions_(withDefaults(std::move(actions))) {
  // Header row: the heading takes the stretch and the detect button sits at the right.
  auto* header = new QHBoxLayout;
  header->addWidget(new BlockHeading(ChromeGlyph::package, q(texts::toolsTitle), q(texts::toolsSubtitle), false), 1);
  header->addSpacing(8);
  detect_ = compactButton(ChromeButtonKind::secondary, ChromeGlyph::refresh, texts::detectAgain);
  header->addWidget(detect_, 0, Qt::AlignVCenter);
  addRow(header);

  // Tool rows are added to the card as they are built, so the order here is the order on screen,
  // with a hairline between them.
  commandLineTools_ = makeToolRow(q(texts::commandLineToolsTitle), q(texts::commandLineToolsDescription),
                                  q(texts::install));
  addRow(new Rule);
  homebrew_ = makeToolRow(q(texts::homebrewTitle), q(texts::homebrewDescription), q(texts::installOneClick));

  // Shown only when Homebrew was found; sync toggles it.
  brewSection_ = new QWidget;
  auto* brewColumn = new TopAnchoredColumn(6, brewSection_);
  brewSwitch_ = new CheckRow(q(texts::allowBrewInstall), std::nullopt, kitFont(11, QFont::Medium), brewSection_);
  brewColumn->addWidget(brewSwitch_);
  brewColumn->addWidget(wrappingText(texts::brewInstallExplanation));
  brewWarning_ = wrappingText(texts::brewInstallWarning);
  brewColumn->addWidget(brewWarning_);
  addRow(brewSection_);

  addRow(new Rule);

  auto* sshSection = new QWidget;
  auto* sshColumn = new TopAnchoredColumn(6, sshSection);
  sshSwitch_ = new CheckRow(q(texts::allowSSHAgent), std::nullopt, kitFont(11, QFont::Medium), sshSection);
  sshColumn->addWidget(sshSwitch_);
  sshColumn->addWidget(wrappingText(texts::sshAgentExplanation));
  // The pill and text line under the SSH switch; sync shows it only when the switch is on and a
  // status is known.
  sshLine_ = new QWidget(sshSection);
  auto* sshRow = new QHBoxLayout(sshLine_);
  sshRow->setContentsMargins(0, 0, 0, 0);
  sshRow->setSpacing(6);
  sshPill_ = new StatusPill(q(texts::sshKeysPill), StatusPillKind::off, sshLine_);
  sshRow->addWidget(sshPill_, 0, Qt::AlignVCenter);
  sshText_ = new TextLabel(QString(), kitFont(10), &Palette::textSecondary, sshLine_);
  sshText_->setWrapping(true);
  sshRow->addWidget(sshText_, 1, Qt::AlignVCenter);
  sshColumn->addWidget(sshLine_);
  addRow(sshSection);

  // Notice shown while the server's process is running.
  running_ = wrappingText(texts::runningNotice);
  addRow(running_);

  // sync disables this button whenever the controller is not idle.
  connect(detect_, &QAbstractButton::clicked, this, [this] { tools_->refresh(); });
  connect(commandLineTools_.button, &QAbstractButton::clicked, this, [this] {
    // Starts the install only from the idle state, even if the click reaches here.
    if (tools_->activity() != Activity::idle) return;
    tools_->installCommandLineTools(actions_.launchCommandLineTools);
  });
  connect(homebrew_.button, &QAbstractButton::clicked, this,
          [this] { tools_->installHomebrew(actions_.downloadHomebrew, actions_.openInstaller); });
  // Either row's stop button cancels the controller's single wait.
  for (auto* waiting : {commandLineTools_.waiting, homebrew_.waiting}) {
    connect(waiting, &WaitingLine::stopRequested, this, [this] { tools_->cancelWaiting(); });
  }
  // The switches only write settings; their shown on state is set by sync from the stored
  // settings.
  connect(brewSwitch_, &CheckRow::toggled, this, [this](bool on) { server_->setAllowsBrewInstall(on); });
  connect(sshSwitch_, &CheckRow::toggled, this, [this](bool on) { server_->setAllowsSSHAgent(on); });
  connect(server_, &ServerRuntime::changed, this, &TerminalDeveloperToolsCard::sync);
  connect(tools_, &TerminalDeveloperToolsController::changed, this, &TerminalDeveloperToolsCard::sync);
  // Initial pass so the card matches current state before any changed signal arrives.
  sync();
}

// One horizontal line holds the text column (title with pill, then a wrapping description) with
// the stretch, then the waiting line, action button and explanation at the right. The line is
// added as a card row before the handles are returned. The pill starts empty and off until
// showPill fills it.
TerminalDeveloperToolsCard::ToolRow TerminalDeveloperToolsCard::makeToolRow(const QString& title,
                                                                           const QString& description,
                                                                           const QString& buttonTitle) {
  ToolRow row{};
  auto* line = new QHBoxLayout;
  line->setSpacing(12);
  auto* texts = new QWidget;
  auto* column = new TopAnchoredColumn(4, texts);
  auto* titleLine = new QWidget(texts);
  auto* titleRow = new QHBoxLayout(titleLine);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(8);
  titleRow->addWidget(new TextLabel(title, kitFont(11, QFont::Medium), &Palette::textPrimary, titleLine), 0,
                      Qt::AlignVCenter);
  row.pill = new StatusPill(QString(), StatusPillKind::off, titleLine);
  titleRow->addWidget(row.pill, 0, Qt::AlignVCenter);
  titleRow->addStretch(1);
  column->addWidget(titleLine);
  auto* descriptionLabel = new TextLabel(description, kitFont(10), &Palette::textSecondary, texts);
  descriptionLabel->setWrapping(true);
  column->addWidget(descriptionLabel);
  line->addWidget(texts, 1);
  line->addSpacing(8);

  // Created unparented; the layout places it once the line is installed in the card.
  row.waiting = new WaitingLine;
  line->addWidget(row.waiting, 0, Qt::AlignVCenter | Qt::AlignRight);
  // The title goes through UTF-8 because compactButton takes a C string.
  row.button = compactButton(ChromeButtonKind::primary, std::nullopt, buttonTitle.toUtf8().constData());
  line->addWidget(row.button, 0, Qt::AlignVCenter);
  row.explanation = new TextLabel(QString(), kitFont(10), &Palette::textSecondary);
  row.explanation->setWrapping(true);
  row.explanation->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Height-for-width lets the wrapped explanation grow taller inside its 220 px limit.
  QSizePolicy explanationPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  explanationPolicy.setHeightForWidth(true);
  row.explanation->setSizePolicy(explanationPolicy);
  row.explanation->setMaximumWidth(220);
  line->addWidget(row.explanation, 0, Qt::AlignVCenter);
  addRow(line);
  return row;
}

// An empty optional hides the pill and leaves the last stored text and kind untouched. Otherwise
// the text and kind are kept on the row as well, so viewOf can report them without asking the
// pill.
void TerminalDeveloperToolsCard::showPill(ToolRow& row, std::optional<std::pair<QString, StatusPillKind>> pill) {
  row.pill->setVisible(pill.has_value());
  if (!pill) return;
  row.pillText = pill->first;
  row.pillKind = pill->second;
  row.pill->setPill(pill->first, pill->second);
  row.pill->updateGeometry();
}

// waiting carries the line's text and whether its stop button shows. showsButton only sets
// visibility; enabling is done separately in sync.
void TerminalDeveloperToolsCard::showAction(ToolRow& row, std::optional<std::pair<QString, bool>> waiting,
                                            bool showsButton, std::optional<QString> explanation) {
  row.waiting->setVisible(waiting.has_value());
  if (waiting) row.waiting->setLine(waiting->first, waiting->second);
  row.button->setVisible(showsButton);
  row.explanation->setVisible(explanation.has_value());
  if (explanation) row.explanation->setText(*explanation);
}

void TerminalDeveloperToolsCard::sync() {
  const auto& status = tools_->status();
  const Activity activity = tools_->activity();
  const bool idle = activity == Activity::idle;
  // Detection may only be started again while no install or wait is in progress.
  detect_->setEnabled(idle);

  // Command-line tools.
  const bool hasTools = status && status->developerDirectory;
  if (status) {
    showPill(commandLineTools_, std::pair{commandLineToolsPillText(*status), hasTools ? StatusPillKind::ok : StatusPillKind::off});
  } else {
    showPill(commandLineTools_, std::nullopt);
  }
  // While waiting, only the waiting line with its stop button shows. Otherwise the install button
  // shows only when the status is known and no developer directory was found.
  if (activity == Activity::waitingForCommandLineTools) {
    showAction(commandLineTools_, std::pair{q(texts::waitingForCommandLineTools), true}, false, std::nullopt);
  } else {
    showAction(commandLineTools_, std::nullopt, status && !hasTools, std::nullopt);
  }
  commandLineTools_.button->setEnabled(idle);

  // Homebrew.
  const bool hasHomebrew = status && status->homebrewPrefix;
  if (status) {
    showPill(homebrew_, std::pair{q(hasHomebrew ? texts::installed : texts::notInstalled),
                                  hasHomebrew ? StatusPillKind::ok : StatusPillKind::off});
  } else {
    showPill(homebrew_, std::nullopt);
  }
  // The branches are checked in order, and the first match wins: waiting (stoppable), downloading
  // (not stoppable), unknown or already installed (nothing), not Apple silicon (website
  // explanation), developer tools present (install button). What is left means tools missing, so
  // the row asks for them first. For example, a known status with no Homebrew and no developer
  // directory on Apple silicon reaches the last branch.
  if (activity == Activity::waitingForHomebrew) {
    showAction(homebrew_, std::pair{q(texts::waitingForHomebrew), true}, false, std::nullopt);
  } else if (activity == Activity::downloadingHomebrew) {
    showAction(homebrew_, std::pair{q(texts::downloadingHomebrew), false}, false, std::nullopt);
  } else if (!status || hasHomebrew) {
    showAction(homebrew_, std::nullopt, false, std::nullopt);
  } else if (!actions_.isAppleSilicon()) {
    showAction(homebrew_, std::nullopt, false,
               q(texts::appleSiliconOnlyPrefix) + QLatin1Char(' ') + actions_.homebrewWebsiteHost + QLatin1Char(' ') +
                   q(texts::appleSiliconOnlySuffix));
  } else if (hasTools) {
    showAction(homebrew_, std::nullopt, true, std::nullopt);
  } else {
    showAction(homebrew_, std::nullopt, false, q(texts::commandLineToolsFirst));
  }
  homebrew_.button->setEnabled(idle);

  // The switches.
  const TerminalSandboxSettings& settings = server_->terminalSettings();
  const bool canEdit = server_->canChangeSettings();
  // The brew-install switch is offered only when Homebrew was found.
  brewSection_->setVisible(hasHomebrew);
  brewSwitch_->setShownOn(settings.allowsBrewInstall);
  brewSwitch_->setEnabled(canEdit);
  // Kept as a function pointer so brewWarningColor() can report the colour in use; the warning
  // turns to the warning colour while brew installs are allowed.
  brewWarningColor_ = settings.allowsBrewInstall ? &Palette::warningText : &Palette::textSecondary;
  brewWarning_->setColorFunction(brewWarningColor_);
  sshSwitch_->setShownOn(settings.allowsSSHAgent);
  sshSwitch_->setEnabled(canEdit);
  // Pill and text are refreshed whenever a status exists, even while the line is hidden.
  sshLine_->setVisible(settings.allowsSSHAgent && status.has_value());
  if (status) {
    const auto& agent = status->sshAgent;
    // A keys kind with a count of 0 still gives an off pill, while the text shows the 0.
    const bool hasKeys = agent.kind == TerminalDeveloperToolsStatus::SSHAgent::Kind::keys && agent.keyCount >= 1;
    sshPillKind_ = hasKeys ? StatusPillKind::ok : StatusPillKind::off;
    sshPill_->setPill(q(texts::sshKeysPill), sshPillKind_);
    sshText_->setText(sshAgentStateText(agent));
  }
  // The process may be absent, so it is checked before isRunning.
  running_->setVisible(server_->process() && server_->process()->isRunning());

  // The dismiss callback holds a QPointer, so it does nothing once the controller has been
  // destroyed.
  QPointer<TerminalDeveloperToolsController> controller = tools_;
  setNotice(tools_->message(), tools_->messageIsWarning() ? InlineNoticeTone::warn : InlineNoticeTone::ok, [controller] {
    if (controller) controller->dismissMessage();
  });
  // Forces a new layout pass so rows shown or hidden above take or give back their room.
  content()->layout()->invalidate();
  updateGeometry();
}

// Reports only the parts that are not hidden, leaving hidden ones at their defaults. isHidden
// reflects the explicit visibility set by sync, so this works even when the card itself is not on
// screen.
TerminalDeveloperToolsCard::ToolRowView TerminalDeveloperToolsCard::viewOf(const ToolRow& row) const {
  ToolRowView view{};
  if (!row.pill->isHidden()) {
    view.pillText = row.pillText;
    view.pillKind = row.pillKind;
  }
  view.button = row.button->isHidden() ? nullptr : row.button;
  if (!row.waiting->isHidden()) {
    view.waitingText = row.waiting->text();
    if (!row.waiting->stopButton()->isHidden()) view.stopButton = row.waiting->stopButton();
  }
  if (!row.explanation->isHidden()) view.explanation = row.explanation->text();
  return view;
}

TerminalDeveloperToolsCard::ToolRowView TerminalDeveloperToolsCard::commandLineToolsRow() const {
  return viewOf(commandLineTools_);
}
TerminalDeveloperToolsCard::ToolRowView TerminalDeveloperToolsCard::homebrewRow() const { return viewOf(homebrew_); }

bool TerminalDeveloperToolsCard::showsBrewInstallSection() const { return !brewSection_->isHidden(); }

QColor TerminalDeveloperToolsCard::brewWarningColor() const { return brewWarningColor_(); }

// Empty while the SSH line is hidden; otherwise the pill kind and agent text last set by sync.
std::optional<std::pair<StatusPillKind, QString>> TerminalDeveloperToolsCard::sshAgentLine() const {
  if (sshLine_->isHidden()) return std::nullopt;
  return std::pair{sshPillKind_, sshText_->text()};
}

bool TerminalDeveloperToolsCard::showsRunningNotice() const { return !running_->isHidden(); }

// Each time the card is shown, detection runs again.
void TerminalDeveloperToolsCard::showEvent(QShowEvent* event) {
  TerminalCardFrame::showEvent(event);
  tools_->refresh();
}

}  // namespace tarrow::manager::setup::terminal
