/*
 * Shows whether Accessibility and Screen Recording are granted, and offers a settings button per
 * missing privilege, a relaunch button and a reset button. The constructor reads one report from
 * the session and builds the rows, spacers and notice lines held in Parts; apply() is the single
 * place that turns the stored flags and problem texts into widget state. While the card is shown,
 * a chain of clock passes re-reads the privileges, keeps the drag helper in step and tells the
 * owner on the first pass and on each change. Every deferred callback holds a weak copy of alive_
 * and does nothing once the card is gone. The safety card below shares only the painted surface.
 */
#include "tarrow/manager/setup/computeruse/ComputerUsePermissionsCard.h"

#include "ClockTokens.h"
#include "WrappingText.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/StatusViews.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/setup/computeruse/PermissionDragHelper.h"
#include "tarrow/manager/setup/computeruse/PermissionTexts.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace tarrow::manager::setup {

using namespace kit;
namespace texts = permission_texts;

namespace {

// The texts are UTF-8 literals; fromUtf8 decodes them as UTF-8 whatever the locale, so the Chinese
// characters survive.
QString tr8(const char* text) { return QString::fromUtf8(text); }

// One privilege: title and detail, the status pill, and the settings button while the
// privilege is missing.
class PrivilegeRow : public QWidget {
 public:
  // A new row looks like a missing privilege: grey pill and visible button. The card's apply()
  // sets the real state straight after building.
  PrivilegeRow(const char* title, const char* detail, QWidget* parent) : QWidget(parent) {
    status.title = tr8(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 9, 10, 9);
    row->setSpacing(9);
    auto* labels = new QVBoxLayout;
    labels->setSpacing(3);
    labels->addWidget(new TextLabel(tr8(title), kitFont(11, QFont::Medium), &Palette::textPrimary, this));
    // A narrow column wraps the detail rather than cutting it off.
    labels->addWidget(wrappingText(tr8(detail), kitFont(9), &Palette::textSecondary, this));
    row->addLayout(labels, 1);  // the row's spacing keeps the pill at least 8 away
    pill = new StatusPill(tr8(texts::notGranted), StatusPillKind::off, this);
    row->addWidget(pill, 0, Qt::AlignVCenter);
    button = new ChromeButton(ChromeButtonKind::secondary, false, true, this);
    button->setLabel(std::nullopt, tr8(texts::openSettings));
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  // The pill and the status copy are set together, so what the card's status accessors return is
  // what the row shows.
  void setPresent(bool present) {
    status.value = tr8(present ? texts::granted : texts::notGranted);
    status.kind = present ? StatusPillKind::ok : StatusPillKind::off;
    pill->setPill(status.value, status.kind);
    button->setVisible(!present);
  }

  // Copy of the pill's text and kind, kept because the card reads the status back from here and
  // not from the pill.
  StatusPillItem status;
  StatusPill* pill;
  ChromeButton* button;
};

// The two rows in a rounded box with a hairline between them and around them.
class PrivilegeList : public QWidget {
 public:
  // Zero margins and spacing put the rows flush against the outline painted below. The divider is
  // an empty one-point widget that only reserves the line's place in the layout.
  PrivilegeList(PrivilegeRow* first, PrivilegeRow* second, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(first);
    divider_ = new QWidget(this);
    divider_->setFixedHeight(1);
    column->addWidget(divider_);
    column->addWidget(second);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The divider paints nothing itself; its strip is filled here from the geometry the layout
    // gave it.
    painter.fillRect(divider_->geometry(), Palette::hairline());
    strokeHairline(painter, continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5),
                   Palette::hairline());
  }

 private:
  QWidget* divider_;
};

// An info glyph, a wrapping line of text and, when given, a button at the end.
class NoticeLine : public QWidget {
 public:
  // With a null buttonTitle no button is made and button stays nullptr, so callers may connect the
  // button only on lines built with a title.
  NoticeLine(const QString& text, const char* buttonTitle, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    icon = new ChromeIcon(ChromeGlyph::info, 12, this);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    label = wrappingText(text, kitFont(10), &Palette::textSecondary, this);
    row->addWidget(label, 1, Qt::AlignVCenter);
    if (buttonTitle != nullptr) {
      label->setContentsMargins(0, 0, 1, 0);  // with the spacing, at least 8 before the button
      button = new ChromeButton(ChromeButtonKind::secondary, false, true, this);
      button->setLabel(std::nullopt, tr8(buttonTitle));
      row->addWidget(button, 0, Qt::AlignVCenter);
    }
  }
  // Only the glyph is recoloured here; the label takes its colour from its own colour function.
  void applyColors(QColor color) { icon->setColor(color); }

  ChromeIcon* icon;
  TextLabel* label;
  ChromeButton* button = nullptr;
};

}  // namespace

// Plain pointers to children of the card; the Qt parent chain owns them. The spacers are separate
// widgets so that hiding a notice can also hide the 7-point gap above it.
struct ComputerUsePermissionsCard::Parts {
  PrivilegeRow* accessibilityRow;
  PrivilegeRow* screenRecordingRow;
  NoticeLine* relaunch;
  QWidget* resetSpacer;
  NoticeLine* reset;
  QWidget* explanationSpacer;
  NoticeLine* explanation;
};

// Shared by both cards. The outline stops 2.5 above the bottom, which leaves room for the shadow
// that the extra 2 points of the layouts' bottom margin provide.
void paintPermissionCardSurface(QWidget& card) {
  QPainter painter(&card);
  painter.setRenderHint(QPainter::Antialiasing);
  // The bottom 2 points are the shadow's.
  QPainterPath shape = continuousRoundedRect(QRectF(card.rect()).adjusted(0.5, 0.5, -0.5, -2.5), 10);
  drawCardShadow(painter, shape);
  painter.fillPath(shape, Palette::cardBackground());
  strokeHairline(painter, shape, Palette::hairline());
}

namespace {

QWidget* fixedSpacer(int height, QWidget* parent) {
  auto* spacer = new QWidget(parent);
  spacer->setFixedHeight(height);
  return spacer;
}

}  // namespace

// Every poll and button goes through the session or the clock, so the card refuses to exist
// without them. The first report is read synchronously, so the card shows real state before any
// poll runs.
ComputerUsePermissionsCard::ComputerUsePermissionsCard(PermissionsEnvironment environment,
                                                       std::function<void(bool)> onPermissionsChange, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), onPermissionsChange_(std::move(onPermissionsChange)),
      parts_(std::make_unique<Parts>()) {
  if (environment_.session == nullptr || environment_.clock == nullptr) {
    qFatal("ComputerUsePermissionsCard needs a desktop session and a clock");
  }
  const PrivilegeReport report = environment_.session->privileges();
  accessibility_ = report.accessibility;
  screenRecording_ = report.screenRecording;
  if (!report.desktopUsable) desktopProblem_ = tr8(texts::noDesktopPrefix) + report.detail;

  auto* column = new QVBoxLayout(this);
  // 17 on every side plus the 2 points kept for the shadow under the painted surface.
  column->setContentsMargins(17, 17, 17, 17 + 2);
  column->setSpacing(0);
  column->addWidget(new BlockHeading(ChromeGlyph::shield, tr8(texts::cardTitle), tr8(texts::cardSubtitle), false, this));
  column->addSpacing(14);

  parts_->accessibilityRow = new PrivilegeRow(texts::accessibilityList, texts::accessibilityDetail, this);
  parts_->screenRecordingRow = new PrivilegeRow(texts::screenRecordingList, texts::screenRecordingDetail, this);
  column->addWidget(new PrivilegeList(parts_->accessibilityRow, parts_->screenRecordingRow, this));
  // Lambdas rather than direct slots: clicked carries a bool, and some request methods take a
  // completion that must stay empty for a plain click.
  connect(parts_->accessibilityRow->button, &QAbstractButton::clicked, this,
          [this] { requestAccessibilityPermission(); });
  connect(parts_->screenRecordingRow->button, &QAbstractButton::clicked, this,
          [this] { requestScreenRecordingPermission(); });

  column->addSpacing(13);
  parts_->relaunch = new NoticeLine(tr8(texts::relaunchNotice), texts::relaunchButton, this);
  column->addWidget(parts_->relaunch);
  connect(parts_->relaunch->button, &QAbstractButton::clicked, this, [this] { relaunch(); });

  parts_->resetSpacer = fixedSpacer(7, this);
  column->addWidget(parts_->resetSpacer);
  parts_->reset = new NoticeLine(tr8(texts::resetNotice), texts::resetButton, this);
  column->addWidget(parts_->reset);
  connect(parts_->reset->button, &QAbstractButton::clicked, this, [this] { resetPermissions(); });

  parts_->explanationSpacer = fixedSpacer(7, this);
  column->addWidget(parts_->explanationSpacer);
  // No button and no text yet; apply() fills it in and decides whether it and its spacer are
  // shown.
  parts_->explanation = new NoticeLine(QString(), nullptr, this);
  parts_->explanation->label->setColorFunction(&Palette::warningText);
  column->addWidget(parts_->explanation);
  // apply() touches every member of Parts, so it may only run once all of them exist.
  apply();
}

// alive_ dies with the card, so the weak copies held by pending clock, session and future
// callbacks expire and those callbacks return without touching the card.
ComputerUsePermissionsCard::~ComputerUsePermissionsCard() { *alive_ = false; }

// The accessors hand out the card's own children or copies of row status; the pointers are valid
// only while the card lives.
QAbstractButton* ComputerUsePermissionsCard::accessibilityButton() const { return parts_->accessibilityRow->button; }
QAbstractButton* ComputerUsePermissionsCard::screenRecordingButton() const {
  return parts_->screenRecordingRow->button;
}
QAbstractButton* ComputerUsePermissionsCard::relaunchButton() const { return parts_->relaunch->button; }
QAbstractButton* ComputerUsePermissionsCard::resetButton() const { return parts_->reset->button; }
QWidget* ComputerUsePermissionsCard::resetNotice() const { return parts_->reset; }
StatusPillItem ComputerUsePermissionsCard::accessibilityStatus() const { return parts_->accessibilityRow->status; }
StatusPillItem ComputerUsePermissionsCard::screenRecordingStatus() const {
  return parts_->screenRecordingRow->status;
}
TextLabel* ComputerUsePermissionsCard::explanation() const { return parts_->explanation->label; }

// The relaunch line's text stays, but its button is shown only while Screen Recording is missing.
// For example, if opening settings failed with a "无法启动系统设置：" message while the desktop is usable,
// that message is shown. Once both privileges are present, the reset line and the explanation are
// hidden even though openProblem_ still holds the text.
void ComputerUsePermissionsCard::apply() {
  parts_->accessibilityRow->setPresent(accessibility_);
  parts_->screenRecordingRow->setPresent(screenRecording_);
  parts_->relaunch->button->setVisible(!screenRecording_);
  const bool bothPresent = accessibility_ && screenRecording_;
  parts_->resetSpacer->setVisible(!bothPresent);
  parts_->reset->setVisible(!bothPresent);
  // What went wrong opening the settings says more than the session's general state.
  std::optional<QString> problem = openProblem_ ? openProblem_ : desktopProblem_;
  if (bothPresent) problem.reset();
  parts_->explanation->label->setText(problem.value_or(QString()));
  parts_->explanationSpacer->setVisible(problem.has_value());
  parts_->explanation->setVisible(problem.has_value());
}

// polling_ stops a second show from starting a second chain. The zero delay runs the first pass on
// the clock rather than inside the show event.
void ComputerUsePermissionsCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (polling_) return;
  // Every appearance starts a fresh poll, whose first pass reports in any case.
  polling_ = true;
  firstPassDone_ = false;
  std::weak_ptr<bool> alive = alive_;
  pollToken_ = environment_.clock->after(std::chrono::milliseconds(0), [this, alive] {
    if (alive.expired()) return;
    // The token is moved out and released on the next turn of the loop, because dropping it here
    // would destroy the timer while it emits. The moved-from member is then free for
    // scheduleNextPass to fill.
    releaseLater(std::move(pollToken_));
    pollPermissions();
  });
}

// With polling_ false, any pass that still fires returns at once, so a hidden card stops
// re-reading and reporting.
void ComputerUsePermissionsCard::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  stopPolling();
}

void ComputerUsePermissionsCard::stopPolling() {
  polling_ = false;
  pollToken_.reset();
}

// Same pattern as the first pass, but waiting pollInterval. Each pass schedules the next one, so
// there is at most one pending token.
void ComputerUsePermissionsCard::scheduleNextPass() {
  std::weak_ptr<bool> alive = alive_;
  pollToken_ = environment_.clock->after(pollInterval, [this, alive] {
    if (alive.expired()) return;
    releaseLater(std::move(pollToken_));
    pollPermissions();
  });
}

// changed is computed before the flags are overwritten. For example, the first pass with both
// missing reports false; later passes with nothing new report nothing; when Accessibility arrives,
// changed is true and false is reported again, because Screen Recording is still missing.
void ComputerUsePermissionsCard::pollPermissions() {
  if (!polling_) return;
  const PrivilegeReport report = environment_.session->privileges();
  const bool changed = report.accessibility != accessibility_ || report.screenRecording != screenRecording_;
  accessibility_ = report.accessibility;
  screenRecording_ = report.screenRecording;
  // Cleared on every pass, so a desktop that has become usable drops its message instead of
  // keeping the one from the constructor.
  desktopProblem_.reset();
  if (!report.desktopUsable) desktopProblem_ = tr8(texts::noDesktopPrefix) + report.detail;
  apply();

  // The helper guides to one list; it goes once that list's privilege is there.
  if (PermissionDragHelper* helper = environment_.helper) {
    const std::optional<QString> list = helper->listName();
    // An empty optional compares unequal to both names, so a helper that guides to no list is left
    // alone.
    if ((list == tr8(texts::accessibilityList) && accessibility_) ||
        (list == tr8(texts::screenRecordingList) && screenRecording_)) {
      helper->hideDragHelper();
    }
  }
  // Taken before the callback, since the owner may destroy the card inside it.
  std::weak_ptr<bool> alive = alive_;
  if (!firstPassDone_ || changed) {
    firstPassDone_ = true;
    if (onPermissionsChange_) onPermissionsChange_(accessibility_ && screenRecording_);
    if (alive.expired()) return;  // the owner let the card go
  }
  // The callback may also have hidden the card, which turns polling_ off; in that case no next
  // pass is scheduled.
  if (polling_) scheduleNextPass();
}

// openSettings answers nullopt on success, so a successful open also clears an earlier failure
// message.
void ComputerUsePermissionsCard::setExplanation(const std::optional<QString>& text) {
  openProblem_ = text;
  apply();
}

// The system prompt comes first, then the settings are opened, and any failure is shown as the
// explanation. The helper then guides to the Accessibility list.
void ComputerUsePermissionsCard::requestAccessibilityPermission() {
  environment_.session->promptAccessibility();
  setExplanation(environment_.commands.openSettings(tr8(texts::accessibilitySettingsURL)));
  if (environment_.helper != nullptr) environment_.helper->showDragHelper(tr8(texts::accessibilityList));
}

// The continuation may run after the card is gone. The UI steps are skipped then, but done still
// runs, because it belongs to the caller.
void ComputerUsePermissionsCard::requestScreenRecordingPermission(std::function<void()> done) {
  std::weak_ptr<bool> alive = alive_;
  // The request's answer is not used: the next poll pass tells.
  environment_.session->requestScreenCapture([this, alive, done = std::move(done)] {
    if (!alive.expired()) {
      setExplanation(environment_.commands.openSettings(tr8(texts::screenRecordingSettingsURL)));
      if (environment_.helper != nullptr) environment_.helper->showDragHelper(tr8(texts::screenRecordingList));
    }
    if (done) done();
  });
}

// Only the privileges missing at the click are reset. The flags are captured now, so a poll that
// changes them while the tool runs does not change what is reset.
void ComputerUsePermissionsCard::resetPermissions(std::function<void()> done) {
  const bool resetAccessibility = !accessibility_;
  const bool resetScreenRecording = !screenRecording_;
  auto* watcher = new QFutureWatcher<void>(this);
  std::weak_ptr<bool> alive = alive_;
  connect(watcher, &QFutureWatcher<void>::finished, this,
          [this, watcher, alive, resetAccessibility, resetScreenRecording, done = std::move(done)] {
            watcher->deleteLater();
            if (alive.expired()) return;
            if (resetScreenRecording) {
              // Both reset: the Accessibility prompt only; the pane and the helper are
              // Screen Recording's.
              if (resetAccessibility) environment_.session->promptAccessibility();
              requestScreenRecordingPermission(done);
            } else {
              requestAccessibilityPermission();
              if (done) done();
            }
          });
  // The commands are copied into the task, so the background thread never reads the card's
  // members. The reset tool blocks, which is why it runs off the main thread.
  watcher->setFuture(QtConcurrent::run([commands = environment_.commands, resetAccessibility, resetScreenRecording] {
    runTccReset(commands, resetAccessibility, resetScreenRecording);
  }));
}

void ComputerUsePermissionsCard::relaunch() { relaunchApplication(environment_.commands); }

// The glyphs are recoloured on every paint, so they follow the palette's current colours. The
// relaunch and reset lines use the secondary colour and the explanation uses the warning colour.
void ComputerUsePermissionsCard::paintEvent(QPaintEvent*) {
  for (NoticeLine* line : {parts_->relaunch, parts_->reset}) line->applyColors(Palette::textSecondary());
  parts_->explanation->applyColors(Palette::warningText());
  paintPermissionCardSurface(*this);
}

// ---- Safety card ----

ComputerUseSafetyCard::ComputerUseSafetyCard(QWidget* parent) : QWidget(parent) {
  // Same margins as the permission card, including the 2 points at the bottom for the painted
  // shadow.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(17, 17, 17, 17 + 2);
  column->setSpacing(10);
  column->addWidget(new BlockHeading(ChromeGlyph::shield, tr8(texts::safetyTitle), std::nullopt, false, this));
  column->addWidget(wrappingText(tr8(texts::safetyBody), kitFont(10), &Palette::textSecondary, this));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ComputerUseSafetyCard::paintEvent(QPaintEvent*) { paintPermissionCardSurface(*this); }

}  // namespace tarrow::manager::setup
