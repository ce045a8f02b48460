/*
 * Owns one ServerRuntime per service in the loaded catalog, plus the selection, sheet routes and
 * skill-copy message that views read. reloadCatalog rebuilds the runtimes with their stored ports
 * and keeps the selection while that id still exists. Each setter emits its own signal and then
 * changed, and only on a real change. Refreshing visits runtimes one at a time, and quitting asks
 * every running child to stop and then waits a bounded time. The file also holds the JSON
 * conversions for the sheet routes.
 */
#include "tarrow/manager/ServerManager.h"

#include "tarrow/manager/CatalogLoader.h"
#include "tarrow/manager/GatewayPorts.h"
#include "tarrow/manager/ManagerTexts.h"
#include "tarrow/manager/SkillPrompt.h"

#include <QPointer>

namespace tarrow::manager {

namespace {
// Number of waits prepareForQuit makes, each up to timings.quitCheckMs, before giving up on
// children still running.
constexpr int kQuitChecks = 20;
QString q(const char* text) { return QString::fromUtf8(text); }
}  // namespace

ServerManager::ServerManager(std::shared_ptr<const ManagerContext> context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {
  reloadCatalog();
}

void ServerManager::reloadCatalog() {
  std::optional<std::filesystem::path> candidate;
  // The bundled tarrows folder is only a candidate passed along with the environment;
  // TarrowsRoot::resolve picks the root.
  if (auto resources = context_->bundle.resourcesFolder()) candidate = *resources / "tarrows";
  auto result = CatalogLoader::fromOutcome(TarrowsRoot::resolve(context_->environment, candidate));
  rootURL_ = result.rootURL;
  std::vector<ServerRuntime*> runtimes;
  for (auto& definition : result.definitions) {
    qint64 port = storedGatewayPort(definition, *context_->defaults);
    // New runtimes are parented to the manager. The old ones are deleted through the event loop,
    // so a pointer held on the current call stack stays valid until control returns.
    runtimes.push_back(new ServerRuntime(std::move(definition), port, context_, this));
  }
  for (ServerRuntime* old : servers_) old->deleteLater();
  servers_ = std::move(runtimes);
  std::optional<QString> message =
      result.configurationMessage ? std::optional(QString::fromStdString(*result.configurationMessage)) : std::nullopt;
  std::optional<std::string> selected = selectedServerID_;
  // The previous selection survives only when a runtime with that id exists; otherwise the first
  // runtime is selected, or none when the catalog is empty.
  if (!selected || server(*selected) == nullptr) {
    selected = servers_.empty() ? std::nullopt : std::optional(servers_.front()->definition().id);
  }
  bool messageChanged = message != configurationMessage_;
  bool selectionChanged = selected != selectedServerID_;
  configurationMessage_ = std::move(message);
  selectedServerID_ = std::move(selected);
  // All values are in place before the first signal, so that no view sees a mix.
  emit serversChanged();
  if (messageChanged) emit configurationMessageChanged();
  if (selectionChanged) emit selectedServerIDChanged();
  emit changed();
}

// Shared by the setters: emits the given member signal, then the general changed signal.
void ServerManager::publish(void (ServerManager::*signal)()) {
  emit(this->*signal)();
  emit changed();
}

void ServerManager::setSelectedServerID(std::optional<std::string> id) {
  if (selectedServerID_ == id) return;
  selectedServerID_ = std::move(id);
  publish(&ServerManager::selectedServerIDChanged);
}

void ServerManager::setPluginSheetRoute(std::optional<PluginSheetRoute> route) {
  if (pluginSheetRoute_ == route) return;
  pluginSheetRoute_ = std::move(route);
  publish(&ServerManager::pluginSheetRouteChanged);
}

void ServerManager::setAfterEffectsInstallSheetRoute(std::optional<AfterEffectsInstallSheetRoute> route) {
  if (afterEffectsInstallSheetRoute_ == route) return;
  afterEffectsInstallSheetRoute_ = std::move(route);
  publish(&ServerManager::afterEffectsInstallSheetRouteChanged);
}

void ServerManager::setSkillCopyMessage(std::optional<QString> message) {
  if (skillCopyMessage_ == message) return;
  skillCopyMessage_ = std::move(message);
  publish(&ServerManager::skillCopyMessageChanged);
}

// The list is a snapshot of guarded pointers. A reload during the refresh deletes runtimes, which
// leaves null entries to skip rather than dangling ones. A null done becomes a no-op.
void ServerManager::refreshAll(Done done) {
  auto list = std::make_shared<std::vector<QPointer<ServerRuntime>>>();
  for (ServerRuntime* runtime : servers_) list->push_back(runtime);
  refreshFrom(list, 0, done ? std::move(done) : [] {});
}

// Refreshes run strictly in sequence: the next runtime starts only from the previous one's
// callback, and done runs once after the last. If the manager is destroyed midway, the rest is
// dropped and done never runs.
void ServerManager::refreshFrom(std::shared_ptr<std::vector<QPointer<ServerRuntime>>> list, size_t index, Done done) {
  if (index >= list->size()) return done();
  QPointer<ServerRuntime> runtime = (*list)[index];
  if (!runtime) return refreshFrom(list, index + 1, done);
  QPointer<ServerManager> self(this);
  runtime->refreshStatus([self, list, index, done] {
    if (self) self->refreshFrom(list, index + 1, done);
  });
}

ServerRuntime* ServerManager::server(const std::string& id) const {
  for (ServerRuntime* runtime : servers_) {
    if (runtime->definition().id == id) return runtime;
  }
  return nullptr;
}

void ServerManager::copySkillPrompt(ServerRuntime* runtime) {
  // With no runtime, the Houdini prompt is copied without a port and the Houdini runtime, if one
  // exists, is marked.
  std::string id = runtime ? runtime->definition().id : "houdini";
  std::optional<qint64> port = runtime ? std::optional(runtime->port()) : std::nullopt;
  QString outcome = SystemSkillPasteboard::copyToPasteboard(*context_->pasteboard, id, port);
  setSkillCopyMessage(outcome);
  ServerRuntime* marked = runtime ? runtime : server("houdini");
  // The copied flag is set true only when the outcome is the success text; a failed copy clears
  // it.
  if (marked) marked->setSkillPromptCopied(outcome == q(texts::skillCopied));
}

QString ServerManager::serviceCountSummary(qsizetype count, bool anyRunning) {
  return QString::number(count) + q(texts::serviceCountMiddle) + q(anyRunning ? texts::running : texts::notRunning);
}

// Collects only children that were running and have now been asked to terminate.
std::vector<std::shared_ptr<ChildProcess>> ServerManager::terminateAllForQuit() {
  std::vector<std::shared_ptr<ChildProcess>> asked;
  for (ServerRuntime* runtime : servers_) {
    if (auto child = runtime->terminateForQuit()) asked.push_back(child);
  }
  return asked;
}

void ServerManager::prepareForQuit() {
  auto children = terminateAllForQuit();
  // Each round waits on the first child still running. For example, with three children the loop
  // keeps waiting until all three report not running or 20 rounds pass.
  for (int check = 0; check < kQuitChecks && !children.empty(); ++check) {
    std::shared_ptr<ChildProcess> stillRunning;
    for (const auto& child : children) {
      if (child->isRunning()) {
        stillRunning = child;
        break;
      }
    }
    if (!stillRunning) break;
    stillRunning->waitForExit(context_->timings.quitCheckMs);
  }
  for (ServerRuntime* runtime : servers_) {
    const auto& child = runtime->process();
    // Policy files are removed only for runtimes whose process has ended, so a gateway that
    // outlived the waits keeps its file.
    if (!child || !child->isRunning()) runtime->removeTerminalPolicyFile();
  }
}

// Returns false when runtime is null or refuses to begin a change. The folder must pass validation
// against the bundle, the policies folder and the services root's terminal folder. It must not
// overlap any stored workspace. A ConfigurationError is shown on the runtime and gives false.
bool ServerManager::addTerminalWorkspace(ServerRuntime* runtime, const std::filesystem::path& folder) {
  if (runtime == nullptr || !runtime->beginWorkspaceChange()) return false;
  std::vector<std::filesystem::path> forbidden = {context_->bundle.bundleFolder, context_->policiesFolder()};
  if (rootURL_) forbidden.push_back(*rootURL_ / "terminal");
  try {
    auto resolved = TerminalServiceConfiguration::validateWorkspace(folder, forbidden);
    std::vector<std::filesystem::path> candidates;
    for (const auto& stored : runtime->terminalWorkspacePaths()) candidates.emplace_back(stored);
    candidates.push_back(resolved);
    TerminalServiceConfiguration::checkOverlap(candidates);
    auto paths = runtime->terminalWorkspacePaths();
    paths.push_back(resolved.string());
    runtime->setWorkspacePaths(paths);
    return true;
  } catch (const TerminalServiceConfiguration::ConfigurationError& error) {
    runtime->setTerminalConfigurationMessage(QString::fromUtf8(error.what()));
    return false;
  }
}

// Any kind other than uninstall maps to install.
const char* rawValue(PluginSheetKind kind) { return kind == PluginSheetKind::uninstall ? "uninstall" : "install"; }

namespace {
QUuid uuidFrom(const nlohmann::json& json) {
  // A non-string value throws from get; a string that isn't a UUID throws other_error, so
  // from_json callers see JSON exceptions only.
  QUuid id = QUuid::fromString(QString::fromStdString(json.get<std::string>()));
  if (id.isNull()) throw nlohmann::json::other_error::create(501, "openID is not a UUID", &json);
  return id;
}
// Written without braces and in upper case.
std::string uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }
}  // namespace

void to_json(nlohmann::json& json, const PluginSheetRoute& route) {
  json = {{"serverId", route.serverId}, {"kind", rawValue(route.kind)}, {"openID", uuidText(route.openID)}};
}

// The kind is checked before any field is assigned, so an unknown kind leaves route untouched. A
// bad openID throws after serverId and kind are already set.
void from_json(const nlohmann::json& json, PluginSheetRoute& route) {
  std::string kind = json.at("kind").get<std::string>();
  if (kind != "install" && kind != "uninstall")
    throw nlohmann::json::other_error::create(501, "kind is neither install nor uninstall", &json);
  route.serverId = json.at("serverId").get<std::string>();
  route.kind = kind == "install" ? PluginSheetKind::install : PluginSheetKind::uninstall;
  route.openID = uuidFrom(json.at("openID"));
}

void to_json(nlohmann::json& json, const AfterEffectsInstallSheetRoute& route) {
  json = {{"serverId", route.serverId}, {"openID", uuidText(route.openID)}};
}

// A bad openID throws after serverId is already set.
void from_json(const nlohmann::json& json, AfterEffectsInstallSheetRoute& route) {
  route.serverId = json.at("serverId").get<std::string>();
  route.openID = uuidFrom(json.at("openID"));
}

QString SystemSkillPasteboard::copyToPasteboard(Pasteboard& pasteboard, const std::string& serviceId,
                                                std::optional<qint64> port) {
  QString prompt = skillPrompt(serviceId, port);
  // Returns the success text when the pasteboard accepted the prompt, the failure text otherwise;
  // copySkillPrompt compares against the success text.
  return q(pasteboard.setString(prompt) ? texts::skillCopied : texts::copyFailed);
}

}  // namespace tarrow::manager
