// The manager's one list of managed services: one ServerRuntime per catalog entry,
// the service shown in the control center, the routes of the installer windows, the
// Skill prompt copy, and the end of every gateway when the manager quits.
//
// A QObject on the main thread, used only there; published fields are Q_PROPERTYs,
// each with its own change signal, and every change is also announced through
// `changed()`. The runtimes are its children.
#pragma once

#include "tarrow/manager/ManagerContext.h"
#include "tarrow/manager/ServerRuntime.h"

#include <QObject>
#include <QUuid>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tarrow::manager {

enum class PluginSheetKind { install, uninstall };

struct PluginSheetRoute {
  std::string serverId;
  PluginSheetKind kind = PluginSheetKind::install;
  QUuid openID = QUuid::createUuid();
  bool operator==(const PluginSheetRoute&) const = default;
};

struct AfterEffectsInstallSheetRoute {
  std::string serverId;
  QUuid openID = QUuid::createUuid();
  bool operator==(const AfterEffectsInstallSheetRoute&) const = default;
};

// The stored forms of the routes: {"serverId", "kind" ("install" or "uninstall"),
// "openID"} and {"serverId", "openID"}, the UUID in its text form. Reading a value
// of another shape throws nlohmann::json::exception.
const char* rawValue(PluginSheetKind kind);
void to_json(nlohmann::json& json, const PluginSheetRoute& route);
void from_json(const nlohmann::json& json, PluginSheetRoute& route);
void to_json(nlohmann::json& json, const AfterEffectsInstallSheetRoute& route);
void from_json(const nlohmann::json& json, AfterEffectsInstallSheetRoute& route);

class ServerManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(std::optional<QString> configurationMessage READ configurationMessage NOTIFY configurationMessageChanged)
  Q_PROPERTY(std::optional<QString> skillCopyMessage READ skillCopyMessage WRITE setSkillCopyMessage NOTIFY
                 skillCopyMessageChanged)
  Q_PROPERTY(QList<tarrow::manager::ServerRuntime*> servers READ serverList NOTIFY serversChanged)
  Q_PROPERTY(std::optional<std::string> selectedServerID READ selectedServerID WRITE setSelectedServerID NOTIFY
                 selectedServerIDChanged)
  Q_PROPERTY(std::optional<tarrow::manager::PluginSheetRoute> pluginSheetRoute READ pluginSheetRoute WRITE
                 setPluginSheetRoute NOTIFY pluginSheetRouteChanged)
  Q_PROPERTY(std::optional<tarrow::manager::AfterEffectsInstallSheetRoute> afterEffectsInstallSheetRoute READ
                 afterEffectsInstallSheetRoute WRITE setAfterEffectsInstallSheetRoute NOTIFY
                     afterEffectsInstallSheetRouteChanged)

 public:
  using Done = std::function<void()>;

  // Resolves the services root and loads the catalog, synchronously.
  explicit ServerManager(std::shared_ptr<const ManagerContext> context, QObject* parent = nullptr);

  const std::vector<ServerRuntime*>& servers() const { return servers_; }
  QList<ServerRuntime*> serverList() const { return QList<ServerRuntime*>(servers_.begin(), servers_.end()); }
  const std::optional<QString>& configurationMessage() const { return configurationMessage_; }
  const std::optional<QString>& skillCopyMessage() const { return skillCopyMessage_; }
  // The card's notice clears it when dismissed.
  void setSkillCopyMessage(std::optional<QString> message);
  const std::optional<std::string>& selectedServerID() const { return selectedServerID_; }
  void setSelectedServerID(std::optional<std::string> id);
  const std::optional<PluginSheetRoute>& pluginSheetRoute() const { return pluginSheetRoute_; }
  void setPluginSheetRoute(std::optional<PluginSheetRoute> route);
  const std::optional<AfterEffectsInstallSheetRoute>& afterEffectsInstallSheetRoute() const {
    return afterEffectsInstallSheetRoute_;
  }
  void setAfterEffectsInstallSheetRoute(std::optional<AfterEffectsInstallSheetRoute> route);
  const std::optional<std::filesystem::path>& rootURL() const { return rootURL_; }
  const ManagerContext& context() const { return *context_; }

  void reloadCatalog();
  // Refreshes every runtime in list order, one after the other.
  void refreshAll(Done done = {});
  ServerRuntime* server(const std::string& id) const;
  void copySkillPrompt(ServerRuntime* runtime);
  static QString serviceCountSummary(qsizetype count, bool anyRunning);
  // Marks every runtime whose child runs as stopping and sends the child SIGTERM;
  // answers those children.
  std::vector<std::shared_ptr<ChildProcess>> terminateAllForQuit();
  // The whole quit sequence: SIGTERM to every gateway, at most 20 checks 0.05 s
  // apart, then the policy files of the runtimes whose child ended are deleted.
  void prepareForQuit();

  // Validates one picked folder and appends it to the terminal runtime's list.
  bool addTerminalWorkspace(ServerRuntime* runtime, const std::filesystem::path& folder);

 signals:
  // Any published property changed; emitted after that property's own signal.
  void changed();
  void configurationMessageChanged();
  void skillCopyMessageChanged();
  // A new list of runtimes (a catalog load makes new runtime objects every time).
  void serversChanged();
  void selectedServerIDChanged();
  void pluginSheetRouteChanged();
  void afterEffectsInstallSheetRouteChanged();

 private:
  void publish(void (ServerManager::*signal)());
  void refreshFrom(std::shared_ptr<std::vector<QPointer<ServerRuntime>>> list, size_t index, Done done);

  std::shared_ptr<const ManagerContext> context_;
  std::vector<ServerRuntime*> servers_;
  std::optional<QString> configurationMessage_;
  std::optional<QString> skillCopyMessage_;
  std::optional<std::string> selectedServerID_;
  std::optional<PluginSheetRoute> pluginSheetRoute_;
  std::optional<AfterEffectsInstallSheetRoute> afterEffectsInstallSheetRoute_;
  std::optional<std::filesystem::path> rootURL_;
};

// The pasteboard step of the Skill prompt copy: its outcome text.
namespace SystemSkillPasteboard {
QString copyToPasteboard(Pasteboard& pasteboard, const std::string& serviceId, std::optional<qint64> port);
}

}  // namespace tarrow::manager

template <>
struct std::hash<tarrow::manager::PluginSheetRoute> {
  size_t operator()(const tarrow::manager::PluginSheetRoute& route) const noexcept {
    return std::hash<std::string>()(route.serverId) ^ (static_cast<size_t>(route.kind) << 1) ^
           static_cast<size_t>(qHash(route.openID));
  }
};

template <>
struct std::hash<tarrow::manager::AfterEffectsInstallSheetRoute> {
  size_t operator()(const tarrow::manager::AfterEffectsInstallSheetRoute& route) const noexcept {
    return std::hash<std::string>()(route.serverId) ^ static_cast<size_t>(qHash(route.openID));
  }
};
