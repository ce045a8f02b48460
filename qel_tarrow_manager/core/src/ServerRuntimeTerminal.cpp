// The terminal service's settings and folders as operations of its runtime.
#include "tarrow/manager/ServerRuntime.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace tarrow::manager {

namespace {
QString q(const char* text) { return QString::fromUtf8(text); }
}  // namespace

bool ServerRuntime::beginTerminalSettingsChange() {
  if (!isTerminalService()) return false;
  if (!canChangeSettings()) {
    setTerminalSettingsMessage(q(terminal_texts::stopBeforeSettings));
    return false;
  }
  setTerminalSettingsMessage(std::nullopt);
  return true;
}

bool ServerRuntime::setRiskItem(const std::string& itemId, bool allowed) {
  if (!beginTerminalSettingsChange()) return false;
  if (TerminalRiskItem::find(itemId) == nullptr) return false;
  TerminalSandboxSettings settings = terminalSettings_;
  if (allowed) {
    settings.allowedItems.insert(itemId);
  } else {
    settings.allowedItems.erase(itemId);
  }
  setTerminalSettings(settings);
  return true;
}

void ServerRuntime::setTerminalSettings(const TerminalSandboxSettings& settings) {
  if (!(terminalSettings_ == settings)) {
    terminalSettings_ = settings;
    publish(&ServerRuntime::terminalSettingsChanged);
  }
  terminalSettings_.save(*context_->defaults);
}

bool ServerRuntime::beginWorkspaceChange() {
  if (!isTerminalService()) return false;
  if (!canChangeSettings()) {
    setTerminalConfigurationMessage(q(terminal_texts::stopBeforeFolders));
    return false;
  }
  return true;
}

void ServerRuntime::setWorkspacePaths(const std::vector<std::string>& paths) {
  if (terminalWorkspacePaths_ != paths) {
    terminalWorkspacePaths_ = paths;
    publish(&ServerRuntime::terminalWorkspacePathsChanged);
  }
  setHostSetupConfirmed(false);
  setSkillPromptCopied(false);
  setTerminalConfigurationMessage(std::nullopt);
  setErrorMessage(std::nullopt);
  context_->defaults->setValueQuietly(terminal_keys::workspaces, paths);
}

bool ServerRuntime::removeWorkspace(const std::string& path) {
  if (!beginWorkspaceChange()) return false;
  if (std::find(terminalWorkspacePaths_.begin(), terminalWorkspacePaths_.end(), path) == terminalWorkspacePaths_.end())
    return false;
  std::vector<std::string> remaining;
  std::copy_if(terminalWorkspacePaths_.begin(), terminalWorkspacePaths_.end(), std::back_inserter(remaining),
               [&path](const std::string& stored) { return stored != path; });
  setWorkspacePaths(remaining);
  return true;
}

void ServerRuntime::refreshTerminalHomesSize(Done done) {
  auto* watcher = new QFutureWatcher<std::uint64_t>(this);
  connect(watcher, &QFutureWatcher<std::uint64_t>::finished, this, [this, watcher, done] {
    setTerminalHomesSize(static_cast<qint64>(watcher->result()));
    watcher->deleteLater();
    if (done) done();
  });
  watcher->setFuture(QtConcurrent::run(
      [folder = context_->toolHomesFolder()] { return TerminalServiceConfiguration::homesSize(folder); }));
}

void ServerRuntime::clearTerminalHomes(Done done) {
  if (!beginTerminalSettingsChange()) {
    if (done) done();
    return;
  }
  auto* watcher = new QFutureWatcher<QString>(this);
  connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, done] {
    QString failure = watcher->result();
    watcher->deleteLater();
    if (!failure.isEmpty()) setTerminalSettingsMessage(q(terminal_texts::clearFailedPrefix) + failure);
    refreshTerminalHomesSize(done);
  });
  watcher->setFuture(QtConcurrent::run([folder = context_->toolHomesFolder()]() -> QString {
    try {
      TerminalServiceConfiguration::removeHomes(folder);
      return {};
    } catch (const std::exception& error) {
      return QString::fromUtf8(error.what());
    }
  }));
}

}  // namespace tarrow::manager
