// Opening the manager's windows by identifier ("main", "plugin-sheet",
// "aftereffects-install-sheet") and bringing the manager to the front. A window whose
// view is not built yet opens nothing and says so in the log. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>

class QWidget;

namespace tarrow::manager::shell {

namespace window_ids {
inline constexpr const char* main = "main";
inline constexpr const char* pluginSheet = "plugin-sheet";
inline constexpr const char* afterEffectsInstallSheet = "aftereffects-install-sheet";
}  // namespace window_ids

class WindowOpener {
 public:
  virtual ~WindowOpener() = default;
  // Brings the manager's windows in front of other applications.
  virtual void activateApplication() = 0;
  virtual void openWindow(const QString& id) = 0;
};

// The manager's scenes: one window per identifier, made on first use by its factory
// and shown again (raised) afterwards.
class SceneRegistry : public QObject, public WindowOpener {
  Q_OBJECT
 public:
  using Factory = std::function<QWidget*()>;
  explicit SceneRegistry(QObject* parent = nullptr);
  ~SceneRegistry() override;
  // Registers the view of a window; until then opening it logs and does nothing.
  void setFactory(const QString& id, Factory factory);
  void activateApplication() override;
  void openWindow(const QString& id) override;
  // Whether the identifier names one of the manager's windows.
  static bool isKnown(const QString& id);

 signals:
  // Emitted for every request, opened or not (tests and the log follow it).
  void windowRequested(const QString& id, bool opened);

 private:
  std::map<QString, Factory> factories_;
  std::map<QString, QWidget*> windows_;
};

}  // namespace tarrow::manager::shell
