/*
 * Builds the per-service overflow menu. overflowMenuKind picks a menu shape from the service
 * definition, overflowCommands turns that shape into titled callbacks, and ServiceOverflowButton
 * rebuilds those commands into a popup menu on every click. Each installer command first publishes
 * a route on the ServerManager with a fresh QUuid, then brings the application forward, and only
 * on a later event-loop turn opens the sheet window, so the window reads the new route. The
 * commands hold references to the manager and the window opener, so both must outlive any menu
 * built from them.
 */
#include "tarrow/manager/shell/ServiceOverflowMenu.h"

#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Palette.h"

#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace tarrow::manager::shell {

// The checks run in order, so a definition that is both a Houdini package and an afterEffects one
// gets the plugin menu; anything else gets the plain menu.
OverflowMenuKind overflowMenuKind(const ServerDefinition& definition) {
  if (definition.isHoudiniPackage()) return OverflowMenuKind::plugin;
  if (definition.isAfterEffects()) return OverflowMenuKind::afterEffects;
  return OverflowMenuKind::plain;
}

namespace {
// Opens an installer window after the current event has been handled, so that the
// route is published before the window reads it.
void openOnNextTurn(WindowOpener& windows, const char* id) {
  // The id is copied into the lambda but the opener is held by reference, so the opener must still
  // exist when the zero-delay timer fires.
  QTimer::singleShot(0, [&windows, id = QString::fromLatin1(id)] { windows.openWindow(id); });
}
}  // namespace

std::vector<OverflowCommand> overflowCommands(ServerManager& manager, ServerRuntime& runtime, WindowOpener& windows,
                                              std::function<void()> onCopySkill) {
  const std::string id = runtime.definition().id;
  // The QPointer turns null once the runtime object is destroyed, so the copy command then does
  // nothing; the other commands capture only the id string, never the runtime.
  QPointer<ServerRuntime> guarded(&runtime);
  auto openPluginSheet = [&manager, &windows, id](PluginSheetKind kind) {
    // Each run builds a new route with its own QUuid, so opening the same sheet twice still
    // publishes two distinct routes.
    return [&manager, &windows, id, kind] {
      manager.setPluginSheetRoute(PluginSheetRoute{id, kind, QUuid::createUuid()});
      windows.activateApplication();
      openOnNextTurn(windows, window_ids::pluginSheet);
    };
  };
  auto openAfterEffectsSheet = [&manager, &windows, id] {
    manager.setAfterEffectsInstallSheetRoute(AfterEffectsInstallSheetRoute{id, QUuid::createUuid()});
    windows.activateApplication();
    openOnNextTurn(windows, window_ids::afterEffectsInstallSheet);
  };
  OverflowCommand copy{QStringLiteral("复制Skill提示词"), [&manager, guarded, onCopySkill] {
                         if (!guarded) return;
                         manager.copySkillPrompt(guarded);
                         if (onCopySkill) onCopySkill();
                       }};
  OverflowCommand center{QStringLiteral("在控制中心查看"), [&manager, &windows, id] {
                           manager.setSelectedServerID(id);
                           windows.activateApplication();
                           windows.openWindow(QString::fromLatin1(window_ids::main));
                         }};
  switch (overflowMenuKind(runtime.definition())) {
    case OverflowMenuKind::plugin:
      return {{QStringLiteral("安装插件"), openPluginSheet(PluginSheetKind::install)},
              {QStringLiteral("卸载插件"), openPluginSheet(PluginSheetKind::uninstall)},
              copy,
              center};
    case OverflowMenuKind::afterEffects:
      // Both open the same window, which offers installing and removing.
      return {{QStringLiteral("安装 / 更新面板"), openAfterEffectsSheet},
              {QStringLiteral("卸载面板"), openAfterEffectsSheet},
              copy,
              center};
    case OverflowMenuKind::plain: return {copy, center};
  }
  // Reached only when the enum holds a value outside its three named cases, and falls back to the
  // plain menu.
  return {copy, center};
}

ServiceOverflowButton::ServiceOverflowButton(ServerManager& manager, ServerRuntime& runtime, WindowOpener& windows,
                                             std::function<void()> onCopySkill, QWidget* parent)
    : QAbstractButton(parent), manager_(manager), runtime_(runtime), windows_(windows),
      onCopySkill_(std::move(onCopySkill)) {
  setFixedSize(25, 24);
  setAccessibleName(QStringLiteral("⋯"));
  connect(this, &QAbstractButton::clicked, this, &ServiceOverflowButton::showMenu);
}

void ServiceOverflowButton::showMenu() {
  // Commands are rebuilt on each click, so the menu follows the current definition;
  // WA_DeleteOnClose frees each menu once it closes, so repeated clicks never pile up menus.
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (auto& command : overflowCommands(manager_, runtime_, windows_, onCopySkill_)) {
    // Passing this as the context ties each callback to the button's lifetime.
    menu->addAction(command.title, this, command.run);
  }
  // The popup opens at the button's bottom-left corner, mapped to global coordinates.
  menu->popup(mapToGlobal(QPoint(0, height())));
}

void ServiceOverflowButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Centers a 14-pixel glyph: on the fixed 25x24 size it lands at (5.5, 5).
  kit::drawChromeIcon(painter, kit::ChromeGlyph::more, 14, QPointF((width() - 14) / 2.0, (height() - 14) / 2.0),
                      kit::Palette::textSecondary());
}

}  // namespace tarrow::manager::shell
