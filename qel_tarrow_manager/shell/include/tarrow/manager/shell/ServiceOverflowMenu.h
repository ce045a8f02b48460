// The "⋯" menu of a menu-bar service card: the plug-in commands for the Houdini
// package service, the panel commands for After Effects, and the two common ones for
// every other service with a guided setup. An installer window learns what to show
// from a route stored in the ServerManager (with a fresh open id each time) before it
// is opened on the next turn of the event loop. Main thread only.
#pragma once

#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/shell/WindowOpener.h"

#include <QAbstractButton>
#include <functional>
#include <vector>

namespace tarrow::manager::shell {

enum class OverflowMenuKind { plugin, afterEffects, plain };
// The Houdini test comes first.
OverflowMenuKind overflowMenuKind(const ServerDefinition& definition);

struct OverflowCommand {
  QString title;
  std::function<void()> run;
};
// The commands in menu order, bound to this service.
std::vector<OverflowCommand> overflowCommands(ServerManager& manager, ServerRuntime& runtime, WindowOpener& windows,
                                              std::function<void()> onCopySkill);

// The 25 × 24 button that pulls the menu down.
class ServiceOverflowButton : public QAbstractButton {
  Q_OBJECT
 public:
  ServiceOverflowButton(ServerManager& manager, ServerRuntime& runtime, WindowOpener& windows,
                        std::function<void()> onCopySkill, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showMenu();
  ServerManager& manager_;
  ServerRuntime& runtime_;
  WindowOpener& windows_;
  std::function<void()> onCopySkill_;
};

}  // namespace tarrow::manager::shell
