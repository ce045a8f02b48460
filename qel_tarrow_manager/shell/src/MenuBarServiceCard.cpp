/*
 * One service's card in the menu-bar panel: a clickable header row with the service's mark, name,
 * status dot and chevron, above a details area of status pills with a notice layer over them and
 * start, stop or folder buttons. The card asks its parent through Handlers to change expansion and
 * applies only what setExpanded tells it, which springs progress_ between 0 and 1. progress_
 * drives heightForWidth, the opacity of the details and their slide, so the layout follows the
 * animation frame by frame. Runtime signals refresh the dot and pills, the notice, and the buttons
 * separately, while cardNoticeState and cardDotKind hold the decision rules.
 */
#include "tarrow/manager/shell/MenuBarServiceCard.h"

#include "tarrow/manager/ManagerTexts.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Marks.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/shell/ServiceOverflowMenu.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tarrow::manager::shell {

using namespace kit;

namespace {
constexpr int kPadding = 12;
constexpr int kGap = 12;
constexpr int kHeaderHeight = 32;
constexpr int kPillAreaMinimum = 48;
constexpr int kShadowRoom = 3;  // below the card, for the card shadow
QString q(const char* text) { return QString::fromUtf8(text); }
}  // namespace

// The runtime's error wins over the skill-copy message, which shows only on the card that owns it.
// The tone is a warning for any error or for the copy-failed text. The end-occupant action appears
// only when the error is the port-occupied text and the occupant is our own program. Example: with
// no error, on the owner card, and copyFailed as the message, the text is copyFailed, the warning
// is on, and there is no action.
CardNoticeState cardNoticeState(const std::optional<QString>& errorMessage, bool occupancyIsOurProgram,
                                bool showsSkillNotice, const std::optional<QString>& skillCopyMessage) {
  CardNoticeState state;
  if (errorMessage) {
    state.text = errorMessage;
  } else if (showsSkillNotice) {
    state.text = skillCopyMessage;
  }
  state.warning = errorMessage.has_value() || state.text == q(texts::copyFailed);
  if (state.text == q(texts::portOccupied) && errorMessage == q(texts::portOccupied) && occupancyIsOurProgram) {
    state.actionTitle = QStringLiteral("结束占用");
  }
  return state;
}

// Off whenever the gateway is not running. A running gateway warns if the service has a plugin
// installer whose backend is not connected; otherwise it is on.
StatusDotKind cardDotKind(GatewayState gateway, bool hasPluginInstaller, BackendState backend) {
  if (gateway == GatewayState::notRunning) return StatusDotKind::off;
  if (hasPluginInstaller && backend == BackendState::notConnected) return StatusDotKind::warn;
  return StatusDotKind::on;
}

// The card's header row as one button: mark, name, dot and chevron; the whole rectangle
// takes the click.
class CardExpandButton : public QAbstractButton {
 public:
  explicit CardExpandButton(QWidget* parent) : QAbstractButton(parent) { setAttribute(Qt::WA_Hover); }

 protected:
  // Draws nothing: the card paints the header's hover fill itself, and the child parts draw their
  // own content.
  void paintEvent(QPaintEvent*) override {}
};

MenuBarServiceCard::MenuBarServiceCard(ServerManager& manager, ServerRuntime& runtime, WindowOpener& windows,
                                       NoticeClock& clock, Handlers handlers, QWidget* parent)
    : QWidget(parent), manager_(manager), runtime_(&runtime), serviceId_(runtime.definition().id), windows_(windows),
      handlers_(std::move(handlers)), spring_(new QVariantAnimation(this)) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The height depends on the width through the pills' layout and on the expansion progress; see
  // heightForWidth.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  const ServerDefinition& entry = runtime.definition();

  // Header.
  header_ = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(9);
  expand_ = new CardExpandButton(header_);
  auto* label = new QHBoxLayout(expand_);
  label->setContentsMargins(0, 0, 0, 0);
  label->setSpacing(9);
  auto* mark = new ServiceMark(entry.serviceMarkKind(), ServiceMarkSize::panel, expand_);
  auto* name = new TextLabel(QString::fromStdString(entry.displayName), kitFont(13, QFont::DemiBold),
                             &Palette::textPrimary, expand_);
  name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  dot_ = new StatusDot(StatusDotKind::off, 6, expand_);
  chevron_ = new ChromeIcon(ChromeGlyph::chevron, 10, expand_);
  chevron_->setColor(Palette::textSecondary());
  // The parts ignore the mouse, so every click and hover inside the header lands on the expand
  // button.
  for (QWidget* part : std::initializer_list<QWidget*>{mark, name, dot_, chevron_}) {
    part->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(part, part == name ? 1 : 0, Qt::AlignVCenter);
  }
  expand_->setAccessibleName(QString::fromStdString(entry.displayName));
  expand_->setAccessibleDescription(QStringLiteral("点击展开服务详情"));
  // The card watches the button's Enter and Leave to repaint with the hover fill.
  expand_->installEventFilter(this);
  connect(expand_, &QAbstractButton::clicked, this, [this] {
    // This only asks: the parent records the state and calls setExpanded back, and without a
    // handler the click does nothing.
    if (handlers_.setExpanded) handlers_.setExpanded(!expanded_);
  });
  headerRow->addWidget(expand_, 1);
  // Only services with a setup timeline get the overflow menu; copying from it expands this card
  // and tells the parent.
  if (entry.hasSetupTimeline()) {
    overflow_ = new ServiceOverflowButton(manager_, runtime, windows_, [this] { handleSkillCopied(); }, header_);
    headerRow->addWidget(overflow_, 0, Qt::AlignVCenter);
  }

  // Details: pills under the notice layer, then the actions.
  details_ = new QWidget(this);
  detailsOpacity_ = new QGraphicsOpacityEffect(details_);
  // Off until an animation runs; setProgress enables it only between the settled ends.
  detailsOpacity_->setEnabled(false);
  details_->setGraphicsEffect(detailsOpacity_);
  auto* detailColumn = new QVBoxLayout(details_);
  detailColumn->setContentsMargins(0, 0, 0, 0);
  detailColumn->setSpacing(kGap);
  pillArea_ = new QWidget(details_);
  pillArea_->setMinimumHeight(kPillAreaMinimum);
  auto* pillLayout = new QVBoxLayout(pillArea_);
  pillLayout->setContentsMargins(0, 0, 0, 0);
  pills_ = new StatusPillsRow({}, StatusPillsLayout::stacked, pillArea_);
  pillLayout->addWidget(pills_, 0, Qt::AlignVCenter);
  // The notice layer is a child of the pill area stacked over the pills, outside its layout; the
  // event filter keeps it the size of the area.
  notice_ = new CardNoticeLayer(clock, pillArea_);
  pillArea_->installEventFilter(this);
  detailColumn->addWidget(pillArea_);

  actions_ = new QWidget(details_);
  auto* actionRow = new QHBoxLayout(actions_);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(8);
  start_ = new ChromeButton(ChromeButtonKind::primary, true, false, actions_);
  start_->setLabel(ChromeGlyph::play, QStringLiteral("启动"));
  stop_ = new ChromeButton(ChromeButtonKind::danger, true, false, actions_);
  stop_->setLabel(ChromeGlyph::stop, QStringLiteral("停止"));
  folder_ = new ChromeButton(ChromeButtonKind::primary, true, false, actions_);
  folder_->setLabel(ChromeGlyph::folder, QStringLiteral("在控制中心设置允许目录"));
  actionRow->addWidget(start_);
  actionRow->addWidget(stop_);
  actionRow->addWidget(folder_);
  detailColumn->addWidget(actions_);

  // Each press only starts its operation; the runtime's published state does the rest.
  connect(start_, &QAbstractButton::clicked, this, [this] {
    if (runtime_) runtime_->startGateway(&manager_);
  });
  connect(stop_, &QAbstractButton::clicked, this, [this] {
    if (runtime_) runtime_->stopGateway();
  });
  connect(folder_, &QAbstractButton::clicked, this, [this] {
    // Selects this service first, then opens the main window.
    manager_.setSelectedServerID(serviceId_);
    windows_.activateApplication();
    windows_.openWindow(QString::fromLatin1(window_ids::main));
  });

  spring_->setEasingCurve(expandSpringCurve());
  spring_->setDuration(expandSpring().settleMilliseconds());
  connect(spring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setProgress(value.toReal()); });

  // Each group of runtime signals redoes only its own part of the card.
  for (auto signal : {&ServerRuntime::gatewayStateChanged, &ServerRuntime::backendStateChanged,
                      &ServerRuntime::controlStateChanged}) {
    connect(&runtime, signal, this, &MenuBarServiceCard::updateStatus);
  }
  for (auto signal : {&ServerRuntime::errorMessageChanged, &ServerRuntime::occupancyIsOurProgramChanged}) {
    connect(&runtime, signal, this, &MenuBarServiceCard::updateNotice);
  }
  for (auto signal : {&ServerRuntime::canStartChanged, &ServerRuntime::canStopChanged,
                      &ServerRuntime::terminalWorkspacePathsChanged}) {
    connect(&runtime, signal, this, &MenuBarServiceCard::updateActions);
  }
  // The card starts collapsed; refresh fills everything from the runtime's current state.
  details_->hide();
  refresh();
}

QWidget* MenuBarServiceCard::expandButton() const { return expand_; }

void MenuBarServiceCard::refresh() {
  updateStatus();
  updateNotice();
  updateActions();
}

void MenuBarServiceCard::updateStatus() {
  if (!runtime_) return;
  const ServerRuntime& runtime = *runtime_;
  dot_->setKind(cardDotKind(runtime.gatewayState(), runtime.definition().hasPluginInstaller(), runtime.backendState()));
  pills_->setItems(runtime.statusPillItems());
  relayout();
}

void MenuBarServiceCard::updateNotice() {
  if (!runtime_) return;
  CardNoticeState state = cardNoticeState(runtime_->errorMessage(), runtime_->occupancyIsOurProgram(),
                                          showsSkillNotice_, manager_.skillCopyMessage());
  if (state.text) {
    // The action holds a guarded pointer, so pressing it after the runtime is gone does nothing;
    // dismissing clears whichever message is shown.
    QPointer<ServerRuntime> guarded = runtime_;
    notice_->setNotice(CardNoticeContent{*state.text, state.warning ? InlineNoticeTone::warn : InlineNoticeTone::ok,
                                         state.actionTitle,
                                         [guarded] {
                                           if (guarded) guarded->terminateOccupyingGateway();
                                         },
                                         [this] { dismissNotice(); }});
  } else {
    notice_->setNotice(std::nullopt);
  }
  // While a notice covers the pills they are neither announced nor hit.
  pills_->setAttribute(Qt::WA_TransparentForMouseEvents, state.text.has_value());
  pills_->setAccessibleName(state.text ? QString() : QStringLiteral("status"));
  update();
}

void MenuBarServiceCard::updateActions() {
  if (!runtime_) return;
  const ServerRuntime& runtime = *runtime_;
  // A terminal-exec service with no workspace paths shows only the folder button in place of start
  // and stop.
  bool needsFolder = runtime.definition().api == api_ids::terminalExec && runtime.terminalWorkspacePaths().empty();
  folder_->setVisible(needsFolder);
  start_->setVisible(!needsFolder);
  stop_->setVisible(!needsFolder);
  start_->setEnabled(runtime.canStart());
  stop_->setEnabled(runtime.canStop());
  relayout();
}

void MenuBarServiceCard::relayout() {
  updateGeometry();
  placeChildren();
  update();
}

void MenuBarServiceCard::dismissNotice() {
  // An error is the notice shown first, so it is cleared first; otherwise the shared skill-copy
  // message is cleared, which also makes the panel forget its owner.
  if (runtime_ && runtime_->errorMessage()) {
    runtime_->setErrorMessage(std::nullopt);
  } else {
    manager_.setSkillCopyMessage(std::nullopt);
  }
}

void MenuBarServiceCard::handleSkillCopied() {
  // Expands first, then reports the copy so that the parent moves the notice to this card.
  if (handlers_.setExpanded) handlers_.setExpanded(true);
  if (handlers_.onCopySkill) handlers_.onCopySkill();
}

void MenuBarServiceCard::setShowsSkillNotice(bool shows) {
  if (showsSkillNotice_ == shows) return;
  showsSkillNotice_ = shows;
  updateNotice();
}

void MenuBarServiceCard::setExpanded(bool expanded) {
  // An unchanged state does nothing, so repeated calls do not restart the animation.
  if (expanded_ == expanded) return;
  expanded_ = expanded;
  chevron_->setRotation(expanded ? 90 : 0);
  expand_->setAccessibleDescription(expanded ? QStringLiteral("点击收起服务详情") : QStringLiteral("点击展开服务详情"));
  // Stopping the spring and restarting it from the current progress_ lets a reversal in
  // mid-animation continue from where it is.
  spring_->stop();
  if (reduceMotion()) {
    // With reduce motion, the card jumps straight to the end state.
    setProgress(expanded ? 1 : 0);
    return;
  }
  spring_->setStartValue(progress_);
  spring_->setEndValue(expanded ? 1.0 : 0.0);
  spring_->start();
}

void MenuBarServiceCard::setProgress(qreal progress) {
  progress_ = progress;
  // The details stay visible while collapsing until progress is about zero, and appear as soon as
  // expanding starts.
  bool visible = progress > 0.001 || expanded_;
  details_->setVisible(visible);
  // Settled states draw without the effect (a notice inside has its own fade).
  bool settled = progress >= 0.999 || progress <= 0.001 || reduceMotion();
  detailsOpacity_->setEnabled(!settled);
  // The opacity is clamped to 0..1 whatever value the curve gives.
  detailsOpacity_->setOpacity(std::clamp(progress, 0.0, 1.0));
  updateGeometry();
  placeChildren();
  update();
}

int MenuBarServiceCard::expandedHeight(int width) const {
  // The details' natural height at this card width is the pills' height at the inner width (at
  // least the minimum), plus the gap and the action row. Example: at width 308 the inner width is
  // 284; pills 30 high count as 48, so with 28-high actions the height is 48+12+28 = 88.
  int inner = width - 2 * kPadding;
  int pillHeight = std::max(kPillAreaMinimum, pills_->geometry(inner).size.toSize().height());
  int actionHeight = actions_->sizeHint().height();
  return pillHeight + kGap + actionHeight;
}

int MenuBarServiceCard::heightForWidth(int width) const {
  // Example at width 308 with details 88 high: collapsed, the height is 24+32+3 = 59; fully open,
  // it adds 12+88 = 100, giving 159. Negative progress counts as closed.
  qreal open = std::max<qreal>(0, progress_) * (kGap + expandedHeight(width));
  return static_cast<int>(std::lround(2 * kPadding + kHeaderHeight + open)) + kShadowRoom;
}

QSize MenuBarServiceCard::sizeHint() const {
  // Before the card has a width, the hint uses 308.
  int width = this->width() > 0 ? this->width() : 308;
  return {width, heightForWidth(width)};
}

void MenuBarServiceCard::placeChildren() {
  int inner = width() - 2 * kPadding;
  // The header is pinned at the padding. The details sit one gap below it at their full expanded
  // height, and the card's growing height reveals them.
  header_->setGeometry(kPadding, kPadding, inner, kHeaderHeight);
  // The details slide 5 up while they fade in (not with reduce motion).
  int lift = reduceMotion() ? 0 : static_cast<int>(std::lround(5 * (1 - std::clamp(progress_, 0.0, 1.0))));
  // Example: at progress 0.4 the lift is round(5 × 0.6) = 3 pixels.
  details_->setGeometry(kPadding, kPadding + kHeaderHeight + kGap - lift, inner, expandedHeight(width()));
}

void MenuBarServiceCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The children are placed by hand rather than by a layout, so every resize repositions them.
  placeChildren();
}

bool MenuBarServiceCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == expand_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
    hovering_ = event->type() == QEvent::Enter;
    update();
  }
  // The notice layer follows the size of the pill area because no layout manages it.
  if (watched == pillArea_ && event->type() == QEvent::Resize) notice_->setGeometry(pillArea_->rect());
  return QWidget::eventFilter(watched, event);
}

void MenuBarServiceCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The bottom kShadowRoom pixels are left free for the shadow.
  QRectF card = QRectF(rect()).adjusted(0, 0, 0, -kShadowRoom);
  QPainterPath shape = continuousRoundedRect(card, 10);
  drawCardShadow(painter, shape);
  painter.fillPath(shape, hovering_ ? Palette::rowHover() : Palette::cardBackground());
  // The clip keeps the inner half of the 1-point line.
  painter.save();
  painter.setClipPath(shape);
  painter.strokePath(shape, QPen(hovering_ ? Palette::hairlineStrong() : Palette::hairline(), 1, Qt::SolidLine,
                                 Qt::FlatCap, Qt::MiterJoin));
  painter.restore();
}

}  // namespace tarrow::manager::shell
