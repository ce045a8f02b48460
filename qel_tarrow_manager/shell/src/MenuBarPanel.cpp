/*
 * The menu-bar panel is a fixed-size column: a header with a service summary, a bar-less scrolling
 * list with one card per managed service, and footer rows for the control centre, the update check
 * and quitting. The ServerManager drives it through signals: a change to the server list rebuilds
 * the cards, configuration and gateway changes refresh the header, and skill-copy message changes
 * decide which card shows the copy notice. The panel, not the cards, keeps expansion and the
 * notice owner by service id, so both survive a rebuild. Each time it is shown, the panel asks the
 * manager to refresh all services.
 */
#include "tarrow/manager/shell/MenuBarPanel.h"

#include "tarrow/manager/ManagerTexts.h"
#include "tarrow/manager/kit/Assets.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/kit/TopAnchoredColumn.h"
#include "tarrow/manager/shell/MenuBarServiceCard.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarrow::manager::shell {

using namespace kit;

MenuBarPanel::MenuBarPanel(ServerManager& manager, AppUpdater& updater, WindowOpener& windows,
                           std::function<void()> onQuit, NoticeClock& clock, QWidget* parent)
    : QWidget(parent), manager_(manager), updater_(updater), windows_(windows), clock_(clock) {
  setFixedSize(panelWidth, panelHeight);
  setWindowTitle(QStringLiteral("Tarrow"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(5, 5, 5, 5);
  column->setSpacing(5);

  // Header.
  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(11, 12, 11, 15);
  headerRow->setSpacing(10);
  headerRow->addWidget(new TarrowLogo(31, TarrowLogo::Style::adaptive, header), 0, Qt::AlignVCenter);
  auto* words = new QVBoxLayout;
  words->setSpacing(4);
  words->addWidget(new TextLabel(QStringLiteral("Tarrow"), kitFont(13, QFont::DemiBold), &Palette::textPrimary, header));
  // Its text is filled by updateHeader.
  summary_ = new TextLabel(QString(), kitFont(10), &Palette::textSecondary, header);
  words->addWidget(summary_);
  headerRow->addLayout(words, 1);
  header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  column->addWidget(header);

  // The service list: no visible scroll bars; the content keeps its natural height.
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Resizable, so the list content is laid out to the viewport's width, on which the cards'
  // height-for-width depends.
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  // It has no parent yet; setWidget below hands its ownership to the scroll area.
  listContent_ = new QWidget;
  listContent_->setAutoFillBackground(false);
  // The list shows the panel's own background.
  QPalette clear = scroll_->palette();
  clear.setColor(QPalette::Window, Qt::transparent);
  clear.setColor(QPalette::Base, Qt::transparent);
  for (QWidget* layer : {static_cast<QWidget*>(scroll_), scroll_->viewport(), listContent_}) layer->setPalette(clear);
  // The message label is the column's first entry, and each card is appended after it.
  column_ = new TopAnchoredColumn(5, listContent_);
  column_->setContentsMargins(1, 1, 6, 1);
  message_ = new TextLabel(QString(), kitFont(11), &Palette::textSecondary, listContent_);
  message_->setWrapping(true);
  message_->setContentsMargins(11, 0, 11, 0);
  column_->addWidget(message_);
  scroll_->setWidget(listContent_);
  column->addWidget(scroll_, 1);

  // Footer.
  auto* footer = new QWidget(this);
  auto* rows = new QVBoxLayout(footer);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  openCenter_ = new ChromeQuitButton(ChromeGlyph::panel, QStringLiteral("打开控制中心"), footer);
  checkUpdates_ = new ChromeQuitButton(ChromeGlyph::download, QStringLiteral("检查更新…"), footer);
  quit_ = new ChromeQuitButton(ChromeGlyph::power, QStringLiteral("退出 Tarrow"), footer);
  for (QWidget* row : {static_cast<QWidget*>(openCenter_), static_cast<QWidget*>(checkUpdates_),
                       static_cast<QWidget*>(quit_)}) {
    rows->addWidget(row);
  }
  footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  column->addWidget(footer);
  connect(openCenter_, &QAbstractButton::clicked, this, [this] {
    windows_.activateApplication();
    windows_.openWindow(QString::fromLatin1(window_ids::main));
  });
  connect(checkUpdates_, &QAbstractButton::clicked, this, [this] {
    windows_.activateApplication();
    updater_.checkForUpdates();
  });
  // onQuit is moved into the lambda; if it is empty, the row does nothing.
  connect(quit_, &QAbstractButton::clicked, this, [onQuit = std::move(onQuit)] {
    if (onQuit) onQuit();
  });
  // The enabled state follows the updater, both now and whenever it reports a change.
  checkUpdates_->setEnabled(updater_.canCheckForUpdates());
  connect(&updater_, &AppUpdater::canCheckForUpdatesChanged, this,
          [this] { checkUpdates_->setEnabled(updater_.canCheckForUpdates()); });

  connect(&manager_, &ServerManager::serversChanged, this, &MenuBarPanel::rebuildCards);
  connect(&manager_, &ServerManager::configurationMessageChanged, this, &MenuBarPanel::updateHeader);
  // Only a change to none forgets the owner of the copy notice.
  connect(&manager_, &ServerManager::skillCopyMessageChanged, this, [this] {
    // A new message keeps the owner, so the card that copied keeps the notice while only its text
    // changes.
    if (!manager_.skillCopyMessage()) skillNoticeServerID_.reset();
    updateNotices();
  });
  // Initial build, so the panel has its cards before any change arrives.
  rebuildCards();
}

// Linear search by service id; it returns null when no current card shows that id.
MenuBarServiceCard* MenuBarPanel::card(const std::string& id) const {
  for (MenuBarServiceCard* card : cards_) {
    if (card->serviceId() == id) return card;
  }
  return nullptr;
}

void MenuBarPanel::rebuildCards() {
  // If the runtime pointers are the same, in the same order, the existing cards stay and only the
  // header is refreshed.
  if (shownRuntimes_ == manager_.servers()) {
    updateHeader();
    return;
  }
  for (MenuBarServiceCard* card : cards_) {
    column_->removeWidget(card);
    // Deferred deletion lets the rebuild proceed even while a card's own handler is still on the
    // stack.
    card->deleteLater();
  }
  cards_.clear();
  shownRuntimes_ = manager_.servers();
  for (ServerRuntime* runtime : shownRuntimes_) {
    std::string id = runtime->definition().id;
    // The handlers report by id rather than by card, so they stay meaningful across rebuilds; each
    // new card takes its expansion and notice ownership from the panel's records.
    auto* card = new MenuBarServiceCard(
        manager_, *runtime, windows_, clock_,
        {[this, id](bool expanded) { setExpanded(id, expanded); }, [this, id] { copiedFrom(id); }}, listContent_);
    card->setExpanded(expanded_.count(id) > 0);
    card->setShowsSkillNotice(skillNoticeServerID_ == id);
    // The header's summary reads only whether any gateway runs.
    connect(runtime, &ServerRuntime::gatewayStateChanged, this, &MenuBarPanel::updateHeader);
    column_->addWidget(card);
    cards_.push_back(card);
  }
  // Tells the scroll area that the content's size hint has changed.
  listContent_->updateGeometry();
  updateHeader();
}

void MenuBarPanel::updateNotices() {
  for (MenuBarServiceCard* card : cards_) {
    // Only the card whose id matches the notice owner shows the notice; with no owner, no card
    // shows it.
    card->setShowsSkillNotice(skillNoticeServerID_ == card->serviceId());
    // The text may have changed for the card that keeps showing it.
    card->updateNotice();
  }
}

void MenuBarPanel::setExpanded(const std::string& id, bool expanded) {
  // The state is recorded by id first, so a card built later starts the same way; then the live
  // card, if there is one, animates.
  if (expanded) expanded_.insert(id); else expanded_.erase(id);
  if (MenuBarServiceCard* shown = card(id)) shown->setExpanded(expanded);
}

void MenuBarPanel::copiedFrom(const std::string& id) {
  // This takes the notice away from whichever card showed it before.
  skillNoticeServerID_ = id;
  updateNotices();
}

QString MenuBarPanel::summaryText() const { return summary_->text(); }
// Empty while the label is hidden, that is, whenever updateHeader found no message.
QString MenuBarPanel::listMessage() const { return message_->isHidden() ? QString() : message_->text(); }

void MenuBarPanel::updateHeader() {
  bool anyRunning = false;
  for (ServerRuntime* runtime : manager_.servers()) anyRunning = anyRunning || runtime->gatewayState() == GatewayState::running;
  summary_->setText(ServerManager::serviceCountSummary(static_cast<qsizetype>(manager_.servers().size()), anyRunning));
  std::optional<QString> message = manager_.configurationMessage();
  // A configuration message wins. With none and no servers, the no-service text is shown;
  // otherwise the label is hidden.
  if (!message && manager_.servers().empty()) message = QString::fromUtf8(texts::noManagedService);
  message_->setText(message.value_or(QString()));
  message_->setVisible(message.has_value());
}

void MenuBarPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QPointer<MenuBarPanel> self(this);
  // The QPointer guards the callback: if the panel is gone before the refresh completes, nothing
  // is emitted.
  manager_.refreshAll([self] {
    if (self) emit self->refreshFinished();
  });
}

void MenuBarPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Fills the whole panel; this shows through the transparent scroll layers.
  painter.fillRect(rect(), Palette::panelBackground());
}

}  // namespace tarrow::manager::shell
