// One service in the menu-bar panel. Collapsed: its mark, name, status dot, chevron and
// (for services with a guided setup) the "⋯" menu. Expanded: its status pills under a
// notice layer (errors first, then the Skill copy result) and the start and stop
// buttons, or the way to the control center for a terminal service without an
// allowed folder. It redraws on the runtime's signals and starts every operation as a
// task on the event loop. Main thread only.
#pragma once

#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/StatusViews.h"
#include "tarrow/manager/shell/WindowOpener.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace tarrow::manager::kit {
class ChromeButton;
class ChromeIcon;
class StatusDot;
class StatusPillsRow;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::shell {

// What the notice over the pills shows.
struct CardNoticeState {
  std::optional<QString> text;
  bool warning = false;
  std::optional<QString> actionTitle;
};
CardNoticeState cardNoticeState(const std::optional<QString>& errorMessage, bool occupancyIsOurProgram,
                                bool showsSkillNotice, const std::optional<QString>& skillCopyMessage);
kit::StatusDotKind cardDotKind(GatewayState gateway, bool hasPluginInstaller, BackendState backend);

class MenuBarServiceCard : public QWidget {
  Q_OBJECT
 public:
  struct Handlers {
    std::function<void(bool)> setExpanded;  // the panel owns the expansion
    std::function<void()> onCopySkill;
  };
  MenuBarServiceCard(ServerManager& manager, ServerRuntime& runtime, WindowOpener& windows, kit::NoticeClock& clock,
                     Handlers handlers, QWidget* parent = nullptr);

  ServerRuntime* runtime() const { return runtime_; }
  std::string serviceId() const { return serviceId_; }
  // From the panel's state; animates with the expand spring unless reduce motion is set.
  void setExpanded(bool expanded);
  bool isExpanded() const { return expanded_; }
  void setShowsSkillNotice(bool shows);
  // Reads the runtime and the manager again, all of it.
  void refresh();
  // Each part on its own, for the signals of the properties it shows: the dot and
  // pills; the notice (the runtime's error, then the manager's copy result); the
  // start and stop buttons or the way to the folders.
  void updateStatus();
  void updateNotice();
  void updateActions();
  // After the overflow menu copied the Skill prompt: expand, then tell the panel.
  void handleSkillCopied();

  // The parts tests and pictures reach.
  QWidget* expandButton() const;
  QWidget* overflowButton() const { return overflow_; }
  kit::ChromeButton* startButton() const { return start_; }
  kit::ChromeButton* stopButton() const { return stop_; }
  kit::ChromeButton* folderButton() const { return folder_; }
  kit::CardNoticeLayer* noticeLayer() const { return notice_; }
  kit::StatusDot* dot() const { return dot_; }
  kit::StatusPillsRow* pills() const { return pills_; }
  bool isHovering() const { return hovering_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int expandedHeight(int width) const;
  // After a part changed: the card's height may follow its pills and buttons.
  void relayout();
  void placeChildren();
  void setProgress(qreal progress);
  void dismissNotice();

  ServerManager& manager_;
  QPointer<ServerRuntime> runtime_;
  std::string serviceId_;
  WindowOpener& windows_;
  Handlers handlers_;
  bool expanded_ = false;
  bool showsSkillNotice_ = false;
  bool hovering_ = false;
  qreal progress_ = 0;  // 0 collapsed, 1 expanded
  QVariantAnimation* spring_;

  QWidget* header_;
  class CardExpandButton* expand_;
  kit::StatusDot* dot_;
  kit::ChromeIcon* chevron_;
  QWidget* overflow_ = nullptr;
  QWidget* details_;
  QGraphicsOpacityEffect* detailsOpacity_;
  QWidget* pillArea_;
  kit::StatusPillsRow* pills_;
  kit::CardNoticeLayer* notice_;
  QWidget* actions_;
  kit::ChromeButton* start_;
  kit::ChromeButton* stop_;
  kit::ChromeButton* folder_;
};

}  // namespace tarrow::manager::shell
