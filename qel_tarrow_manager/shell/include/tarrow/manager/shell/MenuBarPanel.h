// The menu-bar panel: a fixed 330 × 600 column with the header (logo, name, summary
// of the services), a scrolling list with one card per service and the footer. It owns
// which cards are expanded and which card shows the Skill copy notice, both by service
// id so that they survive a rebuilt service list. Each time it is shown it refreshes
// every service once. Main thread only.
#pragma once

#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/shell/AppUpdater.h"
#include "tarrow/manager/shell/WindowOpener.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace tarrow::manager::kit {
class ChromeQuitButton;
class TextLabel;
class TopAnchoredColumn;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::shell {

class MenuBarServiceCard;

class MenuBarPanel : public QWidget {
  Q_OBJECT
 public:
  MenuBarPanel(ServerManager& manager, AppUpdater& updater, WindowOpener& windows, std::function<void()> onQuit,
               kit::NoticeClock& clock = kit::NoticeClock::system(), QWidget* parent = nullptr);

  static constexpr int panelWidth = 330;
  static constexpr int panelHeight = 600;

  const std::set<std::string>& expandedServerIDs() const { return expanded_; }
  const std::optional<std::string>& skillNoticeServerID() const { return skillNoticeServerID_; }
  void setExpanded(const std::string& id, bool expanded);
  const std::vector<MenuBarServiceCard*>& cards() const { return cards_; }
  MenuBarServiceCard* card(const std::string& id) const;
  QString summaryText() const;
  // The texts above the cards (configuration message, "没有可管理的服务").
  QString listMessage() const;
  kit::ChromeQuitButton* openCenterRow() const { return openCenter_; }
  kit::ChromeQuitButton* checkUpdatesRow() const { return checkUpdates_; }
  kit::ChromeQuitButton* quitRow() const { return quit_; }

 signals:
  // Each refresh pass the panel starts when shown ends with this.
  void refreshFinished();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildCards();
  void updateHeader();
  void updateNotices();
  void copiedFrom(const std::string& id);

  ServerManager& manager_;
  AppUpdater& updater_;
  WindowOpener& windows_;
  kit::NoticeClock& clock_;
  std::set<std::string> expanded_;
  std::optional<std::string> skillNoticeServerID_;
  std::vector<ServerRuntime*> shownRuntimes_;
  std::vector<MenuBarServiceCard*> cards_;

  kit::TextLabel* summary_;
  QScrollArea* scroll_;
  QWidget* listContent_;
  kit::TopAnchoredColumn* column_;
  kit::TextLabel* message_;
  kit::ChromeQuitButton* openCenter_;
  kit::ChromeQuitButton* checkUpdates_;
  kit::ChromeQuitButton* quit_;
};

}  // namespace tarrow::manager::shell
