/*
 * Builds and keeps up to date the guided-setup page of one service. Every `changed()` from the
 * runtime, the manager or the three installer controllers runs `sync`. `sync` first calls `react`,
 * which compares the new state with `seen_` and adjusts the open step, the typed port text and
 * some runtime flags. It then pushes freshly computed `ServiceSetupSteps` into the timeline's step
 * views, both `SetupStatusPanel` instances and the settings section. Show and hide events start
 * and stop a host-version scan and, for the computer-use service, a privilege poll. The shared
 * tokens `scanAlive_` and `pollTimer_` let a late callback do nothing after hide or destruction.
 * `build` must run before the first `sync`, because `sync` writes to the widgets it creates.
 */
#include "tarrow/manager/setup/ServiceSetupView.h"

#include "tarrow/manager/installers/AfterEffectsInstallController.h"
#include "tarrow/manager/installers/BlenderInstallController.h"
#include "tarrow/manager/installers/PluginActionController.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Marks.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/StatusViews.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/setup/computeruse/DesktopSession.h"
#include "tarrow/manager/setup/SetupTexts.h"
#include "tarrow/manager/windows/GatewayPortSetting.h"
#include "tarrow/manager/windows/RuntimeCard.h"

#include "SetupWidgets.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tarrow::manager::setup {

using namespace kit;
using Step = ServiceSetupStepID;

namespace {


// Matches by substring, so the reset button is offered when any of the three texts appears
// anywhere in the message.
bool offersReset(const QString& message) {
  return message.contains(q(texts::afterEffectsBusy)) || message.contains(q(texts::afterEffectsHung)) ||
         message.contains(q(texts::resetRequested));
}

// An unset state and a blocked state both give the same "not ready" word.
QString controlWord(std::optional<ComputerUseControlState> state) {
  if (!state) return q("未就绪");
  switch (*state) {
    case ComputerUseControlState::active: return q("控制中");
    case ComputerUseControlState::paused: return q("已暂停");
    case ComputerUseControlState::aborted: return q("已中止");
    case ComputerUseControlState::blocked: return q("未就绪");
  }
  return q("未就绪");
}

}  // namespace

// ---- status panel

// The facts of the service in two forms: the inline panel of the narrow layout (pills,
// actions, error) and the side column's card (title, rows, address, actions, error).
class SetupStatusPanel : public QWidget {
 public:
  // The view builds one panel of each form and only shows one of them. Each panel has its own stop
  // and refresh buttons, wired to the view's actions.
  SetupStatusPanel(ServiceSetupView* view, bool sidebar, QWidget* parent) : QWidget(parent), view_(view), sidebar_(sidebar) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(sidebar ? 15 : 14, sidebar ? 15 : 14, sidebar ? 15 : 14, sidebar ? 15 : 14);
    column_->setSpacing(sidebar ? 14 : 10);
    if (sidebar_) {
      title_ = new TextLabel(QString(), kitFont(12, QFont::DemiBold), &Palette::textPrimary, this);
      column_->addWidget(title_);
      rows_ = new QVBoxLayout;
      rows_->setSpacing(14);
      column_->addLayout(rows_);
      column_->addWidget(new Rule(this));
      column_->addWidget(new TextLabel(QStringLiteral("GATEWAY URL"), kitFont(9), &Palette::textSecondary, this));
      address_ = new SelectableText(monospacedFont(10), &Palette::textSecondary, this);
      column_->addWidget(address_);
    } else {
      pills_ = new StatusPillsRow({}, StatusPillsLayout::inlineSplit, this);
      column_->addWidget(pills_);
    }
    actions_ = new QWidget(this);
    auto* actionRow = new QHBoxLayout(actions_);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    stop_ = new ChromeButton(ChromeButtonKind::secondary, false, true, actions_);
    stop_->setLabel(ChromeGlyph::stop, q("停止"), 13);
    refresh_ = new ChromeButton(ChromeButtonKind::secondary, false, true, actions_);
    refresh_->setLabel(ChromeGlyph::refresh, q("刷新"), 13);
    actionRow->addWidget(stop_);
    actionRow->addWidget(refresh_);
    actionRow->addStretch(1);
    column_->addWidget(actions_);
    error_ = new TextLabel(QString(), kitFont(10), &Palette::textSecondary, this);
    error_->setWrapping(true);
    column_->addWidget(error_);
    connect(stop_, &QAbstractButton::clicked, view_, &ServiceSetupView::stop);
    connect(refresh_, &QAbstractButton::clicked, view_, &ServiceSetupView::refresh);
  }

  // Reads everything from the view and the runtime on each call and keeps no facts of its own.
  void sync() {
    ServerRuntime* server = view_->server();
    if (sidebar_) {
      title_->setText(view_->statusTitle());
      auto rows = view_->statusRows();
      // Row widgets are rebuilt only when the number of rows changes, so the first call creates
      // them. After that, the existing rows are updated in place.
      if (rowViews_.size() != rows.size()) {
        for (auto* row : rowViews_) delete row;
        rowViews_.clear();
        for (size_t i = 0; i < rows.size(); ++i) {
          auto* row = new StatusRowView(this);
          rows_->addWidget(row);
          rowViews_.push_back(row);
        }
      }
      for (size_t i = 0; i < rows.size(); ++i) rowViews_[i]->set(rows[i].label, rows[i].value, rows[i].good);
      address_->setText(server->definition().gatewayURL(server->port()).toString());
    } else {
      pills_->setItems(server->statusPillItems());
    }
    // Stop and refresh are offered only while the gateway runs. Stop is further disabled when the
    // runtime's `canStop` says no.
    actions_->setVisible(server->gatewayState() == GatewayState::running);
    stop_->setEnabled(server->canStop());
    // With no error message, the label is hidden and its text is emptied.
    error_->setVisible(server->errorMessage().has_value());
    error_->setText(server->errorMessage().value_or(QString()));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(QRectF(rect()), 10), Palette::cardBackground());
    // The hairline is inset by half a pixel with a radius 0.5 smaller, so the stroke sits on the
    // pixel grid inside the filled shape.
    strokeHairline(painter, continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.5),
                   Palette::hairline());
  }

 private:
  ServiceSetupView* view_;
  bool sidebar_;
  QVBoxLayout* column_;
  TextLabel* title_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::vector<StatusRowView*> rowViews_;
  SelectableText* address_ = nullptr;
  StatusPillsRow* pills_ = nullptr;
  QWidget* actions_;
  ChromeButton* stop_;
  ChromeButton* refresh_;
  TextLabel* error_;
};

// ---- the view

ServiceSetupView::ServiceSetupView(ServiceSetupEnvironment environment, ServerRuntime* server, bool showsSidebar,
                                   std::optional<Step> initialStep, QWidget* parent)
    : QWidget(parent),
      env_(std::move(environment)),
      clock_(env_.clock != nullptr ? env_.clock : &NoticeClock::system()),
      server_(server),
      showsSidebar_(showsSidebar),
      portText_(QString::number(server->port())),
      initialStep_(initialStep) {
  // `qFatal` ends the process, so every later use of `env_.manager` can rely on it being set.
  if (env_.manager == nullptr) qFatal("the guided setup needs the application's ServerManager");
  // Without a session, the whole permissions environment is replaced by the system one. Only a
  // clock the caller set survives the replacement.
  if (env_.permissions.session == nullptr) {
    kit::NoticeClock* clock = env_.permissions.clock;
    env_.permissions = PermissionsEnvironment::system();
    if (clock != nullptr) env_.permissions.clock = clock;
  }
  // Any permissions part still lacking a clock shares the view's clock. That is the caller's clock
  // or the system one.
  if (env_.permissions.clock == nullptr) env_.permissions.clock = clock_;
  DesktopSession* session = env_.permissions.session;
  // The default readers ask the session each time they run, so every poll pass sees the current
  // privileges.
  if (!env_.accessibilityTrusted) env_.accessibilityTrusted = [session] { return session->privileges().accessibility; };
  if (!env_.screenCapturePreflight) {
    env_.screenCapturePreflight = [session] { return session->privileges().screenRecording; };
  }
  // Only the computer-use service reads the privileges up front. Every other service keeps the
  // flag false.
  permissionsGranted_ = server_->definition().api == api_ids::computerUse && readPrivileges();

  // Seeding `seen_` with the current values means the first `sync`'s `react` finds no change. An
  // error or warning that already exists therefore does not force a step open.
  ServiceSetupSteps steps = this->steps();
  seen_.currentStep = steps.currentStep();
  seen_.installerWarning = installerWarning(*server_);
  seen_.port = server_->port();
  seen_.installedCount = installedPluginCount(*server_);
  seen_.backendConnected = server_->backendState() == BackendState::connected;
  seen_.errorMessage = server_->errorMessage();
  seen_.gatewayState = server_->gatewayState();

  // The widgets are built before any signal is connected and before the first `sync`, which writes
  // to them.
  build();
  connect(server_, &ServerRuntime::changed, this, &ServiceSetupView::sync);
  connect(server_, &ServerRuntime::canChangeSettingsChanged, this, &ServiceSetupView::sync);
  connect(env_.manager, &ServerManager::changed, this, &ServiceSetupView::sync);
  // All three controllers are observed whatever the service is. `sync` recomputes from whichever
  // one `installerController` picks, so changes in the other two only cause a redraw.
  for (QObject* controller : std::initializer_list<QObject*>{server_->pluginActions(), server_->blenderInstaller(),
                                                             server_->afterEffectsInstaller()}) {
    connect(static_cast<InstallerControllerBase*>(controller), &InstallerControllerBase::changed, this,
            &ServiceSetupView::sync);
  }
  sync();
}

// Dropping the poll token and clearing the scan flag make any pending poll pass or finished scan
// do nothing.
ServiceSetupView::~ServiceSetupView() {
  pollTimer_.reset();
  if (scanAlive_) *scanAlive_ = false;
}

// The `&&` short-circuits, so a false accessibility answer skips the screen-capture preflight.
bool ServiceSetupView::readPrivileges() const {
  // The screen-capture preflight is asked only once accessibility is granted.
  return env_.accessibilityTrusted() && env_.screenCapturePreflight();
}

void ServiceSetupView::build() {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(24);
  page->addWidget(buildHeader());
  aeNotice_ = buildAfterEffectsNotice();
  page->addWidget(aeNotice_);
  inlineStatus_ = new SetupStatusPanel(this, false, this);
  inlinePanel_ = inlineStatus_;
  page->addWidget(inlinePanel_);

  auto* mainRow = new QHBoxLayout;
  mainRow->setSpacing(24);
  auto* stepColumn = new QVBoxLayout;
  stepColumn->setSpacing(17);
  ServiceSetupSteps steps = this->steps();
  timeline_ = new ServiceTimeline(q(texts::timelineTitle), steps.completedCount(), steps.totalCount(), this);
  // The ready notice is added first so that it sits above the steps. It is wrapped to give it a 20
  // px bottom gap, and `syncSteps` decides whether it is visible.
  auto* ready = new QWidget(timeline_);
  auto* readyBox = new QVBoxLayout(ready);
  readyBox->setContentsMargins(0, 0, 0, 20);
  readyBox->addWidget(new ServiceTimelineReadyNotice(q(texts::readyTitle), q(texts::readyMessage), ready));
  readyNotice_ = ready;
  timeline_->contentLayout()->addWidget(ready);
  // Step views are made once, from the plan as it is at construction. `syncSteps` later finds them
  // by these same step IDs.
  const auto& plan = steps.plan().steps;
  for (size_t position = 0; position < plan.size(); ++position) {
    Step step = plan[position];
    ServiceTimelineStepInputs inputs;
    // Indexes start at 1. For a four-step plan they run 1 to 4, and only the fourth has `isLast`,
    // which drops its connecting line.
    inputs.index = static_cast<int>(position) + 1;
    inputs.isLast = position + 1 == plan.size();
    // The content factory runs each time the step opens, so a step's controls are rebuilt from the
    // current state.
    auto* view = new ServiceTimelineStep(
        inputs, [this, step] { toggleSetupStep(step); }, [this, step] { return makeSetupStepContent(*this, step); },
        timeline_);
    timeline_->contentLayout()->addWidget(view);
    stepViews_[step] = view;
  }
  stepColumn->addWidget(timeline_);
  // Terminal cards are indented by `columnLeft` (4 + 25 + 14 = 43 px) so that they line up with
  // the steps' text column. The settings section below uses the same indent.
  if (server_->definition().api == api_ids::terminalExec) {
    for (QWidget* card : terminalSetupCards(*this)) {
      auto* padded = new QWidget(this);
      auto* box = new QVBoxLayout(padded);
      box->setContentsMargins(ServiceTimelineStep::columnLeft, 0, 0, 0);
      box->addWidget(card);
      stepColumn->addWidget(padded);
    }
  }
  auto* settings = new QWidget(this);
  auto* settingsBox = new QVBoxLayout(settings);
  settingsBox->setContentsMargins(ServiceTimelineStep::columnLeft, 0, 0, 0);
  settingsBox->addWidget(buildSettings());
  stepColumn->addWidget(settings);
  stepColumn->addStretch(1);
  mainRow->addLayout(stepColumn, 1);

  // The sidebar is always built at the fixed 205 px width. `syncStatus` shows either it or the
  // inline panel, following `showsSidebar_`.
  sidebar_ = new QWidget(this);
  sidebar_->setFixedWidth(sidebarWidth);
  auto* side = new QVBoxLayout(sidebar_);
  side->setContentsMargins(0, 0, 0, 0);
  side->setSpacing(17);
  side->addWidget(new SectionLabel(q(texts::statusSection), sidebar_));
  sidebarStatus_ = new SetupStatusPanel(this, true, sidebar_);
  side->addWidget(sidebarStatus_);
  auto* tip = new QWidget(sidebar_);
  auto* tipBox = new QVBoxLayout(tip);
  tipBox->setContentsMargins(0, 8, 0, 0);
  tipBox->setSpacing(8);
  auto* info = new ChromeIcon(ChromeGlyph::info, 17, tip);
  tipBox->addWidget(info);
  tipTitle_ = new TextLabel(QString(), kitFont(11, QFont::Medium), &Palette::textSecondary, tip);
  tipBox->addWidget(tipTitle_);
  tipText_ = new TextLabel(QString(), kitFont(10), &Palette::textSecondary, tip);
  tipText_->setWrapping(true);
  tipBox->addWidget(tipText_);
  side->addWidget(tip);
  side->addStretch(1);
  mainRow->addWidget(sidebar_, 0, Qt::AlignTop);
  page->addLayout(mainRow, 1);
  infoIcon_ = info;
}

QWidget* ServiceSetupView::buildHeader() {
  auto* header = new QWidget(this);
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(17);
  auto* trail = new QHBoxLayout;
  trail->setSpacing(7);
  trail->addWidget(new TextLabel(q(texts::trailRoot), kitFont(10), &Palette::textSecondary, header));
  trailChevron_ = new ChromeIcon(ChromeGlyph::chevron, 9, header);
  trail->addWidget(trailChevron_);
  trail->addWidget(new TextLabel(q(texts::trailLeaf), kitFont(10), &Palette::textSecondary, header));
  trail->addStretch(1);
  column->addLayout(trail);

  const ServerDefinition& definition = server_->definition();
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(12);
  titleRow->addWidget(new ServiceMark(definition.serviceMarkKind(), ServiceMarkSize::detail, header), 0, Qt::AlignVCenter);
  auto* names = new QVBoxLayout;
  names->setSpacing(5);
  names->addWidget(new TextLabel(q(definition.displayName), kitFont(23, QFont::DemiBold), &Palette::textPrimary, header));
  auto* intro = new TextLabel(steps().introText(), kitFont(11), &Palette::textSecondary, header);
  intro->setWrapping(true);
  names->addWidget(intro);
  titleRow->addLayout(names, 1);
  titleRow->addSpacing(8);
  // The menu appears only for services with a setup timeline and only when a factory is given. The
  // factory may still return null, which adds nothing. Its copy command opens the prompt step.
  if (definition.hasSetupTimeline() && env_.makeOverflowMenu) {
    QWidget* menu = env_.makeOverflowMenu(*server_, [this] { expandSetupStep(Step::promptCopied); }, header);
    if (menu != nullptr) titleRow->addWidget(menu, 0, Qt::AlignVCenter);
  }
  column->addLayout(titleRow);
  return header;
}

// Built for every service but kept hidden by `syncStatus` unless the service is After Effects and
// has a health message.
QWidget* ServiceSetupView::buildAfterEffectsNotice() {
  auto* notice = new InsetPanel(8, this);
  auto* column = new QVBoxLayout(notice);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  aeMessage_ = new TextLabel(QString(), kitFont(10), &Palette::textSecondary, notice);
  aeMessage_->setWrapping(true);
  column->addWidget(aeMessage_);
  resetButton_ = new ChromeButton(ChromeButtonKind::secondary, false, false, notice);
  resetButton_->setLabel(std::nullopt, q(texts::resetButton));
  column->addWidget(resetButton_, 0, Qt::AlignLeft);
  connect(resetButton_, &QAbstractButton::clicked, this, [this] { server_->requestAfterEffectsReset(); });
  return notice;
}

QWidget* ServiceSetupView::buildSettings() {
  auto* section = new SettingsSection(this);
  settingsToggle_ = section->toggle();
  section->setSubtitle(settingsSubtitle());
  // The subtitle is set once here and not refreshed by `syncSettings`. The toggle flips the
  // expanded state, which updates only the settings part.
  connect(settingsToggle_, &QAbstractButton::clicked, this, [this] { setSettingsExpanded(!settingsExpanded_); });

  settingsContent_ = new QWidget(section);
  auto* column = new QVBoxLayout(settingsContent_);
  column->setContentsMargins(0, 12, 0, 0);
  column->setSpacing(14);

  portSetting_ = new windows::GatewayPortSetting;
  portNotice_ = new CardNoticeLayer(*clock_);
  column->addWidget(new NoticeOverlay(portSetting_, portNotice_, settingsContent_));
  // Each keystroke is stored in `portText_` and nothing more; the port changes only through
  // `applyPort`. Resyncing the settings updates the setting's state, which gets the typed text and
  // whether it differs from the current port.
  connect(portSetting_, &windows::GatewayPortSetting::textEdited, this, [this](const QString& text) {
    portText_ = text;
    syncSettings();
  });
  connect(portSetting_, &windows::GatewayPortSetting::applyRequested, this, &ServiceSetupView::applyPort);

  const ServerDefinition& definition = server_->definition();
  // Only plug-in services get the port hint and the button that opens the install step to manage
  // versions.
  if (definition.hasPluginInstaller()) {
    auto* hint = new TextLabel(q(definition.isAfterEffects() ? texts::afterEffectsPortHint : texts::pluginPortHint),
                               kitFont(10), &Palette::textSecondary, settingsContent_);
    hint->setWrapping(true);
    column->addWidget(hint);
    auto* manage = new ChromeButton(ChromeButtonKind::secondary, false, true, settingsContent_);
    manage->setLabel(std::nullopt, q(texts::managePluginVersions));
    connect(manage, &QAbstractButton::clicked, this, [this] { expandSetupStep(Step::pluginInstalled); });
    column->addWidget(manage, 0, Qt::AlignLeft);
  }
  for (QWidget* card : furtherSettingsCards(*this, settingsContent_)) column->addWidget(card);
  section->setContent(settingsContent_);
  return section;
}

void ServiceSetupView::setShowsSidebar(bool shows) {
  // The setters return early when the value is unchanged, which avoids a redundant redraw.
  // `toggleSetupStep` has no such check.
  if (showsSidebar_ == shows) return;
  showsSidebar_ = shows;
  sync();
}

void ServiceSetupView::expandSetupStep(Step step) {
  if (expandedStep_ == step) return;
  expandedStep_ = step;
  sync();
}

void ServiceSetupView::toggleSetupStep(Step step) {
  // Toggling the open step closes it. Toggling any other step opens that one instead, because at
  // most one step is open at a time.
  expandedStep_ = expandedStep_ == step ? std::nullopt : std::optional(step);
  sync();
}

void ServiceSetupView::setPermissionsGranted(bool granted) {
  if (permissionsGranted_ == granted) return;
  permissionsGranted_ = granted;
  sync();
}

void ServiceSetupView::setSettingsExpanded(bool expanded) {
  if (settingsExpanded_ == expanded) return;
  settingsExpanded_ = expanded;
  syncSettings();
}

void ServiceSetupView::refresh() { windows::RuntimeCard::refresh(server_); }

void ServiceSetupView::stop() { server_->stopGateway(); }

// The start runs in the stop's completion. `QPointer` guards skip it if the runtime or manager has
// been destroyed by then.
void ServiceSetupView::restart() {
  QPointer<ServerRuntime> server = server_;
  QPointer<ServerManager> manager = env_.manager;
  // The restart finishes even when the page goes away meanwhile.
  server_->stopGateway([server, manager] {
    if (server && manager) server->startGateway(manager);
  });
}

void ServiceSetupView::applyPort() {
  // On success, the field shows the port's own decimal text. On failure, the typed text stays and
  // `sync` shows any validation message.
  if (server_->applyPort(portText_)) portText_ = QString::number(server_->port());
  sync();
}

ServiceTimelineStep* ServiceSetupView::timelineStep(Step step) const {
  auto found = stepViews_.find(step);
  // Gives null for a step that has no view.
  return found != stepViews_.end() ? found->second : nullptr;
}

QString ServiceSetupView::statusTitle() const { return q(steps().isReady() ? texts::serviceReady : texts::waitingForSetup); }

// The first row depends on the kind of service. Plug-in services show installation, other services
// that are not computer-use show folders, and computer-use shows permissions. A plug-in connection
// row or a control row follows when the service has one.
std::vector<ServiceSetupView::StatusRow> ServiceSetupView::statusRows() const {
  const ServerDefinition& definition = server_->definition();
  const bool running = server_->gatewayState() == GatewayState::running;
  std::vector<StatusRow> rows;
  if (definition.hasPluginInstaller()) {
    bool installed = installedPluginCount(*server_) >= 1;
    rows.push_back({q("qel-agent 安装"), q(installed ? "已安装" : "未安装"), installed});
  } else if (definition.api != api_ids::computerUse) {
    auto count = server_->terminalWorkspacePaths().size();
    // For example, two folders give "已选择 2 个", marked good. No folders give "待选择", marked not
    // good.
    rows.push_back({q("允许目录"), count >= 1 ? q("已选择 ") + QString::number(count) + q(" 个") : q("待选择"), count >= 1});
  } else {
    rows.push_back({q("系统权限"), q(permissionsGranted_ ? "已允许" : "待授权"), permissionsGranted_});
  }
  rows.push_back({q("服务端"), rawValue(server_->gatewayState()), running});
  if (definition.hasPluginInstaller()) {
    // The connection counts as good only while the gateway also runs.
    rows.push_back({q("插件连接"), rawValue(server_->backendState()),
                    running && server_->backendState() == BackendState::connected});
  }
  if (definition.api == api_ids::computerUse) {
    // Control counts as good exactly when the plan marks the gateway step complete.
    rows.push_back({q("控制状态"), controlWord(server_->controlState()), steps().isComplete(Step::gatewayRunning)});
  }
  return rows;
}

QString ServiceSetupView::tipTitle() const {
  // The sidebar tip switches to the host-step guidance only while that step is current.
  return q(steps().currentStep() == Step::hostSetup ? texts::hostTipTitle : texts::paceTipTitle);
}

QString ServiceSetupView::tipText() const {
  if (steps().currentStep() == Step::hostSetup) {
    return q("切换到 ") + q(server_->definition().displayName) + q("，按示意图完成操作，再回到这里继续。");
  }
  return q(texts::paceTipText);
}

QString ServiceSetupView::settingsSubtitle() const {
  // The terminal API is checked before the plug-in installer, so its subtitle wins if both apply.
  if (server_->definition().api == api_ids::terminalExec) return q(texts::terminalSettingsSubtitle);
  if (server_->definition().hasPluginInstaller()) return q(texts::pluginSettingsSubtitle);
  return q(texts::portSettingsSubtitle);
}

// ---- drawing the state

void ServiceSetupView::sync() {
  // A reaction changes the view's own state and draws again; the nested call only draws.
  if (syncing_) return;
  syncing_ = true;
  react(this->steps());
  // The steps are recomputed after `react`, because `react` may have changed runtime flags and
  // `expandedStep_`.
  const ServiceSetupSteps steps = this->steps();
  syncSteps(steps);
  syncStatus(steps);
  syncSettings();
  syncing_ = false;
}

// Later assignments to `expandedStep_` override earlier ones. A new error therefore beats a new
// installer warning, which beats a change of current step.
void ServiceSetupView::react(const ServiceSetupSteps& steps) {
  const bool plugin = server_->definition().hasPluginInstaller();
  const auto current = steps.currentStep();
  const auto warning = installerWarning(*server_);
  const int installed = installedPluginCount(*server_);
  const bool connected = server_->backendState() == BackendState::connected;
  const bool running = server_->gatewayState() == GatewayState::running;

  // A port change made elsewhere replaces whatever the user was typing.
  if (server_->port() != seen_.port) portText_ = QString::number(server_->port());
  // Fires only on the drop from at least one installed version to none, not while the count stays
  // at 0.
  if (seen_.installedCount >= 1 && installed == 0) {
    // The plug-in left every host version: the host step and the prompt start over.
    server_->setHostSetupConfirmed(false);
    server_->setSkillPromptCopied(false);
  }
  // Host setup is confirmed on the rising edge of the backend connection, and only while the
  // gateway runs. `showEvent` covers a connection that already existed.
  if (plugin && connected && !seen_.backendConnected && running) server_->setHostSetupConfirmed(true);
  if (current != seen_.currentStep) {
    // A pending installer warning on a plug-in service opens the install step instead of the new
    // current step.
    expandedStep_ = plugin && warning ? std::optional(Step::pluginInstalled) : current;
  }
  if (plugin && warning && warning != seen_.installerWarning) expandedStep_ = Step::pluginInstalled;
  if (server_->errorMessage() && server_->errorMessage() != seen_.errorMessage) expandedStep_ = Step::gatewayRunning;
  // Computed before `seen_` is overwritten below.
  const bool gatewayChanged = server_->gatewayState() != seen_.gatewayState;

  // `seen_.currentStep` is taken after this pass's own flag changes. A step change that `react`
  // itself caused is therefore not treated as new on the next `sync`.
  ServiceSetupSteps after = this->steps();
  seen_.currentStep = after.currentStep();
  seen_.installerWarning = warning;
  seen_.port = server_->port();
  seen_.installedCount = installed;
  seen_.backendConnected = connected;
  seen_.errorMessage = server_->errorMessage();
  seen_.gatewayState = server_->gatewayState();
  // A gateway state change restarts the poll, but only while a poll loop exists. The restart runs
  // a pass at once, which also asks the running gateway for its status.
  if (gatewayChanged && pollTimer_) startPrivilegePoll();
}

void ServiceSetupView::syncSteps(const ServiceSetupSteps& steps) {
  timeline_->setProgress(steps.completedCount(), steps.totalCount());
  // The ready notice shows exactly when the plan has no current step.
  readyNotice_->setVisible(!steps.currentStep().has_value());
  const auto& plan = steps.plan().steps;
  for (size_t position = 0; position < plan.size(); ++position) {
    Step step = plan[position];
    ServiceTimelineStepInputs inputs;
    inputs.index = static_cast<int>(position) + 1;
    inputs.title = steps.title(step);
    inputs.summary = steps.summary(step);
    inputs.state = steps.state(step);
    inputs.isExpanded = expandedStep_ == step;
    inputs.isLast = position + 1 == plan.size();
    stepViews_[step]->setInputs(inputs);
  }
}

void ServiceSetupView::syncStatus(const ServiceSetupSteps& steps) {
  (void)steps;
  // The notice depends only on the runtime's health message. The passed steps go unused.
  const auto& message = server_->healthMessage();
  const bool showsNotice = server_->definition().isAfterEffects() && message.has_value();
  aeNotice_->setVisible(showsNotice);
  if (showsNotice) {
    aeMessage_->setText(*message);
    resetButton_->setVisible(offersReset(*message));
    // The reset button's visibility follows the message text, while whether it is enabled follows
    // `canStop`.
    resetButton_->setEnabled(server_->canStop());
  }
  // Both panels are synced on every pass, including the hidden one.
  inlinePanel_->setVisible(!showsSidebar_);
  sidebar_->setVisible(showsSidebar_);
  inlineStatus_->sync();
  sidebarStatus_->sync();
  tipTitle_->setText(tipTitle());
  tipText_->setText(tipText());
  infoIcon_->setColor(Palette::textSecondary());
  trailChevron_->setColor(Palette::textSecondary());
}

void ServiceSetupView::syncSettings() {
  settingsContent_->setVisible(settingsExpanded_);
  // Relies on the toggle's parent being the `SettingsSection` built in `buildSettings`.
  static_cast<SettingsSection*>(settingsToggle_->parentWidget())->setExpanded(settingsExpanded_);
  // The third argument is true only when the typed text differs from the port's decimal text.
  portSetting_->setState(portText_, server_->canChangeSettings(), portText_ != QString::number(server_->port()));
  if (const auto& refusal = server_->portValidationMessage()) {
    CardNoticeContent content;
    content.text = *refusal;
    content.tone = InlineNoticeTone::warn;
    QPointer<ServerRuntime> server = server_;
    // Dismissing clears the runtime's message. The `QPointer` keeps a dismissal after the runtime
    // is gone from touching it.
    content.onDismiss = [server] {
      if (server) server->setPortValidationMessage(std::nullopt);
    };
    portNotice_->setNotice(content);
  } else {
    portNotice_->setNotice(std::nullopt);
  }
  // The refusal covers the setting: it is out of reach (and of the screen reader) meanwhile.
  portSetting_->setVisible(!server_->portValidationMessage().has_value());
}

// ---- appearance, scan and privilege poll

void ServiceSetupView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events, which come from the window system, are ignored. Only a show that Qt
  // itself issues restarts the scan and poll and resets the open step.
  if (event->spontaneous()) return;
  // A plug-in service that is already connected and running confirms host setup here. `react` only
  // confirms on a new connection, so it would not do so for this one.
  if (server_->definition().hasPluginInstaller() && server_->gatewayState() == GatewayState::running &&
      server_->backendState() == BackendState::connected) {
    server_->setHostSetupConfirmed(true);
  }
  // Each non-spontaneous show reopens the initial step if one was given, otherwise the current
  // step. Any step the user opened before is dropped.
  expandedStep_ = initialStep_ ? initialStep_ : steps().currentStep();
  sync();
  startScan();
  startPrivilegePoll();
}

void ServiceSetupView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  // Dropping the token ends the poll, and clearing the flag makes an unfinished scan's result be
  // ignored.
  pollTimer_.reset();
  if (scanAlive_) *scanAlive_ = false;
  scanAlive_.reset();
}

void ServiceSetupView::startScan() {
  // A scan still in flight is invalidated before a new one starts, so only the latest result is
  // applied.
  if (scanAlive_) *scanAlive_ = false;
  scanAlive_ = std::make_shared<bool>(true);
  std::weak_ptr<bool> alive = scanAlive_;
  const ServerDefinition& definition = server_->definition();
  if (definition.isBlender()) {
    server_->blenderInstaller()->refresh();
  } else if (definition.isAfterEffects()) {
    AfterEffectsInstallController* controller = server_->afterEffectsInstaller();
    // With no list work there is nothing to scan.
    if (!controller->works().listWork) return;
    auto* watcher = new QFutureWatcher<std::vector<AfterEffectsVersionListing>>(this);
    QPointer<AfterEffectsInstallController> target = controller;
    // The result is applied only if this scan's flag is still set and the controller still exists.
    // The watcher deletes itself in either case.
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, target, alive] {
      watcher->deleteLater();
      auto running = alive.lock();
      if (!running || !*running || !target) return;
      target->setListings(watcher->result());
      target->resetSelection();
    });
    watcher->setFuture(controller->works().listWork());
  } else if (definition.hasPluginInstaller()) {
    server_->pluginActions()->refresh();
  }
}

void ServiceSetupView::startPrivilegePoll() {
  pollTimer_.reset();
  // Only the computer-use service polls. For any other service, the reset above simply leaves no
  // loop.
  if (server_->definition().api != api_ids::computerUse) return;
  // A token that stands for the running loop until the next pass is scheduled.
  pollTimer_ = std::make_shared<int>(0);
  privilegePass();
}

void ServiceSetupView::privilegePass() {
  // This may run `sync` when the privileges changed. The status refresh is asked only while the
  // gateway runs.
  setPermissionsGranted(readPrivileges());
  if (server_->gatewayState() == GatewayState::running) server_->refreshStatus();
  if (!pollTimer_) return;  // the refresh's change may have restarted or ended the loop
  QPointer<ServiceSetupView> self = this;
  // The handle that `after` returns replaces the token and keeps the next pass scheduled. The
  // guard skips the pass if the view is gone or the loop was reset meanwhile.
  pollTimer_ = clock_->after(privilegePollInterval, [self] {
    if (self && self->pollTimer_) self->privilegePass();
  });
}

windows::ServiceDetailFactory serviceDetailFactory(ServiceSetupEnvironment environment) {
  windows::ServiceDetailFactory factory;
  // Each page gets its own copy of the environment and no initial step.
  factory.make = [environment](ServerRuntime* server, bool showsSidebar) -> QWidget* {
    return new ServiceSetupView(environment, server, showsSidebar);
  };
  factory.setShowsSidebar = [](QWidget* detail, bool showsSidebar) {
    // A detail widget that is not a `ServiceSetupView` is left alone.
    if (auto* page = qobject_cast<ServiceSetupView*>(detail)) page->setShowsSidebar(showsSidebar);
  };
  return factory;
}

}  // namespace tarrow::manager::setup
