/*
 * Runs the stand-alone plug-in window, which follows the ServerManager's plug-in sheet route. On
 * each manager change, sync() replaces the PluginPaneHost when the route's open ID or the resolved
 * server differs from what is shown. With no routed server it shows a fallback label instead. The
 * window title follows the route's kind. retitlePluginSheet() sets it on every top-level widget
 * named by the sheet ID, or with a name ending in a dot plus that ID. The title is refreshed when
 * the kind changes and whenever the program shows the window.
 */
#include "tarrow/manager/plugins/PluginSheetView.h"

#include "tarrow/manager/ServerRuntime.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/plugins/PluginPaneHost.h"

#include <QApplication>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tarrow::manager::plugins {

using namespace kit;

QString pluginSheetTitle(std::optional<PluginSheetKind> kind) {
  // Both nullopt and the install kind give the install title.
  return kind == PluginSheetKind::uninstall ? QStringLiteral("卸载Houdini插件") : QStringLiteral("安装Houdini插件");
}

void retitlePluginSheet(std::optional<PluginSheetKind> kind) {
  const QString title = pluginSheetTitle(kind);
  const QString id = QString::fromLatin1(pluginSheetWindowID);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    const QString name = window->objectName();
    // Unnamed windows can match neither rule.
    if (name.isEmpty()) continue;
    if (name == id || name.endsWith(QLatin1Char('.') + id)) window->setWindowTitle(title);
  }
}

PluginSheetView::PluginSheetView(ServerManager* manager, QWidget* parent, NoticeClock* clock)
    : QWidget(parent), manager_(manager), clock_(clock) {
  if (manager_ == nullptr) qFatal("PluginSheetView needs the application's ServerManager");
  // Fixed width and height constants; the tests expect 530 by 560.
  setFixedSize(width, height);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(padding, padding, padding, padding);
  layout->setSpacing(0);
  fallback_ = new TextLabel(fallbackText(), kitFont(13), &Palette::textSecondary, this);
  layout->addWidget(fallback_, 0, Qt::AlignTop | Qt::AlignLeft);
  // Starting from the route's kind, so sync() retitles only on a later change of kind.
  titledKind_ = routeKind();
  connect(manager_, &ServerManager::changed, this, &PluginSheetView::sync);
  sync();
}

PluginSheetView::~PluginSheetView() = default;

QString PluginSheetView::fallbackText() { return QStringLiteral("没有可管理的服务"); }

std::optional<PluginSheetKind> PluginSheetView::routeKind() const {
  const auto& route = manager_->pluginSheetRoute();
  return route ? std::optional(route->kind) : std::nullopt;
}

void PluginSheetView::sync() {
  const auto& route = manager_->pluginSheetRoute();
  ServerRuntime* server = route ? manager_->server(route->serverId) : nullptr;
  // The open ID counts only when the routed server exists; an unknown server ID gives nullopt,
  // like no route.
  const std::optional<QUuid> openID = server != nullptr ? std::optional(route->openID) : std::nullopt;
  // A new route is a new host, even for the same service and kind; a catalog reload
  // that replaced the runtime is one too.
  if (openID != shownOpenID_ || server != shownServer_.data()) {
    if (host_ != nullptr) {
      host_->hide();
      host_->deleteLater();
      host_ = nullptr;
    }
    shownOpenID_ = openID;
    shownServer_ = server;
    if (server != nullptr) {
      // Section label hidden, versions scrolling, not embedded, so the host rescans whenever it is
      // shown.
      host_ = new PluginPaneHost(manager_, server, true, true, false, server->pluginActions(), this, clock_);
      static_cast<QVBoxLayout*>(layout())->addWidget(host_, 1);
    }
    // The fallback shows exactly when there is no host.
    fallback_->setVisible(host_ == nullptr);
    // The new host scans when it comes on screen (at once while the window is open).
    if (host_ != nullptr && isVisible()) host_->show();
  }
  const std::optional<PluginSheetKind> kind = routeKind();
  // Retitles only on a change of kind, not on every manager change.
  if (kind != titledKind_) {
    titledKind_ = kind;
    retitlePluginSheet(kind);
  }
}

void PluginSheetView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show, such as a return from the minimized state, keeps the current title.
  if (event->spontaneous()) return;
  titledKind_ = routeKind();
  retitlePluginSheet(titledKind_);
}

void PluginSheetView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::windowBackground());
}

QWidget* makePluginSheetWindow(ServerManager* manager) {
  // Made without a parent, so the view is its own top-level window; its object name is what
  // retitlePluginSheet matches.
  auto* view = new PluginSheetView(manager);
  view->setObjectName(QString::fromLatin1(pluginSheetWindowID));
  view->setWindowTitle(pluginSheetTitle(std::nullopt));
  return view;
}

}  // namespace tarrow::manager::plugins
