// The control center, the window "main": a service sidebar of fixed width beside the
// detail of the selected service. The sidebar lists ServerManager::servers() with each
// service's mark, name and gateway status and writes the user's choice into
// ServerManager::selectedServerID(); the detail pane follows that id. Each showing
// refreshes every service's status once. Each part redraws on the models' signals of
// the properties it shows. Main thread only.
#pragma once

#include "tarrow/manager/ServerRuntime.h"
#include "tarrow/manager/kit/StatusViews.h"
#include "tarrow/manager/windows/RuntimeCard.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace tarrow::manager {
class ServerManager;
}

namespace tarrow::manager::kit {
class StatusDot;
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::windows {

// How the detail pane makes the page of a service with a guided setup. The guided
// setup lives in a library above this one, so the application hands its maker in;
// without one every service gets the plain page with its runtime card.
struct ServiceDetailFactory {
  std::function<QWidget*(ServerRuntime* server, bool showsSidebar)> make;
  // The pane's width crossed the wide-layout threshold; the page keeps its state.
  std::function<void(QWidget* detail, bool showsSidebar)> setShowsSidebar;
};

// The sidebar dot of a service: off while its gateway is down; for a service with a
// host plug-in, warn until the host's back end connects.
kit::StatusDotKind sidebarDotKind(GatewayState gateway, bool hasPluginInstaller, BackendState backend);

// One selectable service row: mark, name, "服务端 <status>" with a dot.
class SidebarServiceRow : public QAbstractButton {
  Q_OBJECT
 public:
  SidebarServiceRow(ServerRuntime* server, bool isSelected, QWidget* parent = nullptr);
  ServerRuntime* server() const { return server_; }
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  bool isHovering() const { return hovering_; }
  // The value read aloud with the name: "已选中" when selected, else empty.
  QString accessibleValue() const;
  QString statusText() const;
  kit::StatusDotKind dotKind() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& position) const override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void sync();

  ServerRuntime* server_;
  bool selected_;
  bool hovering_ = false;
  kit::StatusDot* dot_;
  kit::TextLabel* status_;
};

class ControlCenterSidebar : public QWidget {
  Q_OBJECT
 public:
  explicit ControlCenterSidebar(ServerManager* manager, QWidget* parent = nullptr);
  static constexpr int fixedWidth = 195;
  const std::vector<SidebarServiceRow*>& rows() const { return rows_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void sync();

  ServerManager* manager_;
  QVBoxLayout* list_;
  std::vector<SidebarServiceRow*> rows_;
  std::vector<ServerRuntime*> shownServers_;
};

// The right-hand side: the catalog's error text, the selected service's detail, or
// "没有可管理的服务".
class ControlCenterDetailPane : public QWidget {
  Q_OBJECT
 public:
  explicit ControlCenterDetailPane(ServerManager* manager, ServiceDetailFactory factory = {},
                                   QWidget* parent = nullptr);
  // The guided setup shows its side column from this pane width on.
  static constexpr int sidebarThreshold = 810;
  enum class Content { message, detail, empty };
  Content content() const { return content_; }
  // The shown text (message or empty notice), or the detail's service.
  QString shownText() const { return shownText_; }
  ServerRuntime* shownServer() const { return shownServer_; }
  RuntimeCard* runtimeCard() const { return card_; }
  // The guided setup page, when the shown service has one.
  QWidget* guidedDetail() const { return guided_; }
  bool showsSidebar() const { return width() >= sidebarThreshold; }
  QScrollArea* scrollArea() const { return scroll_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sync();

  ServerManager* manager_;
  ServiceDetailFactory factory_;
  QPointer<QWidget> guided_;
  bool guidedWide_ = false;
  QScrollArea* scroll_;
  Content content_ = Content::empty;
  QString shownText_;
  QPointer<ServerRuntime> shownServer_;
  QPointer<RuntimeCard> card_;
  bool built_ = false;
};

class ControlCenterView : public QWidget {
  Q_OBJECT
 public:
  // `manager` must not be null.
  explicit ControlCenterView(ServerManager* manager, ServiceDetailFactory factory = {}, QWidget* parent = nullptr);
  ControlCenterSidebar* sidebar() const { return sidebar_; }
  ControlCenterDetailPane* detailPane() const { return detail_; }
  static constexpr QSize minimumWindowSize() { return {820, 640}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  ServerManager* manager_;
  ControlCenterSidebar* sidebar_;
  ControlCenterDetailPane* detail_;
};

// The window "main" for the window registry: a top-level window holding a
// ControlCenterView of `manager`, at the view's minimum size or larger.
QWidget* makeControlCenterWindow(ServerManager* manager, ServiceDetailFactory factory = {});

}  // namespace tarrow::manager::windows
