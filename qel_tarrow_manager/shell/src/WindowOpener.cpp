/*
 * Opens application windows by string id. SceneRegistry builds each window once from the factory
 * registered for that id, then keeps and reuses it for later requests, and deletes them all when
 * it is destroyed. Every request is reported through windowRequested, together with whether a
 * window was shown.
 */
#include "tarrow/manager/shell/WindowOpener.h"

#include <QApplication>
#include <QWidget>
#include <QtDebug>

namespace tarrow::manager::shell {

SceneRegistry::SceneRegistry(QObject* parent) : QObject(parent) {}

SceneRegistry::~SceneRegistry() {
  for (auto& [id, window] : windows_) delete window;
}

bool SceneRegistry::isKnown(const QString& id) {
  return id == QLatin1String(window_ids::main) || id == QLatin1String(window_ids::pluginSheet) ||
         id == QLatin1String(window_ids::afterEffectsInstallSheet);
}

void SceneRegistry::setFactory(const QString& id, Factory factory) { factories_[id] = std::move(factory); }

void SceneRegistry::activateApplication() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Raises the first visible top-level widget that is not a popup, and does nothing when none is
    // visible.
    if (window->isVisible() && !(window->windowFlags() & Qt::Popup)) {
      window->raise();
      window->activateWindow();
      return;
    }
  }
}

void SceneRegistry::openWindow(const QString& id) {
  auto existing = windows_.find(id);
  if (existing != windows_.end()) {
    existing->second->show();
    existing->second->raise();
    existing->second->activateWindow();
    emit windowRequested(id, true);
    return;
  }
  auto factory = factories_.find(id);
  if (factory == factories_.end()) {
    // Known ids without a factory only log an info line, unknown ids log a warning; both report
    // false to listeners.
    if (isKnown(id)) {
      qInfo().noquote() << "window" << id << "is not built yet; nothing opened";
    } else {
      qWarning().noquote() << "no window with the identifier" << id;
    }
    emit windowRequested(id, false);
    return;
  }
  QWidget* window = factory->second();
  windows_[id] = window;
  window->show();
  window->raise();
  window->activateWindow();
  emit windowRequested(id, true);
}

}  // namespace tarrow::manager::shell
