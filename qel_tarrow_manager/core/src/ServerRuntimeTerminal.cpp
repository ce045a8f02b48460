// The terminal service's settings and folders as operations of its runtime.
#include "tarrow/manager/ServerRuntime.h"
#include "tarrow/manager/platform/AwaitFuture.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace tarrow::manager {

namespace {
QString q(const char* text) { return QString::fromUtf8(text); }
}  // namespace

// Gate for settings edits and for clearing homes. For a non-terminal service it returns false and
// leaves the message alone. While settings cannot change, it shows the stop-first text. Otherwise
// it clears the message, so a successful edit also removes a stale one.
bool ServerRuntime::beginTerminalSettingsChange() {
  if (!isTerminalService()) return false;
  if (!canChangeSettings()) {
    setTerminalSettingsMessage(q(terminal_texts::stopBeforeSettings));
    return false;
  }
  setTerminalSettingsMessage(std::nullopt);
  return true;
}

// Unknown item ids are rejected before anything is copied. The edit is made on a copy so that
// setTerminalSettings can compare the old settings with the new ones.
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

// Shared path for one-field edits: the caller's lambda mutates a copy, and the result goes through
// setTerminalSettings. The three setters below are only such lambdas.
bool ServerRuntime::changeTerminalSettings(const std::function<void(TerminalSandboxSettings&)>& change) {
  if (!beginTerminalSettingsChange()) return false;
  TerminalSandboxSettings settings = terminalSettings_;
  change(settings);
  setTerminalSettings(settings);
  return true;
}

bool ServerRuntime::setTerminalHomeMode(TerminalHomeMode mode) {
  return changeTerminalSettings([mode](TerminalSandboxSettings& settings) { settings.homeMode = mode; });
}

bool ServerRuntime::setAllowsSSHAgent(bool allowed) {
  return changeTerminalSettings([allowed](TerminalSandboxSettings& settings) { settings.allowsSSHAgent = allowed; });
}

bool ServerRuntime::setAllowsBrewInstall(bool allowed) {
  return changeTerminalSettings([allowed](TerminalSandboxSettings& settings) { settings.allowsBrewInstall = allowed; });
}

void ServerRuntime::dismissTerminalSettingsMessage() { setTerminalSettingsMessage(std::nullopt); }

// The change signal fires only when the settings really differ. The save runs on every call,
// including when nothing changed.
void ServerRuntime::setTerminalSettings(const TerminalSandboxSettings& settings) {
  if (!(terminalSettings_ == settings)) {
    terminalSettings_ = settings;
    publish(&ServerRuntime::terminalSettingsChanged);
  }
  terminalSettings_.save(*context_->defaults);
}

// Unlike beginTerminalSettingsChange, success does not clear the configuration message here;
// setWorkspacePaths clears it afterwards.
bool ServerRuntime::beginWorkspaceChange() {
  if (!isTerminalService()) return false;
  if (!canChangeSettings()) {
    setTerminalConfigurationMessage(q(terminal_texts::stopBeforeFolders));
    return false;
  }
  return true;
}

// Only a changed list publishes terminalWorkspacePathsChanged. Every call, even with an identical
// list, still resets host-setup confirmation and prompt-copied, clears both messages and stores
// the list without a signal.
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
  // A path that is not stored returns false without resetting any state.
  if (std::find(terminalWorkspacePaths_.begin(), terminalWorkspacePaths_.end(), path) == terminalWorkspacePaths_.end())
    return false;
  // copy_if drops every entry equal to path, so duplicates go together. The remaining order is
  // kept.
  std::vector<std::string> remaining;
  std::copy_if(terminalWorkspacePaths_.begin(), terminalWorkspacePaths_.end(), std::back_inserter(remaining),
               [&path](const std::string& stored) { return stored != path; });
  setWorkspacePaths(remaining);
  return true;
}

// The size is measured on a worker thread. done runs after the result is handled, whether or not a
// size came back.
void ServerRuntime::refreshTerminalHomesSize(Done done) {
  // The folder is read from context_ on the calling thread and captured by value, so the worker
  // never touches context_.
  auto measure = [folder = context_->toolHomesFolder()] { return TerminalServiceConfiguration::homesSize(folder); };
  awaitFuture(this, QtConcurrent::run(measure), [this, done](std::optional<std::uint64_t> size) {
    // The measure never fails (what cannot be read counts 0); a work that produced
    // nothing leaves the shown size as it was.
    if (size) setTerminalHomesSize(static_cast<qint64>(*size));
    if (done) done();
  });
}

// When the gate refuses, done is still called, so the caller's completion runs on every path.
void ServerRuntime::clearTerminalHomes(Done done) {
  if (!beginTerminalSettingsChange()) {
    if (done) done();
    return;
  }
  // An exception becomes its text. An empty QString means the removal succeeded.
  auto remove = [folder = context_->toolHomesFolder()]() -> QString {
    try {
      TerminalServiceConfiguration::removeHomes(folder);
      return {};
    } catch (const std::exception& error) {
      return QString::fromUtf8(error.what());
    }
  };
  awaitFuture(this, QtConcurrent::run(remove), [this, done](std::optional<QString> failure) {
    // A failure is shown with a prefix. In either case the size is measured again, and done is
    // handed on, so it runs once, after that refresh.
    if (failure && !failure->isEmpty()) setTerminalSettingsMessage(q(terminal_texts::clearFailedPrefix) + *failure);
    refreshTerminalHomesSize(done);
  });
}

}  // namespace tarrow::manager
