/*
 * Tracks one service's gateway process and the state shown for it: gateway and backend state,
 * messages, port and terminal settings. Starting runs as a chain of callbacks. The port is probed,
 * screen capture may be confirmed, and terminal sandbox arguments are built. Then the command is
 * resolved and spawned, and the runtime waits for it to settle before refreshing health. An exit
 * notice, a stop and a refresh that finds the process gone all clear the process, its
 * standard-input pipe and its policy file. Every setter goes through publish, which re-derives
 * canStart, canStop and canChangeSettings, emits their signals only when they flip, and then emits
 * changed.
 */
#include "tarrow/manager/ServerRuntime.h"

#include "tarrow/manager/CatalogLoader.h"
#include "tarrow/manager/GatewayPorts.h"
#include "tarrow/manager/LaunchCommand.h"
#include "tarrow/manager/ManagerTexts.h"
#include "tarrow/manager/ServerManager.h"
#include "tarrow/posix/ProcessList.h"
#include "tarrow/posix/Spawn.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QTimer>
#include <csignal>

namespace tarrow::manager {

namespace {

// Number of waits, each timings.stopCheckMs, that stopGateway and terminateOccupyingGateway make
// for a process to end.
constexpr int kStopChecks = 20;

QString q(const char* text) { return QString::fromUtf8(text); }

// The installers read QEL_TARROWS_ROOT for the Houdini development executor. They are
// given it in the form the service list resolved it to (absolute, no trailing slash),
// so that a relative value names the same folder as the services root the install
// actions receive; otherwise a pointer at that executor would not count as our own.
std::shared_ptr<const InstallerEnvironment> installerEnvironment(const ManagerContext& context) {
  auto environment = context.environment;
  auto resolved = TarrowsRoot::resolve(environment, std::nullopt);
  if (auto* found = std::get_if<TarrowsRoot::Found>(&resolved)) {
    // Any other resolution outcome leaves the environment's value as given.
    environment["QEL_TARROWS_ROOT"] = found->root.string();
  } else if (auto* invalid = std::get_if<TarrowsRoot::EnvironmentInvalid>(&resolved)) {
    environment["QEL_TARROWS_ROOT"] = invalid->path;
  }
  return std::make_shared<InstallerEnvironment>(InstallerEnvironment::fixed(context.homeFolder, std::move(environment)));
}

// Turns a null callback into a no-op so that every path can call done unconditionally.
ServerRuntime::Done orNothing(ServerRuntime::Done done) {
  return done ? std::move(done) : [] {};
}

}  // namespace

QString rawValue(GatewayState state) {
  return q(state == GatewayState::running ? texts::running : texts::notRunning);
}

QString rawValue(BackendState state) {
  return q(state == BackendState::connected ? texts::backendConnected : texts::backendNotConnected);
}

// An unknown control string gives none rather than an error.
std::optional<ComputerUseControlState> controlStateFromRaw(const std::string& raw) {
  if (raw == "active") return ComputerUseControlState::active;
  if (raw == "paused") return ComputerUseControlState::paused;
  if (raw == "aborted") return ComputerUseControlState::aborted;
  if (raw == "blocked") return ComputerUseControlState::blocked;
  return std::nullopt;
}

ServerRuntime::ServerRuntime(ServerDefinition definition, qint64 port, std::shared_ptr<const ManagerContext> context,
                             QObject* parent)
    : QObject(parent),
      definition_(std::move(definition)),
      context_(std::move(context)),
      network_(new QNetworkAccessManager(this)),
      installers_(InstallerControllers::create(installerEnvironment(*context_), this)),
      port_(port),
      terminalWorkspacePaths_(TerminalServiceConfiguration::loadWorkspacePaths(*context_->defaults)),
      terminalSettings_(TerminalSandboxSettings::load(*context_->defaults)) {
  // Seeded from the real value so that the first publish compares against the starting state and
  // does not announce a false change.
  publishedCanStart_ = canStart();
  // The gateways listen on loopback only: no proxy ever stands between.
  network_->setProxy(QNetworkProxy::NoProxy);
  TerminalDeveloperTools::DetectionTools tools;
  tools.locations = context_->tools;
  terminalTools_ = new TerminalDeveloperToolsController([tools] { return TerminalDeveloperTools::detect(tools); },
                                                        std::chrono::seconds(5), std::chrono::seconds(3600), {}, this);
}

ServerRuntime::~ServerRuntime() = default;

QStringList ServerRuntime::terminalWorkspacePathList() const {
  QStringList list;
  for (const auto& path : terminalWorkspacePaths_) list << QString::fromStdString(path);
  return list;
}

bool ServerRuntime::isTerminalService() const { return definition_.api == api_ids::terminalExec; }

bool ServerRuntime::isRunningProcess() const { return process_ && process_->isRunning(); }

bool ServerRuntime::canStart() const {
  if (!canChangeSettings()) return false;
  // A terminal service also needs at least one workspace before it can start.
  if (isTerminalService() && terminalWorkspacePaths_.empty()) return false;
  return true;
}

bool ServerRuntime::canStop() const { return !isStopping_ && isRunningProcess(); }

bool ServerRuntime::canChangeSettings() const { return !isRunningProcess() && !isStopping_ && !isLaunching_; }

void ServerRuntime::publish(void (ServerRuntime::*signal)()) {
  emit(this->*signal)();
  struct Derived {
    bool (ServerRuntime::*read)() const;
    bool ServerRuntime::*published;
    void (ServerRuntime::*announce)();
  };
  // Each row pairs a derived flag's reader with its last published value and its signal. For
  // example, when the process ends, canStop flips from true to false and canStopChanged is emitted
  // once.
  static constexpr Derived derived[] = {
      {&ServerRuntime::canStart, &ServerRuntime::publishedCanStart_, &ServerRuntime::canStartChanged},
      {&ServerRuntime::canStop, &ServerRuntime::publishedCanStop_, &ServerRuntime::canStopChanged},
      {&ServerRuntime::canChangeSettings, &ServerRuntime::publishedCanChangeSettings_,
       &ServerRuntime::canChangeSettingsChanged},
  };
  for (const Derived& flag : derived) {
    bool now = (this->*flag.read)();
    if (now == this->*flag.published) continue;
    this->*flag.published = now;
    emit(this->*flag.announce)();
  }
  emit changed();
}

// Setters: publish only real changes.
#define TARROW_SET(field, value, signal) \
  do {                                   \
    if ((field) == (value)) return;      \
    (field) = (value);                   \
    publish(&ServerRuntime::signal);     \
  } while (false)

void ServerRuntime::setGatewayState(GatewayState state) { TARROW_SET(gatewayState_, state, gatewayStateChanged); }
void ServerRuntime::setBackendState(BackendState state) { TARROW_SET(backendState_, state, backendStateChanged); }
void ServerRuntime::setOccupancyIsOurProgram(bool ours) {
  TARROW_SET(occupancyIsOurProgram_, ours, occupancyIsOurProgramChanged);
}
void ServerRuntime::setIsStopping(bool stopping) { TARROW_SET(isStopping_, stopping, isStoppingChanged); }
void ServerRuntime::setIsLaunching(bool launching) { TARROW_SET(isLaunching_, launching, isLaunchingChanged); }
void ServerRuntime::setHealthMessage(std::optional<QString> message) {
  TARROW_SET(healthMessage_, message, healthMessageChanged);
}
void ServerRuntime::setControlState(std::optional<ComputerUseControlState> state) {
  TARROW_SET(controlState_, state, controlStateChanged);
}
void ServerRuntime::setPortValidationMessage(std::optional<QString> message) {
  TARROW_SET(portValidationMessage_, message, portValidationMessageChanged);
}
void ServerRuntime::setTerminalSettingsMessage(std::optional<QString> message) {
  TARROW_SET(terminalSettingsMessage_, message, terminalSettingsMessageChanged);
}
void ServerRuntime::setTerminalConfigurationMessage(std::optional<QString> message) {
  TARROW_SET(terminalConfigurationMessage_, message, terminalConfigurationMessageChanged);
}
void ServerRuntime::setTerminalHomesSize(std::optional<qint64> size) {
  TARROW_SET(terminalHomesSize_, size, terminalHomesSizeChanged);
}
void ServerRuntime::setHostSetupConfirmed(bool confirmed) {
  TARROW_SET(hostSetupConfirmed_, confirmed, hostSetupConfirmedChanged);
}
void ServerRuntime::setSkillPromptCopied(bool copied) { TARROW_SET(skillPromptCopied_, copied, skillPromptCopiedChanged); }
void ServerRuntime::setProcess(std::shared_ptr<ChildProcess> process) { TARROW_SET(process_, process, processChanged); }

#undef TARROW_SET

void ServerRuntime::setErrorMessage(std::optional<QString> message) {
  // Any message other than the port-occupied text clears the our-program flag, even when the
  // message itself does not change. The port-occupied text leaves the flag for showPortOccupied to
  // set right after.
  if (message != q(texts::portOccupied)) setOccupancyIsOurProgram(false);
  if (errorMessage_ == message) return;
  errorMessage_ = std::move(message);
  publish(&ServerRuntime::errorMessageChanged);
}

void ServerRuntime::showStopped() {
  // Used on stop and failure paths; it touches only the shown states, not the process or the
  // messages.
  setGatewayState(GatewayState::notRunning);
  setControlState(std::nullopt);
  setBackendState(BackendState::notConnected);
}

// ---- Start ----

void ServerRuntime::probePort(std::function<void(bool)> done) {
  // A raw TCP connect is tried first, and an HTTP request decides only when it fails, so occupied
  // means either test got an answer.
  QUrl url = definition_.gatewayURL(port_);
  if (isAcceptingConnections(url)) return done(true);
  isHTTPResponding(network_, url, this, std::move(done));
}

void ServerRuntime::startGateway(ServerManager* manager, Done done) {
  done = orNothing(std::move(done));
  // Calls made while stopping or launching, or while the process still runs, end at once with
  // done.
  if (isStopping_ || isLaunching_) return done();
  if (process_) {
    if (process_->isRunning()) return done();
    // A leftover process that has already ended is cleared with its pipe and policy file before
    // the new start.
    setProcess(nullptr);
    standardInput_.reset();
    removeTerminalPolicyFile();
  }
  setIsLaunching(true);
  // The launch number is bumped before the asynchronous probe, so settleLaunch can tell whether a
  // later start has since taken over.
  ++launchCount_;
  QPointer<ServerManager> owner(manager);
  probePort([this, owner, done](bool occupied) {
    if (occupied) {
      // The launching flag drops only after the occupant's health has been asked, so no new start
      // can slip in between.
      reportPortOccupied([this, done] {
        setIsLaunching(false);
        done();
      });
      return;
    }
    continueStartAfterPortCheck(owner, done);
  });
}

void ServerRuntime::continueStartAfterPortCheck(ServerManager* manager, Done done) {
  QPointer<ServerManager> owner(manager);
  // For a terminal service this builds the sandbox arguments. Any exception becomes both the
  // terminal configuration message and a failed launch.
  auto prepareArguments = [this, owner, done] {
    std::vector<std::string> extra;
    if (isTerminalService()) {
      try {
        auto resources = context_->bundle.resourcesFolder();
        if (!resources) throw TerminalServiceConfiguration::ConfigurationError(texts::sandboxComponentsMissing);
        TerminalServiceConfiguration::LaunchInputs inputs;
        inputs.workspacePaths = terminalWorkspacePaths_;
        inputs.terminalRuntimeFolder = *resources / "tarrows" / "terminal";
        inputs.installationRoot = context_->bundle.bundleFolder;
        inputs.policiesFolder = context_->policiesFolder();
        inputs.toolHomesFolder = context_->toolHomesFolder();
        inputs.settings = terminalSettings_;
        inputs.userSSHFolder = context_->homeFolder / ".ssh";
        inputs.environment = context_->environment;
        inputs.tools = context_->tools;
        auto launch = TerminalServiceConfiguration::buildTerminalLaunch(inputs);
        // The previous policy file is removed before the new path is stored, so one policy file at
        // most is tracked at a time.
        removeTerminalPolicyFile();
        terminalPolicyURL_ = launch.policyURL;
        setTerminalConfigurationMessage(std::nullopt);
        extra = launch.arguments;
      } catch (const std::exception& error) {
        QString message = QString::fromUtf8(error.what());
        setTerminalConfigurationMessage(message);
        failLaunch(message);
        setIsLaunching(false);
        return done();
      }
    }
    continueStartWithCommand(owner, std::move(extra), done);
  };
  // Screen capture is verified asynchronously only when preflight reports true; otherwise the
  // arguments are prepared at once.
  if (definition_.api == api_ids::computerUse && context_->screenCapture->preflight()) {
    context_->screenCapture->verifyScreenCapture(
        [this, guard = QPointer<ServerRuntime>(this), prepareArguments, done](bool captured) {
          if (!guard) return;
          if (!captured) {
            failLaunch(q(texts::screenCaptureUnconfirmed));
            setIsLaunching(false);
            return done();
          }
          prepareArguments();
        });
    return;
  }
  prepareArguments();
}

void ServerRuntime::continueStartWithCommand(ServerManager* manager, std::vector<std::string> extraArguments,
                                             Done done) {
  auto outcome = resolveLaunchCommand(definition_, port_, extraArguments, context_->bundle.executablesFolder());
  if (std::holds_alternative<InvalidCommand>(outcome)) {
    // Every failure path from here on removes the policy file that prepareArguments may have just
    // written.
    removeTerminalPolicyFile();
    failLaunch(q(texts::invalidCommand));
    setIsLaunching(false);
    return done();
  }
  if (auto* missing = std::get_if<ExecutableNotFound>(&outcome)) {
    QStringList candidates;
    for (const auto& candidate : missing->candidates) candidates << QString::fromStdString(candidate);
    removeTerminalPolicyFile();
    failLaunch(q(texts::executableNotFoundPrefix) + candidates.join(q(texts::candidateSeparator)));
    setIsLaunching(false);
    return done();
  }
  const auto& command = std::get<LaunchCommand>(outcome);
  ChildProcess::Launched launched;
  try {
    launched = ChildProcess::launch(command.argv, definition_.isAfterEffects());
  } catch (const SpawnError& error) {
    setIsLaunching(false);
    removeTerminalPolicyFile();
    failLaunch(q(texts::launchFailedPrefix) + QString::fromUtf8(error.what()));
    return done();
  }
  // The exit notice reaches the runtime through the event loop, never from inside
  // the process object's own signal, and only while manager and runtime still exist.
  QPointer<ServerManager> owner(manager);
  // The connection holds only a weak pointer, so it does not keep the process object alive.
  std::weak_ptr<ChildProcess> weak = launched.process;
  connect(
      launched.process.get(), &ChildProcess::exited, this,
      [this, owner, weak] {
        if (!owner) return;
        if (auto ended = weak.lock()) handleTermination(ended);
      },
      Qt::QueuedConnection);
  // The pipe is stored only when the launch produced one.
  if (launched.standardInput) standardInput_ = std::move(launched.standardInput);
  setProcess(launched.process);
  settleLaunch(launched.process, done);
}

void ServerRuntime::settleLaunch(std::shared_ptr<ChildProcess> launched, Done done) {
  QPointer<ServerRuntime> guard(this);
  // launchCount_ is captured now; it identifies this start in the checks below.
  auto settled = [this, guard, launched, done, launch = launchCount_] {
    if (!guard) return;
    // Still running after settling counts as a successful launch, and a health refresh follows.
    if (launched->isRunning()) {
      setIsLaunching(false);
      setGatewayState(GatewayState::running);
      setBackendState(BackendState::notConnected);
      setErrorMessage(std::nullopt);
      refreshStatus(done);
      return;
    }
    setIsLaunching(false);
    if (isStopping_ && process_ == launched) {
      // The user stopped the gateway while it was settling: its exit was ignored then,
      // so finish the stop here, or the runtime would stay "stopping" for good and
      // could never be started again.
      handleTermination(launched);
      return done();
    }
    if (process_ == launched) setProcess(nullptr);
    standardInput_.reset();
    // With the flag down a new start may begin before the probe below answers. From
    // then on the flag, the shown state and the policy file are that start's: this
    // one only removes its own policy file and ends.
    auto ownPolicy = terminalPolicyURL_;
    // Ends this start's settling. When launchCount_ has moved on, for example this was start 3 and
    // start 4 began while the probe ran, only this start's own policy file is removed and its
    // report is dropped. Otherwise the report runs and the launching flag drops.
    auto finish = [this, launch, ownPolicy, done](const std::function<void()>& report) {
      if (launch != launchCount_) {
        removeAbandonedPolicyFile(ownPolicy);
        return done();
      }
      report();
      removeTerminalPolicyFile();
      setIsLaunching(false);
      done();
    };
    // Something answering on the port after our process ended means another program holds it, so
    // its health reply decides whether that program is this service.
    probePort([this, finish](bool occupied) {
      if (occupied) {
        fetchHealth([this, finish](std::optional<HealthPayload> payload) {
          // report runs inside finish before this lambda returns, so the payload captured by
          // reference is still alive.
          finish([this, &payload] { showPortOccupied(payload); });
        });
        return;
      }
      finish([this] { failLaunch(q(texts::launchFailed)); });
    });
  };
  // A settle hook in the timings, when set, replaces the fixed settleMs timer.
  if (context_->timings.settle) {
    context_->timings.settle(launched, definition_.gatewayURL(port_), settled);
  } else {
    QTimer::singleShot(context_->timings.settleMs, this, settled);
  }
}

// ---- Health ----

void ServerRuntime::fetchHealth(std::function<void(std::optional<HealthPayload>)> done) {
  // Requests are sent through this runtime's network manager, and the runtime itself guards the
  // callback.
  tarrow::manager::fetchHealth(network_, definition_.gatewayURL(port_), this, std::move(done));
}

void ServerRuntime::refreshStatus(Done done) {
  done = orNothing(std::move(done));
  auto clearAfterEffectsMessage = [this] {
    if (definition_.isAfterEffects()) setHealthMessage(std::nullopt);
  };
  // With no process, the runtime only shows stopped; the error message is left as it is.
  if (!process_) {
    showStopped();
    clearAfterEffectsMessage();
    return done();
  }
  // While stopping, a child still running is only shown stopped; one that has ended completes the
  // stop.
  if (isStopping_) {
    if (process_->isRunning()) {
      showStopped();
      clearAfterEffectsMessage();
    } else {
      handleTermination(process_);
    }
    return done();
  }
  if (!process_->isRunning()) {
    // An exit the notice has not reported yet: forget the run and everything that
    // belongs to it, the standard-input pipe included.
    setProcess(nullptr);
    standardInput_.reset();
    removeTerminalPolicyFile();
    showStopped();
    clearAfterEffectsMessage();
    setErrorMessage(q(texts::unexpectedExit));
    return done();
  }
  setGatewayState(GatewayState::running);
  // A port-occupied message from an earlier attempt no longer applies once our own process runs.
  if (errorMessage_ == q(texts::portOccupied)) setErrorMessage(std::nullopt);
  fetchHealth([this, done, clearAfterEffectsMessage, asked = process_](std::optional<HealthPayload> payload) {
    // A reply that comes back after a stop began, or after the run it was asked of
    // ended, would show a gateway that is no longer there as connected.
    if (isStopping_ || process_ != asked || !asked->isRunning()) return done();
    // A payload counts only when its serviceId is this service and backend is one of the two known
    // values. Otherwise the backend state is left as it was, and only the After Effects message is
    // cleared.
    bool accepted = payload && payload->serviceId == definition_.id &&
                    (payload->backend == "connected" || payload->backend == "not_connected");
    if (accepted) {
      setBackendState(payload->backend == "connected" ? BackendState::connected : BackendState::notConnected);
      setHealthMessage(payload->message ? std::optional(QString::fromStdString(*payload->message)) : std::nullopt);
      // An unknown control string clears the control state.
      setControlState(payload->control ? controlStateFromRaw(*payload->control) : std::nullopt);
    } else {
      clearAfterEffectsMessage();
    }
    done();
  });
}

// ---- Stop, termination, reset ----

void ServerRuntime::stopGateway(Done done) {
  done = orNothing(std::move(done));
  if (!process_) return done();
  std::shared_ptr<ChildProcess> child = process_;
  // Terminates, then blocks in up to kStopChecks waits. A child still running after that leaves
  // the runtime in stopping; the exit notice or a later refresh finishes the stop.
  if (child->isRunning()) {
    setIsStopping(true);
    showStopped();
    child->terminate();
    for (int check = 0; check < kStopChecks && child->isRunning(); ++check) child->waitForExit(context_->timings.stopCheckMs);
    if (child->isRunning()) return done();
  }
  // A child that had already ended, or that ended within the waits, is cleared at once, and status
  // is then refreshed.
  handleTermination(child);
  refreshStatus(done);
}

void ServerRuntime::handleTermination(const std::shared_ptr<ChildProcess>& ended) {
  // Notices for a process other than the current one are ignored. So are all notices while
  // launching, because settleLaunch handles an exit during settling itself.
  if (!process_ || process_ != ended) return;
  if (isLaunching_) return;
  // Read before the flag is cleared: a requested stop ends with no message, any other exit with
  // the unexpected-exit text.
  bool stopWasPending = isStopping_;
  setProcess(nullptr);
  standardInput_.reset();
  removeTerminalPolicyFile();
  setIsStopping(false);
  setBackendState(BackendState::notConnected);
  setGatewayState(GatewayState::notRunning);
  setControlState(std::nullopt);
  if (definition_.isAfterEffects()) setHealthMessage(std::nullopt);
  setErrorMessage(stopWasPending ? std::nullopt : std::optional(q(texts::unexpectedExit)));
}

void ServerRuntime::failLaunch(const QString& message) {
  showStopped();
  setErrorMessage(message);
}

void ServerRuntime::removeTerminalPolicyFile() {
  if (terminalPolicyURL_) {
    std::error_code ignored;
    // Removal errors are ignored, and the path is forgotten either way.
    std::filesystem::remove(*terminalPolicyURL_, ignored);
  }
  terminalPolicyURL_.reset();
}

void ServerRuntime::removeAbandonedPolicyFile(const std::optional<std::filesystem::path>& policy) {
  if (!policy) return;
  // When the path is still the current one it is forgotten as well; otherwise the current start's
  // file is left alone.
  if (terminalPolicyURL_ == policy) return removeTerminalPolicyFile();
  std::error_code ignored;
  std::filesystem::remove(*policy, ignored);
}

void ServerRuntime::requestAfterEffectsReset() {
  // The reset line is written to the gateway's standard input. It needs an After Effects service
  // with a pipe and a running process, and a successful write.
  if (definition_.isAfterEffects() && standardInput_ && process_ && process_->isRunning() &&
      standardInput_->write(texts::resetLine)) {
    setHealthMessage(q(texts::resetRequested));
    return;
  }
  // Also when the write failed: the gateway ended between the check and the write.
  setHealthMessage(q(texts::startAfterEffectsFirst));
}

std::shared_ptr<ChildProcess> ServerRuntime::terminateForQuit() {
  // Returns null when nothing runs; otherwise it marks stopping and sends terminate without
  // waiting, leaving the wait to the caller.
  if (!process_ || !process_->isRunning()) return nullptr;
  setIsStopping(true);
  process_->terminate();
  return process_;
}

// ---- Ports ----

bool ServerRuntime::applyPort(const QString& text) {
  auto refuse = [this](const char* message) {
    setPortValidationMessage(q(message));
    return false;
  };
  // The checks run in order. For example, "80" for Blender passes 1..65535 but fails 1024..65534
  // and gets the Blender range message, while "80" for a terminal service gets the terminal range
  // message.
  if (!canChangeSettings()) return refuse(texts::stopBeforePortChange);
  auto value = parsePortText(text);
  if (!value || *value < 1 || *value > 65535) return refuse(texts::portRange);
  if (definition_.isBlender()) {
    if (*value < 1024 || *value > 65534) return refuse(texts::blenderPortRange);
  } else if (isTerminalService() && *value < 1024) {
    return refuse(texts::terminalPortRange);
  }
  // A different port clears the host-setup and skill-copied flags, since both were confirmed for
  // the old port.
  if (*value != port_) {
    setHostSetupConfirmed(false);
    setSkillPromptCopied(false);
  }
  if (port_ != *value) {
    port_ = *value;
    publish(&ServerRuntime::portChanged);
  }
  setPortValidationMessage(std::nullopt);
  // The port is saved even when it did not change, and a failed save is ignored.
  saveGatewayPort(*value, definition_.id, *context_->defaults);
  return true;
}

void ServerRuntime::reportPortOccupied(Done done) {
  done = orNothing(std::move(done));
  // Asks the occupant for its health before showing the port as occupied.
  fetchHealth([this, done](std::optional<HealthPayload> payload) {
    showPortOccupied(payload);
    done();
  });
}

void ServerRuntime::showPortOccupied(const std::optional<HealthPayload>& occupant) {
  // The occupant is ours only when its health reply names this service; no reply means not ours.
  bool ours = occupant && occupant->serviceId == definition_.id;
  showStopped();
  setErrorMessage(q(texts::portOccupied));
  setOccupancyIsOurProgram(ours);
}

void ServerRuntime::terminateOccupyingGateway(Done done) {
  done = orNothing(std::move(done));
  // Acts only after a port-occupied report judged the occupant ours, and only when exactly one
  // process listens on the port.
  if (errorMessage_ != q(texts::portOccupied) || !occupancyIsOurProgram_) return done();
  auto pids = listeningPIDs(definition_.gatewayURL(port_));
  if (pids.size() != 1) return done();
  pid_t occupant = pids.front();
  fetchHealth([this, done, occupant](std::optional<HealthPayload> payload) {
    // Health is asked again, so the PID is signalled only if the port still answers as this
    // service; otherwise the our-program flag is cleared.
    if (!payload || payload->serviceId != definition_.id) {
      setOccupancyIsOurProgram(false);
      return done();
    }
    ::kill(occupant, SIGTERM);
    // Waits up to kStopChecks times stopCheckMs; the error clears only if the process has ended by
    // then.
    for (int check = 0; check < kStopChecks && posix::processIsRunning(occupant); ++check)
      posix::waitForProcessExit(occupant, std::chrono::milliseconds(context_->timings.stopCheckMs));
    if (!posix::processIsRunning(occupant)) setErrorMessage(std::nullopt);
    done();
  });
}

}  // namespace tarrow::manager
