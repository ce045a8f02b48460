/*
 * Builds the runtime card for one server: a status area whose pills a notice band can cover,
 * start/stop/refresh buttons beside or above the gateway address, and, unless embedded, a port
 * setting. The buttons call into ServerRuntime, and the card redraws only when the runtime's
 * change signals arrive, each group of signals feeding one sync method. The port field's text
 * lives in portText_, apart from the runtime's port, so an edit survives refreshes until it is
 * applied. shownPort_ records which runtime port the field last reflected. Embedded cards drop the
 * padding, the background and the port setting.
 */
#include "tarrow/manager/windows/RuntimeCard.h"

#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/ServerRuntime.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/StatusViews.h"
#include "tarrow/manager/windows/GatewayPortSetting.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tarrow::manager::windows {

using namespace kit;

QString gatewayAddressText(const QUrl& url) {
  const QString host = url.host();
  if (url.port() != -1) return host + QLatin1Char(':') + QString::number(url.port());
  if (url.scheme() == QLatin1String("http")) return host + QStringLiteral(":80");
  if (url.scheme() == QLatin1String("https")) return host + QStringLiteral(":443");
  return host;
}

namespace {

// Compared with the runtime's error message to decide whether to offer the terminate action, so
// the two texts must match exactly.
const QString kPortOccupied = QStringLiteral("端口已被占用");

// The link glyph and the selectable address, both in the secondary text colour.
class AddressView : public QWidget {
 public:
  explicit AddressView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    icon_ = new ChromeIcon(ChromeGlyph::link, 12, this);
    row->addWidget(icon_);
    label_ = new QLabel(this);
    label_->setFont(monospacedFont(9));
    // The address can be selected, by mouse or keyboard, for copying.
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    row->addWidget(label_);
  }
  QLabel* label() const { return label_; }
  // Called from the action row's paint; the palette is set only on a real change, so this does not
  // repaint in a loop.
  void applyColors() {
    icon_->setColor(Palette::textSecondary());
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Palette::textSecondary());
    if (palette != label_->palette()) label_->setPalette(palette);
  }

 private:
  ChromeIcon* icon_;
  QLabel* label_;
};

// The status row with the notice band laid over it.
class StatusArea : public QWidget {
 public:
  // Reparents the pills and the notice into this area, and raises the notice above the pills so it
  // covers them.
  StatusArea(StatusPillsRow* pills, CardNoticeLayer* notice, QWidget* parent)
      : QWidget(parent), pills_(pills), notice_(notice) {
    pills_->setParent(this);
    notice_->setParent(this);
    notice_->raise();
  }
  QSize sizeHint() const override {
    QSize pills = pills_->sizeHint();
    // The 48 px floor keeps room for the notice band even when the pills are shorter.
    return {pills.width(), std::max(48, pills.height())};
  }
  // A minimum width of 0 lets the card shrink sideways; the height is held at the size hint's
  // height.
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // Centres the pills vertically, clamped to the area's height; for example, an area 48 px tall
    // with pills 30 px tall puts them at y = 9. The notice always covers the whole area.
    const int pillsHeight = std::min(height(), pills_->sizeHint().height());
    pills_->setGeometry(0, (height() - pillsHeight) / 2, width(), pillsHeight);
    notice_->setGeometry(rect());
  }

 private:
  StatusPillsRow* pills_;
  CardNoticeLayer* notice_;
};

}  // namespace

// The buttons with the address beside them when both fit, else the address below.
class RuntimeActionRow : public QWidget {
 public:
  RuntimeActionRow(QWidget* buttons, AddressView* address, QWidget* parent)
      : QWidget(parent), buttons_(buttons), address_(address) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  AddressView* address() const { return address_; }
  static constexpr int topPadding = 12;
  // The 10 px gap here is the same one used by heightForWidth, sizeHint and place.
  bool fitsWide(int width) const {
    return buttons_->sizeHint().width() + 10 + address_->sizeHint().width() <= width;
  }
  bool isWide() const { return fitsWide(width()); }
  bool hasHeightForWidth() const override { return true; }
  // For buttons of 300×30 and an address of 150×16, a width of 460 fits the wide layout and gives
  // 12 + 30 = 42. A width of 400 stacks them and gives 12 + 30 + 10 + 16 = 68.
  int heightForWidth(int width) const override {
    QSize b = buttons_->sizeHint();
    QSize a = address_->sizeHint();
    if (fitsWide(width)) return topPadding + std::max(b.height(), a.height());
    return topPadding + b.height() + 10 + a.height();
  }
  QSize sizeHint() const override {
    QSize b = buttons_->sizeHint();
    QSize a = address_->sizeHint();
    // The preferred size is the wide layout at its exact fitting width.
    return {b.width() + 10 + a.width(), heightForWidth(b.width() + 10 + a.width())};
  }
  // heightForWidth(0) is always the stacked height, the tallest case, so the minimum never clips
  // the address.
  QSize minimumSizeHint() const override { return {buttons_->sizeHint().width(), heightForWidth(0)}; }
  // Children are positioned by hand here, with no layout. place() must run whenever either child's
  // size hint changes as well as on resize.
  void place() {
    QSize b = buttons_->sizeHint();
    QSize a = address_->sizeHint();
    if (isWide()) {
      int rowHeight = std::max(b.height(), a.height());
      buttons_->setGeometry(0, topPadding + (rowHeight - b.height()) / 2, b.width(), b.height());
      // In the wide layout the address is right-aligned and both children are centred within the
      // taller of the two rows.
      address_->setGeometry(width() - a.width(), topPadding + (rowHeight - a.height()) / 2, a.width(), a.height());
    } else {
      buttons_->setGeometry(0, topPadding, b.width(), b.height());
      address_->setGeometry(0, topPadding + b.height() + 10, a.width(), a.height());
    }
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The separator lies within the 12 px top padding band.
    painter.fillRect(QRectF(0, 0, width(), 1), Palette::hairline());
    address_->applyColors();
  }

 private:
  QWidget* buttons_;
  AddressView* address_;
};

RuntimeCard::RuntimeCard(ServerManager* manager, ServerRuntime* server, bool embedded, QWidget* parent,
                         NoticeClock* clock)
    : QWidget(parent), manager_(manager), server_(server), embedded_(embedded), portText_(QString::number(server->port())),
      shownPort_(server->port()) {
  if (manager_ == nullptr) qFatal("RuntimeCard needs the application's ServerManager");
  // The notice layer uses the clock that was passed in, or the system clock when none was given.
  NoticeClock& noticeClock = clock != nullptr ? *clock : NoticeClock::system();

  auto* column = new QVBoxLayout(this);
  const int padding = embedded_ ? 0 : 14;
  column->setContentsMargins(padding, padding, padding, padding);
  column->setSpacing(13);

  // Created without a parent; the StatusArea below reparents both the pills and the notice.
  pills_ = new StatusPillsRow(server_->statusPillItems(), StatusPillsLayout::inlineSplit);
  notice_ = new CardNoticeLayer(noticeClock);
  column->addWidget(new StatusArea(pills_, notice_, this));

  auto* buttons = new QWidget(this);
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  buttonRow->setSpacing(8);
  auto makeButton = [&](ChromeGlyph glyph, const QString& title, ChromeButtonKind kind) {
    auto* button = new ChromeButton(kind, false, false, buttons);
    button->setLabel(glyph, title, 13);
    buttonRow->addWidget(button);
    return button;
  };
  start_ = makeButton(ChromeGlyph::play, QStringLiteral("启动服务端"), ChromeButtonKind::primary);
  stop_ = makeButton(ChromeGlyph::stop, QStringLiteral("停止"), ChromeButtonKind::danger);
  refresh_ = makeButton(ChromeGlyph::refresh, QStringLiteral("刷新"), ChromeButtonKind::secondary);
  auto* address = new AddressView(this);
  address_ = address->label();
  actions_ = new RuntimeActionRow(buttons, address, this);
  // The buttons and address move from the card to actions_, which positions them itself in
  // place().
  buttons->setParent(actions_);
  address->setParent(actions_);
  column->addWidget(actions_);

  // Embedded cards leave portSetting_ null, and syncPortSetting then does nothing.
  if (!embedded_) {
    portSetting_ = new GatewayPortSetting(this);
    column->addWidget(portSetting_);
    connect(portSetting_, &GatewayPortSetting::textEdited, this, [this](const QString& text) {
      // Records the user's text, then pushes state again so Apply enables as soon as the text
      // differs from the port.
      portText_ = text;
      syncPortSetting();
    });
    connect(portSetting_, &GatewayPortSetting::applyRequested, this, &RuntimeCard::applyPort);
  }

  // The operations finish on the event loop; the card may be gone by then, the
  // runtime reports through its own properties.
  connect(start_, &QAbstractButton::clicked, this, [this] { server_->startGateway(manager_); });
  connect(stop_, &QAbstractButton::clicked, this, [this] { server_->stopGateway(); });
  connect(refresh_, &QAbstractButton::clicked, this, [this] { refresh(server_); });
  for (auto signal : {&ServerRuntime::gatewayStateChanged, &ServerRuntime::backendStateChanged,
                      &ServerRuntime::controlStateChanged}) {
    connect(server_, signal, this, &RuntimeCard::syncPills);
  }
  for (auto signal : {&ServerRuntime::errorMessageChanged, &ServerRuntime::occupancyIsOurProgramChanged,
                      &ServerRuntime::portValidationMessageChanged}) {
    connect(server_, signal, this, &RuntimeCard::syncNotice);
  }
  for (auto signal : {&ServerRuntime::canStartChanged, &ServerRuntime::canStopChanged,
                      &ServerRuntime::canChangeSettingsChanged}) {
    connect(server_, signal, this, &RuntimeCard::syncButtons);
  }
  connect(server_, &ServerRuntime::portChanged, this, &RuntimeCard::syncPort);
  // One full sync makes the card reflect the runtime before any signal arrives.
  sync();
}

void RuntimeCard::refresh(ServerRuntime* server) { server->refreshStatus(); }

// An error message takes precedence over a port validation message; when neither is set, this
// returns nullopt.
std::optional<QString> RuntimeCard::noticeText() const {
  if (server_->errorMessage()) return server_->errorMessage();
  return server_->portValidationMessage();
}

std::optional<QString> RuntimeCard::portOccupiedNotice() const {
  // The terminate action is offered only for the occupied-port error when the occupant is this
  // program.
  if (server_->errorMessage() == kPortOccupied && server_->occupancyIsOurProgram()) return QStringLiteral("结束占用");
  return std::nullopt;
}

bool RuntimeCard::isPortEditable() const { return server_->canChangeSettings(); }

// Compares text, so "08080" against port 8080, or an empty field, counts as changed.
bool RuntimeCard::isPortChanged() const { return portText_ != QString::number(server_->port()); }
bool RuntimeCard::isWideLayout() const { return actions_->isWide(); }
QString RuntimeCard::addressText() const { return address_->text(); }

void RuntimeCard::sync() {
  syncPills();
  syncNotice();
  syncButtons();
  syncPort();
}

void RuntimeCard::syncPills() { pills_->setItems(server_->statusPillItems()); }

void RuntimeCard::syncNotice() {
  std::optional<QString> text = noticeText();
  if (text) {
    CardNoticeContent content;
    content.text = *text;
    content.tone = InlineNoticeTone::warn;
    content.actionTitle = portOccupiedNotice();
    // The QPointer becomes null if the runtime is destroyed, so each closure checks it before use.
    QPointer<ServerRuntime> server = server_;
    // Both actions change the runtime, whose change replaces this notice content and
    // with it the running closure: nothing captured is read after the first call.
    content.onAction = [server] {
      if (ServerRuntime* runtime = server.data()) runtime->terminateOccupyingGateway();
    };
    content.onDismiss = [server] {
      ServerRuntime* runtime = server.data();
      if (runtime == nullptr) return;
      runtime->setErrorMessage(std::nullopt);
      runtime->setPortValidationMessage(std::nullopt);
    };
    notice_->setNotice(content);
  } else {
    notice_->setNotice(std::nullopt);
  }
  // The notice's fill is translucent: the pills would show through it, so they give
  // way (to the eye, to clicks and to accessibility) while it is shown.
  pills_->setVisible(!text.has_value());
}

void RuntimeCard::syncButtons() {
  start_->setEnabled(server_->canStart());
  stop_->setEnabled(server_->canStop());
  // Port editability follows canChangeSettings, so syncing the buttons also refreshes the port
  // setting. The refresh button is never disabled.
  syncPortSetting();
}

void RuntimeCard::syncPort() {
  // A port changed elsewhere (or applied here) shows in the field, unless the user
  // emptied it.
  if (server_->port() != shownPort_) {
    shownPort_ = server_->port();
    if (!portText_.isEmpty()) portText_ = QString::number(shownPort_);
  }
  const QString address = gatewayAddressText(server_->definition().gatewayURL(server_->port()));
  if (address_->text() != address) {
    address_->setText(address);
    // updateGeometry publishes the new size hint. place() repositions the children at once,
    // because the row's own size may not change and no resize would follow.
    actions_->updateGeometry();
    actions_->place();
  }
  syncPortSetting();
}

void RuntimeCard::syncPortSetting() {
  if (portSetting_ != nullptr) portSetting_->setState(portText_, isPortEditable(), isPortChanged());
}

void RuntimeCard::applyPort() {
  // On success the text is reset to the runtime's port; on failure portText_ is left as typed.
  if (server_->applyPort(portText_)) {
    portText_ = QString::number(server_->port());
    syncPortSetting();
  }
}

void RuntimeCard::paintEvent(QPaintEvent*) {
  // Embedded cards paint nothing, so the parent's background shows through.
  if (embedded_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(continuousRoundedRect(QRectF(rect()), 10), Palette::cardBackground());
  strokeHairline(painter, continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.5), Palette::hairline());
}

}  // namespace tarrow::manager::windows
