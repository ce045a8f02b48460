// The plug-in window ("plugin-sheet"): the Houdini pane host for the service that the
// manager's plug-in route names, rebuilt (and so scanning again) for every new route,
// and titled by the route's kind. The window is opened from a service's overflow menu
// after the route was stored; nothing here clears the route. Main thread only.
#pragma once

#include "tarrow/manager/ServerManager.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

namespace tarrow::manager::kit {
class NoticeClock;
}

namespace tarrow::manager::plugins {

class PluginPaneHost;

// The window's identifier, kept as the top-level widget's object name.
inline constexpr const char* pluginSheetWindowID = "plugin-sheet";

// "卸载Houdini插件" for an uninstall route, else "安装Houdini插件".
QString pluginSheetTitle(std::optional<PluginSheetKind> kind);
// Titles every top-level window whose identifier is "plugin-sheet" or ends with
// ".plugin-sheet"; windows without an identifier are skipped.
void retitlePluginSheet(std::optional<PluginSheetKind> kind);

class PluginSheetView : public QWidget {
  Q_OBJECT
 public:
  // `manager` must not be null.
  explicit PluginSheetView(ServerManager* manager, QWidget* parent = nullptr, kit::NoticeClock* clock = nullptr);
  ~PluginSheetView() override;

  static constexpr int width = 530;
  static constexpr int height = 560;
  static constexpr int padding = 19;

  // The host for the current route, or null while the fallback text shows.
  PluginPaneHost* host() const { return host_; }
  static QString fallbackText();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void sync();
  std::optional<PluginSheetKind> routeKind() const;

  ServerManager* manager_;
  kit::NoticeClock* clock_;
  QWidget* fallback_;
  PluginPaneHost* host_ = nullptr;
  std::optional<QUuid> shownOpenID_;
  QPointer<ServerRuntime> shownServer_;
  std::optional<PluginSheetKind> titledKind_;
};

// The window for the scene registry: the view with its identifier and fixed size.
QWidget* makePluginSheetWindow(ServerManager* manager);

}  // namespace tarrow::manager::plugins
