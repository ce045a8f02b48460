/*
 * Builds the control-center window: a fixed-width sidebar that lists the manager's servers as
 * selectable rows, next to a scrolling detail pane for the selected server. The sidebar and the
 * pane each subscribe to ServerManager signals and refresh through their own sync(). Each sync
 * compares the manager's state with what it last showed, so a signal that changes nothing visible
 * costs at most a repaint. Clicking a row only sets the manager's selected ID, and the pane learns
 * of the change through selectedServerIDChanged. Selection therefore passes through the manager,
 * not directly between the widgets. Showing the root view asks the manager to refresh every
 * server.
 */
#include "tarrow/manager/windows/ControlCenter.h"

#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Marks.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/windows/RuntimeCard.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tarrow::manager::windows {

using namespace kit;

namespace {

// Painting and hit testing both use this shape, so a click counts only inside the visible rounded
// row, whose corner radius is 10.
QPainterPath rowShape(const QRectF& rect) { return continuousRoundedRect(rect, 10); }

// Lets clicks on the row's marks and labels fall through to the row, so the whole row behaves as
// one button.
void makeClickThrough(QWidget* widget) { widget->setAttribute(Qt::WA_TransparentForMouseEvents); }

}  // namespace

// Returns off whenever the gateway is not running. A running gateway gives on when the service has
// no plugin installer or its backend is connected. Otherwise it gives warn; for example, running
// with an installer and a disconnected backend shows warn.
StatusDotKind sidebarDotKind(GatewayState gateway, bool hasPluginInstaller, BackendState backend) {
  if (gateway == GatewayState::notRunning) return StatusDotKind::off;
  if (!hasPluginInstaller || backend == BackendState::connected) return StatusDotKind::on;
  return StatusDotKind::warn;
}

// ---- row

SidebarServiceRow::SidebarServiceRow(ServerRuntime* server, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), server_(server), selected_(isSelected) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The accessible description carries only the selection state; the status is spoken through the
  // child labels.
  setAccessibleName(QString::fromStdString(server_->definition().displayName));
  setAccessibleDescription(accessibleValue());

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(9, 8, 9, 8);
  row->setSpacing(8);
  auto* mark = new ServiceMark(server_->definition().serviceMarkKind(), ServiceMarkSize::sidebar, this);
  makeClickThrough(mark);
  row->addWidget(mark);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* name = new TextLabel(QString::fromStdString(server_->definition().displayName), kitFont(12, QFont::DemiBold),
                             &Palette::textPrimary, this);
  makeClickThrough(name);
  texts->addWidget(name);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(5);
  // Starts as off; the sync() call at the end of the constructor sets the real kind before the
  // first paint.
  dot_ = new StatusDot(StatusDotKind::off, 4, this);
  makeClickThrough(dot_);
  statusRow->addWidget(dot_);
  status_ = new TextLabel(QString(), kitFont(9), &Palette::textSecondary, this);
  makeClickThrough(status_);
  statusRow->addWidget(status_);
  statusRow->addStretch(1);
  texts->addLayout(statusRow);
  row->addLayout(texts);
  row->addStretch(0);

  // Both signals lead to sync(), which re-reads everything from server_, so the order in which
  // they arrive does not matter.
  connect(server_, &ServerRuntime::gatewayStateChanged, this, &SidebarServiceRow::sync);
  connect(server_, &ServerRuntime::backendStateChanged, this, &SidebarServiceRow::sync);
  sync();
}

// Reflects only the gateway state; backend trouble shows only through the dot's kind.
QString SidebarServiceRow::statusText() const {
  return QStringLiteral("服务端 ") +
         (server_->gatewayState() == GatewayState::running ? QStringLiteral("运行中") : QStringLiteral("未运行"));
}

StatusDotKind SidebarServiceRow::dotKind() const {
  return sidebarDotKind(server_->gatewayState(), server_->definition().hasPluginInstaller(), server_->backendState());
}

QString SidebarServiceRow::accessibleValue() const { return selected_ ? QStringLiteral("已选中") : QString(); }

void SidebarServiceRow::sync() {
  status_->setText(statusText());
  dot_->setKind(dotKind());
  update();
}

void SidebarServiceRow::setSelected(bool selected) {
  // The sidebar calls this on every row at each sync, so an unchanged row returns early and skips
  // the repaint.
  if (selected_ == selected) return;
  selected_ = selected;
  setAccessibleDescription(accessibleValue());
  update();
}

QSize SidebarServiceRow::sizeHint() const {
  QSize hint = QAbstractButton::sizeHint().expandedTo(layout()->sizeHint());
  // Rows are never shorter than 48 px; the width is the larger of the button's and the layout's
  // hints.
  return {hint.width(), std::max(48, layout()->sizeHint().height())};
}

bool SidebarServiceRow::hitButton(const QPoint& position) const {
  return rowShape(QRectF(rect())).contains(QPointF(position));
}

void SidebarServiceRow::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void SidebarServiceRow::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void SidebarServiceRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Pressed: a hair smaller around the leading edge and a touch darker.
  if (isDown()) {
    // Translating to the vertical centre, scaling, then translating back shrinks the row toward x
    // = 0 at mid-height. In a 48 px row, y = 24 stays fixed while the far edge moves in by 1.5%.
    painter.translate(0, height() / 2.0);
    painter.scale(0.985, 0.985);
    painter.translate(0, -height() / 2.0);
  }
  // Room for the selected row's shadow (radius 7, 2 down) is left by the list's spacing.
  QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape = rowShape(box);
  // A selected row wins over hover. An unselected row that is not hovered paints no fill, so the
  // sidebar gradient shows through.
  if (selected_) {
    drawSoftShadow(painter, shape, Palette::sidebarRowShadow(), 7, QPointF(0, 2));
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, Palette::sidebarRowSelectedTop());
    fill.setColorAt(1, Palette::sidebarRowSelectedBottom());
    painter.fillPath(shape, fill);
    strokeHairline(painter, shape, Palette::sidebarRowSelectedStroke());
  } else if (hovering_) {
    painter.fillPath(shape, Palette::sidebarRowHover());
    strokeHairline(painter, shape, Palette::sidebarRowHoverStroke());
  }
  // The pressed tint goes on last, over whichever fill was drawn; an alpha of 3 out of 255 is
  // barely visible.
  if (isDown()) painter.fillPath(shape, QColor(0, 0, 0, 3));
}

// ---- sidebar

ControlCenterSidebar::ControlCenterSidebar(ServerManager* manager, QWidget* parent)
    : QWidget(parent), manager_(manager) {
  // paintEvent uses fixedWidth for the gradient and the right-edge hairline, so both line up with
  // the widget's actual width.
  setFixedWidth(fixedWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 24, 10, 17);
  column->setSpacing(0);

  auto* label = new SectionLabel(QStringLiteral("服务"), this);
  auto* labelBox = new QHBoxLayout;
  labelBox->setContentsMargins(10, 0, 10, 12);
  labelBox->addWidget(label);
  column->addLayout(labelBox);

  // sync() fills this layout. The stretch after it keeps the rows packed at the top and the footer
  // at the bottom.
  list_ = new QVBoxLayout;
  list_->setSpacing(5);
  column->addLayout(list_);
  column->addStretch(1);
  column->addSpacing(24);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(8, 0, 8, 0);
  footer->setSpacing(8);
  auto* laptop = new ChromeIcon(ChromeGlyph::laptop, 15, this);
  laptop->setColor(Palette::textSecondary());
  footer->addWidget(laptop);
  auto* footerTexts = new QVBoxLayout;
  footerTexts->setSpacing(4);
  footerTexts->addWidget(new TextLabel(QStringLiteral("本机服务"), kitFont(10, QFont::Medium), &Palette::textSecondary, this));
  footerTexts->addWidget(new TextLabel(QStringLiteral("LOCAL WORKSPACE"), kitFont(9), &Palette::textSecondary, this));
  footer->addLayout(footerTexts);
  footer->addStretch(1);
  column->addLayout(footer);

  // Both signals share sync(), which decides for itself whether to rebuild the rows or only
  // re-mark the selection.
  connect(manager_, &ServerManager::serversChanged, this, &ControlCenterSidebar::sync);
  connect(manager_, &ServerManager::selectedServerIDChanged, this, &ControlCenterSidebar::sync);
  sync();
}

void ControlCenterSidebar::sync() {
  // Rows are rebuilt only when the list itself changed; selection is redrawn in place.
  if (manager_->servers() != shownServers_) {
    // Deleting a row also removes it from list_ and drops its clicked connection.
    for (SidebarServiceRow* row : rows_) delete row;
    rows_.clear();
    shownServers_ = manager_->servers();
    for (ServerRuntime* server : shownServers_) {
      // Rows are created unselected; the loop at the end of sync() marks the selected one.
      auto* row = new SidebarServiceRow(server, false, this);
      // The lambda captures only the ID string, by value, and hands it to setSelectedServerID.
      const std::string id = server->definition().id;
      connect(row, &QAbstractButton::clicked, this, [this, id] { manager_->setSelectedServerID(id); });
      list_->addWidget(row);
      rows_.push_back(row);
    }
  }
  // Runs after every sync, including a rebuild, so new rows get their selection too. With no
  // selected ID, or an ID that matches no row, every row ends up unselected.
  for (SidebarServiceRow* row : rows_) row->setSelected(manager_->selectedServerID() == row->server()->definition().id);
}

void ControlCenterSidebar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The gradient runs diagonally across the sidebar's full width and height.
  QLinearGradient fill(QPointF(0, 0), QPointF(fixedWidth, height()));
  fill.setColorAt(0, Palette::sidebarTop());
  fill.setColorAt(1, Palette::sidebarBottom());
  painter.fillRect(rect(), fill);
  // A 1 px separator along the right edge, at x = fixedWidth − 1.
  painter.fillRect(QRectF(fixedWidth - 1, 0, 1, height()), Palette::hairline());
}

// ---- detail pane

namespace {

// A service without a guided setup: its name above its runtime card.
QWidget* makePlainDetail(ServerManager* manager, ServerRuntime* server, RuntimeCard** card) {
  // The new card is handed back through card so the pane can keep card_. The returned widget has
  // no parent, and the caller takes ownership of it.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(17);
  column->addWidget(new TextLabel(QString::fromStdString(server->definition().displayName),
                                  kitFont(23, QFont::DemiBold), &Palette::textPrimary, content));
  *card = new RuntimeCard(manager, server, false, content);
  column->addWidget(*card);
  column->addStretch(1);
  return content;
}

// Used for the configuration message with 24 px of padding and for the empty state with none. The
// label gets stretch 1, so it fills the page and its text is centred both ways.
QWidget* makeCentredText(const QString& text, int padding) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(padding, padding, padding, padding);
  auto* label = new TextLabel(text, kitFont(13), &Palette::textSecondary, content);
  label->setWrapping(true);
  label->setAlignment(Qt::AlignCenter);
  column->addWidget(label, 1);
  return content;
}

}  // namespace

ControlCenterDetailPane::ControlCenterDetailPane(ServerManager* manager, ServiceDetailFactory factory, QWidget* parent)
    : QWidget(parent), manager_(manager), factory_(std::move(factory)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With the vertical bar always present, the content width stays the same whether or not the
  // content overflows.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll_);
  // All three signals go to the one sync(), which works out whether anything shown has changed.
  for (auto signal : {&ServerManager::serversChanged, &ServerManager::configurationMessageChanged,
                      &ServerManager::selectedServerIDChanged}) {
    connect(manager_, signal, this, &ControlCenterDetailPane::sync);
  }
  sync();
}

// A configuration message takes precedence over everything else. Otherwise a selected ID that
// resolves to a server gives the detail page. Otherwise, with no selection or an unknown ID, the
// default empty-state text stays.
void ControlCenterDetailPane::sync() {
  Content content = Content::empty;
  QString text = QStringLiteral("没有可管理的服务");
  ServerRuntime* server = nullptr;
  if (manager_->configurationMessage()) {
    content = Content::message;
    text = *manager_->configurationMessage();
  } else if (manager_->selectedServerID()) {
    server = manager_->server(*manager_->selectedServerID());
    if (server != nullptr) content = Content::detail;
  }
  // A detail page carries no text, so for detail the comparison below effectively compares only
  // the server.
  if (content == Content::detail) text.clear();
  // Rebuilt only when what is shown changes, so that a card keeps its typed port text
  // across unrelated changes of the manager.
  if (built_ && content == content_ && text == shownText_ && server == shownServer_) return;
  built_ = true;
  content_ = content;
  shownText_ = text;
  shownServer_ = server;
  // Both pointers are cleared before the old widget is deleted below, so neither keeps pointing at
  // a destroyed page.
  card_ = nullptr;
  guided_ = nullptr;
  RuntimeCard* card = nullptr;
  QWidget* widget = nullptr;
  // server is non-null here, because content is detail only when the lookup succeeded. The guided
  // page needs both a maker in the factory and a setup timeline.
  if (content == Content::detail && factory_.make && server->definition().hasSetupTimeline()) {
    // Remembers the width mode passed to the factory, so resizeEvent only calls setShowsSidebar
    // when that mode flips.
    guidedWide_ = showsSidebar();
    QWidget* page = factory_.make(server, guidedWide_);
    widget = new QWidget;
    auto* padding = new QVBoxLayout(widget);
    padding->setContentsMargins(24, 24, 24, 24);
    padding->addWidget(page);
    guided_ = page;
  } else if (content == Content::detail) {
    widget = makePlainDetail(manager_, server, &card);
  } else {
    widget = makeCentredText(text, content == Content::message ? 24 : 0);
  }
  // takeWidget gives up ownership of the old page, which is deleted here. On the first build it
  // returns null, and the delete does nothing.
  delete scroll_->takeWidget();
  scroll_->setWidget(widget);
  // The scroll area makes its widget opaque in the application palette; the pane's
  // own background shows through instead.
  widget->setAutoFillBackground(false);
  // card_ is set only after the new page is installed; for guided and text pages it stays null.
  card_ = card;
}

void ControlCenterDetailPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only guided pages react to a resize. The factory hears of each flip of showsSidebar() once,
  // and guidedWide_ stays in step with it.
  if (guided_ && factory_.setShowsSidebar && guidedWide_ != showsSidebar()) {
    guidedWide_ = showsSidebar();
    factory_.setShowsSidebar(guided_, guidedWide_);
  }
}

// ---- root view

ControlCenterView::ControlCenterView(ServerManager* manager, ServiceDetailFactory factory, QWidget* parent)
    : QWidget(parent), manager_(manager) {
  // A null manager aborts here, before the sidebar and pane try to connect to it.
  if (manager_ == nullptr) qFatal("the control center needs the application's ServerManager");
  setMinimumSize(minimumWindowSize());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebar_ = new ControlCenterSidebar(manager_, this);
  row->addWidget(sidebar_);
  detail_ = new ControlCenterDetailPane(manager_, std::move(factory), this);
  // Stretch 1 gives the pane all the width left over after the sidebar's fixed width.
  row->addWidget(detail_, 1);
}

void ControlCenterView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::windowBackground());
}

void ControlCenterView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Once per showing; a refresh still under way when the window closes just finishes.
  if (!event->spontaneous()) manager_->refreshAll();
}

// Returns an unparented top-level view; the caller owns it and shows it.
QWidget* makeControlCenterWindow(ServerManager* manager, ServiceDetailFactory factory) {
  auto* view = new ControlCenterView(manager, std::move(factory));
  view->setWindowTitle(QStringLiteral("Tarrow"));
  view->resize(960, 680);
  return view;
}

}  // namespace tarrow::manager::windows
