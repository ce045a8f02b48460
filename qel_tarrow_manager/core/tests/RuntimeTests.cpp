/*
 * Integration tests of ServerRuntime and ServerManager against the fake gateway program
 * TARROW_FAKE_GATEWAY, whose flags script its health replies, exit behaviour and logs of arguments
 * and input. RuntimeTest builds a fake app bundle with a service list, a ManagerContext with
 * shortened timings, and a ServerManager. Tests drive start, stop and refresh through TestSupport
 * helpers whose false result fails the test. Several tests replace context->timings.settle to hold
 * a start between launching the child and probing its port, so that races among starts, stops,
 * exit notices and late replies happen in a fixed order. TearDown kills whatever gateways still
 * run.
 */
#include "LoopbackSocket.h"
#include "TestSupport.h"
#include "tarrow/manager/GatewayPorts.h"
#include "tarrow/manager/ManagerTexts.h"
#include "tarrow/manager/ServerManager.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QVariant>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tarrow::manager {
namespace {

using testing::fakeEntry;
using testing::freePort;
using testing::runOperation;
using testing::runUntil;
using testing::TempDir;

// Builds QString from UTF-8, for the texts:: constants and the literal messages compared below.
QString q(const char* text) { return QString::fromUtf8(text); }

// A socket listening on 127.0.0.1 (on any free port for 0) that never accepts: what
// connects waits in its backlog for an answer that does not come.
int silentListener(int port = 0) { return testing::bindLoopback(port, true, 4); }

// Fixture for the runtime tests. The members are destroyed in reverse order, so the manager goes
// before the context, the bundle and the temporary folder they live in.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureApplication(); }

  // A service list of `entries`. Starts settle once the stand-in serves or has ended,
  // and stops wait as long as a busy machine needs for the stand-in to end: tests
  // that are about those waits set their own.
  void load(const std::vector<std::string>& entries) {
    // The bundle is built inside the temporary folder, with a service list made from the given
    // entries.
    bundle = testing::makeFakeBundle(dir.path(), testing::catalogOf(entries));
    context = testing::makeContext(dir / "home", bundle.bundleFolder);
    testing::settleWhenServingOrEnded(*context);
    // The stop test below shows that a stop waits twenty of these checks, so this lets a stop wait
    // about kWaitMs in all.
    context->timings.stopCheckMs = testing::kWaitMs / 20;
    manager = std::make_unique<ServerManager>(context);
  }

  ServerRuntime* runtime(const std::string& id) { return manager->server(id); }

  bool start(ServerRuntime* runtime) { return testing::startGateway(*manager, runtime); }
  bool stop(ServerRuntime* runtime) { return testing::stopGateway(runtime); }
  bool refresh(ServerRuntime* runtime) { return testing::refreshStatus(runtime); }
  // Created on demand; repeated calls give the same folder, which the duplicate-folder check
  // relies on.
  fs::path workspace() {
    fs::path folder = dir / "workspace";
    fs::create_directories(folder);
    return folder;
  }

  void TearDown() override {
    // Skipped when a test never called load; otherwise no gateway child outlives its test.
    if (manager) testing::killRunningGateways(*manager);
  }

  TempDir dir;
  testing::FakeBundle bundle;
  std::shared_ptr<ManagerContext> context;
  std::unique_ptr<ServerManager> manager;
};

TEST_F(RuntimeTest, StartsOnAFreePortThenStopsCleanly) {
  int port = freePort();
  load({fakeEntry("houdini", "exec-tarrow-v1", port, {"--backend", "connected"})});
  auto* houdini = runtime("houdini");
  // Before the start only canStart holds; after it canStop holds instead, and the stop below
  // brings back a state with no process and no stop pending.
  EXPECT_TRUE(houdini->canStart());
  ASSERT_TRUE(start(houdini));
  EXPECT_EQ(houdini->gatewayState(), GatewayState::running);
  EXPECT_EQ(houdini->backendState(), BackendState::connected);
  EXPECT_FALSE(houdini->errorMessage());
  EXPECT_FALSE(houdini->isLaunching());
  EXPECT_TRUE(houdini->canStop());
  EXPECT_FALSE(houdini->canStart());

  ASSERT_TRUE(stop(houdini));
  EXPECT_EQ(houdini->gatewayState(), GatewayState::notRunning);
  EXPECT_EQ(houdini->backendState(), BackendState::notConnected);
  EXPECT_FALSE(houdini->errorMessage());
  // A clean stop leaves no process and no error, and the backend returns to notConnected.
  EXPECT_FALSE(houdini->hasProcess());
  EXPECT_FALSE(houdini->isStopping());
}

TEST_F(RuntimeTest, AcceptsOnlyMatchingHealthReplies) {
  struct Case {
    const char* name;
    std::string id;
    std::string api;
    std::vector<std::string> args;
    BackendState backend;
    std::optional<ComputerUseControlState> control;
    std::optional<QString> message;
  };
  // A reply counts only when its serviceId matches the service, backend is exactly "connected" and
  // the HTTP status is a success. Another service's id, a capitalised value or a 503 with a good
  // body each leave the backend notConnected while the gateway still counts as running. An unknown
  // control value gives no control state, and the message is passed through as it is.
  const std::vector<Case> cases = {
      {"own id, connected", "blender", "exec-tarrow-v1", {"--backend", "connected"}, BackendState::connected, {}, {}},
      {"another service's reply", "houdini", "exec-tarrow-v1", {"--service-id", "blender", "--backend", "connected"},
       BackendState::notConnected, {}, {}},
      {"backend in capitals", "blender", "exec-tarrow-v1", {"--backend", "Connected"}, BackendState::notConnected, {}, {}},
      {"status 503 with a valid body", "blender", "exec-tarrow-v1", {"--backend", "connected", "--status", "503"},
       BackendState::notConnected, {}, {}},
      {"paused control", "computer-use", "computer-use-v1", {"--control", "paused"}, BackendState::notConnected,
       ComputerUseControlState::paused, {}},
      {"unknown control", "computer-use", "computer-use-v1", {"--backend", "connected", "--control", "sleeping"},
       BackendState::connected, {}, {}},
      {"message", "aftereffects", "exec-tarrow-v1", {"--backend", "connected", "--message", "执行中，请等待"},
       BackendState::connected, {}, q("执行中，请等待")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reloads with a fresh port, because load replaces the bundle, context and manager
    // from the previous case.
    load({fakeEntry(c.id, c.api, freePort(), c.args)});
    auto* service = runtime(c.id);
    ASSERT_TRUE(start(service));
    EXPECT_EQ(service->gatewayState(), GatewayState::running);
    EXPECT_EQ(service->backendState(), c.backend);
    EXPECT_EQ(service->controlState(), c.control);
    EXPECT_EQ(service->healthMessage(), c.message);
    ASSERT_TRUE(stop(service));
  }
}

TEST_F(RuntimeTest, ForeignOccupantRefusesTheStartWithoutTheEndAction) {
  // A listener of this process that never accepts takes the port, so the start meets an occupant
  // that is not the gateway program.
  int fd = silentListener();
  ASSERT_GE(fd, 0);
  load({fakeEntry("houdini", "exec-tarrow-v1", testing::portOf(fd))});
  auto* houdini = runtime("houdini");
  // The start completes but reports portOccupied and launches nothing.
  ASSERT_TRUE(start(houdini));
  EXPECT_EQ(houdini->errorMessage(), q(texts::portOccupied));
  EXPECT_FALSE(houdini->occupancyIsOurProgram());
  EXPECT_FALSE(houdini->hasProcess());
  EXPECT_TRUE(houdini->canStart());
  // The end action is declined for a foreign occupant, so the message stays.
  ASSERT_TRUE(runOperation([&](auto done) { houdini->terminateOccupyingGateway(done); }));
  EXPECT_EQ(houdini->errorMessage(), q(texts::portOccupied));
  ::close(fd);
}

TEST_F(RuntimeTest, OwnLeftoverGatewayIsOfferedAndEnded) {
  int port = freePort();
  load({fakeEntry("houdini", "exec-tarrow-v1", port)});
  // A gateway launched outside the manager holds the service's port before the start.
  auto leftover = ChildProcess::launch({TARROW_FAKE_GATEWAY, "--listen-port", std::to_string(port)}, false);
  QUrl url(QString("http://127.0.0.1:%1/").arg(port));
  ASSERT_TRUE(runUntil([&] { return isAcceptingConnections(url); }));
  auto* houdini = runtime("houdini");
  ASSERT_TRUE(start(houdini));
  EXPECT_EQ(houdini->errorMessage(), q(texts::portOccupied));
  // The occupant is recognised as the gateway program, so the end action is offered, and it ends
  // the process and clears the message.
  EXPECT_TRUE(houdini->occupancyIsOurProgram());
  ASSERT_TRUE(runOperation([&](auto done) { houdini->terminateOccupyingGateway(done); }));
  EXPECT_FALSE(houdini->errorMessage());
  EXPECT_FALSE(houdini->occupancyIsOurProgram());
  EXPECT_FALSE(leftover.process->isRunning());
}

TEST_F(RuntimeTest, ChildThatDiesAtOnceIsALaunchFailureOnly) {
  load({fakeEntry("houdini", "exec-tarrow-v1", freePort(), {"--exit-at-once"})});
  // Keeps the child, so that its exit notice still arrives after the start forgot it.
  std::shared_ptr<ChildProcess> child;
  std::shared_ptr<bool> notified;
  // Wraps the fixture's settle to capture the launched child and an exit-notice flag, then hands
  // on to it unchanged.
  auto settle = context->timings.settle;
  context->timings.settle = [&, settle](const auto& launched, const QUrl& url, auto settled) {
    child = launched;
    notified = testing::exitNoticeDelivered(launched);
    settle(launched, url, settled);
  };
  auto* houdini = runtime("houdini");
  ASSERT_TRUE(start(houdini));
  EXPECT_EQ(houdini->errorMessage(), q(texts::launchFailed));
  ASSERT_TRUE(notified);
  // The child exits at once, so the start has already reported launchFailed; the exit notice comes
  // later and must neither replace that message nor add a second failure.
  ASSERT_TRUE(runUntil([&] { return *notified; }, testing::kWaitMs)) << "no exit notice";
  EXPECT_EQ(houdini->errorMessage(), q(texts::launchFailed)) << "the late exit notice is not a second failure";
  EXPECT_FALSE(houdini->hasProcess());
  EXPECT_FALSE(houdini->isLaunching());
  EXPECT_EQ(houdini->gatewayState(), GatewayState::notRunning);
}

TEST_F(RuntimeTest, MissingExecutableListsTheCandidates) {
  std::string entry = fakeEntry("houdini", "exec-tarrow-v1", freePort());
  // Points the argv at an absolute path that does not exist, so resolution also tries the bundle's
  // MacOS folder by file name.
  entry.replace(entry.find(TARROW_FAKE_GATEWAY), std::string(TARROW_FAKE_GATEWAY).size(), "/nowhere/Nodewarden");
  load({entry});
  auto* houdini = runtime("houdini");
  ASSERT_TRUE(start(houdini));
  // The message lists each candidate in order, the path as given and then the bundle copy.
  EXPECT_EQ(houdini->errorMessage(),
            q("找不到网关程序：/nowhere/Nodewarden；") +
                QString::fromStdString((bundle.bundleFolder / "Contents" / "MacOS" / "Nodewarden").string()));
}

TEST_F(RuntimeTest, UnexpectedExitIsNoticedByTheNotice) {
  load({fakeEntry("houdini", "exec-tarrow-v1", freePort())});
  auto* houdini = runtime("houdini");
  ASSERT_TRUE(start(houdini));
  ASSERT_TRUE(houdini->process());
  ::kill(houdini->process()->pid(), SIGKILL);
  // SIGKILL allows no orderly exit, and no refresh is called here, so only the exit notice can set
  // unexpectedExit.
  ASSERT_TRUE(runUntil([&] { return houdini->errorMessage() == q(texts::unexpectedExit); }, testing::kWaitMs));
  EXPECT_FALSE(houdini->hasProcess());
  EXPECT_EQ(houdini->gatewayState(), GatewayState::notRunning);
}

TEST_F(RuntimeTest, TerminalStartWritesThePolicyAndARefreshAfterACrashRemovesIt) {
  int port = freePort();
  fs::path argsLog = dir / "args.txt";
  load({fakeEntry("terminal", "terminal-exec-v1", port, {"--args-log", argsLog.string()})});
  auto* terminal = runtime("terminal");
  // A terminal service cannot start until it has at least one workspace folder.
  EXPECT_FALSE(terminal->canStart());
  terminal->setWorkspacePaths({workspace().string()});
  EXPECT_TRUE(terminal->canStart());
  ASSERT_TRUE(start(terminal));
  ASSERT_EQ(terminal->gatewayState(), GatewayState::running) << terminal->errorMessage().value_or("").toStdString();
  ASSERT_TRUE(terminal->terminalPolicyURL());
  fs::path policy = *terminal->terminalPolicyURL();
  EXPECT_TRUE(fs::exists(policy));
  // The gateway logs its arguments one per line; the wait for --policy makes sure the list has
  // been written before it is read.
  ASSERT_TRUE(runUntil([&] { return testing::readFile(argsLog).find("--policy") != std::string::npos; }));
  std::string args = testing::readFile(argsLog);
  // The port follows --listen-port directly, and --node comes right after it.
  EXPECT_NE(args.find("--listen-port\n" + std::to_string(port) + "\n--node\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--policy\n" + policy.string() + "\n"), std::string::npos);

  ASSERT_TRUE(terminal->process());
  ::kill(terminal->process()->pid(), SIGKILL);
  // Waiting for the exit ensures that the refresh below finds an ended child.
  ASSERT_TRUE(terminal->process()->waitForExit(testing::kWaitMs));
  // After the crash, a refresh reports unexpectedExit, deletes the policy file the start wrote and
  // forgets its URL.
  ASSERT_TRUE(refresh(terminal));
  EXPECT_EQ(terminal->errorMessage(), q(texts::unexpectedExit));
  EXPECT_FALSE(fs::exists(policy));
  EXPECT_FALSE(terminal->terminalPolicyURL());
}

TEST_F(RuntimeTest, TerminalStartFailuresNameTheirReason) {
  load({fakeEntry("terminal", "terminal-exec-v1", freePort())});
  auto* terminal = runtime("terminal");
  ASSERT_TRUE(start(terminal));  // the start itself does not test the list
  // With no folders the start ends with noFolders, shown both as the error and as the
  // configuration message.
  EXPECT_EQ(terminal->errorMessage(), q(terminal_texts::noFolders));
  EXPECT_EQ(terminal->terminalConfigurationMessage(), q(terminal_texts::noFolders));

  terminal->setWorkspacePaths({workspace().string()});
  // Without the Resources folder the sandbox components are missing; this is reported and no
  // process is left behind.
  fs::remove_all(bundle.bundleFolder / "Contents" / "Resources");
  ASSERT_TRUE(start(terminal));
  EXPECT_EQ(terminal->errorMessage(), q(texts::sandboxComponentsMissing));
  EXPECT_FALSE(terminal->hasProcess());
}

TEST_F(RuntimeTest, StopOfAGatewayIgnoringSigtermStaysPending) {
  load({fakeEntry("houdini", "exec-tarrow-v1", freePort(), {"--ignore-term"})});
  // Twenty checks of 10 ms each: the stop gives up after about 200 ms, which the elapsed check
  // below measures with 5 ms of slack.
  context->timings.stopCheckMs = 10;
  auto* houdini = runtime("houdini");
  ASSERT_TRUE(start(houdini));
  QElapsedTimer waited;
  waited.start();
  ASSERT_TRUE(stop(houdini));
  EXPECT_GE(waited.elapsed(), 20 * 10 - 5) << "the bounded wait runs its course";
  // The stop returns while the child still runs. The runtime stays stopping and shows notRunning,
  // and it allows neither a start nor a stop until the child is gone.
  EXPECT_TRUE(houdini->isStopping());
  EXPECT_EQ(houdini->gatewayState(), GatewayState::notRunning);
  EXPECT_FALSE(houdini->canStart());
  EXPECT_FALSE(houdini->canStop());
  ASSERT_TRUE(houdini->process());
  EXPECT_TRUE(houdini->process()->isRunning());
  ::kill(houdini->process()->pid(), SIGKILL);
  // Once the process really ends, the pending stop finishes without an error and drops the
  // process.
  ASSERT_TRUE(runUntil([&] { return !houdini->isStopping(); }, testing::kWaitMs));
  EXPECT_FALSE(houdini->errorMessage());
  EXPECT_FALSE(houdini->hasProcess());
}

TEST_F(RuntimeTest, StopDuringTheSettleTimeEndsCleanlyAndAllowsANewStart) {
  load({fakeEntry("houdini", "exec-tarrow-v1", freePort())});
  std::function<void()> endSettle;  // the settle lasts until the stop below is over
  // Keeps the settle callback instead of calling it, so the start stays in its launching phase.
  context->timings.settle = [&](const auto&, const QUrl&, auto settled) { endSettle = settled; };
  auto* houdini = runtime("houdini");
  bool started = false;
  houdini->startGateway(manager.get(), [&] { started = true; });
  ASSERT_TRUE(runUntil([&] { return bool(endSettle); }, testing::kWaitMs));
  ASSERT_TRUE(houdini->hasProcess());
  // Mid-launch the child exists and a stop is already allowed.
  ASSERT_TRUE(houdini->isLaunching());
  ASSERT_TRUE(houdini->canStop());
  ASSERT_TRUE(stop(houdini));
  // Releasing the settle after the stop lets the held start finish; it must not report an error or
  // bring the gateway back.
  endSettle();
  ASSERT_TRUE(runUntil([&] { return started && !houdini->isStopping(); }, testing::kWaitMs));
  EXPECT_FALSE(houdini->isLaunching());
  EXPECT_FALSE(houdini->hasProcess());
  EXPECT_FALSE(houdini->errorMessage()) << houdini->errorMessage().value_or("").toStdString();
  EXPECT_EQ(houdini->gatewayState(), GatewayState::notRunning);
  // A new start is possible once both the stop and the held start are over.
  EXPECT_TRUE(houdini->canStart());
}

TEST_F(RuntimeTest, QuitEndsGatewaysAndDeletesThePoliciesOfThoseThatEnded) {
  load({fakeEntry("terminal", "terminal-exec-v1", freePort()),
        fakeEntry("stubborn", "terminal-exec-v1", freePort(), {"--ignore-term"}),
        fakeEntry("houdini", "exec-tarrow-v1", freePort())});
  runtime("terminal")->setWorkspacePaths({workspace().string()});
  runtime("stubborn")->setWorkspacePaths({workspace().string()});
  ASSERT_TRUE(start(runtime("terminal")));
  ASSERT_TRUE(start(runtime("stubborn")));
  ASSERT_TRUE(runtime("terminal")->terminalPolicyURL());
  ASSERT_TRUE(runtime("stubborn")->terminalPolicyURL());
  fs::path endedPolicy = *runtime("terminal")->terminalPolicyURL();
  fs::path keptPolicy = *runtime("stubborn")->terminalPolicyURL();

  // Two of the three services run, so two gateways are asked to end; the idle houdini service is
  // left alone.
  EXPECT_EQ(manager->terminateAllForQuit().size(), 2u);
  EXPECT_TRUE(runtime("terminal")->isStopping());
  EXPECT_FALSE(runtime("houdini")->isStopping());
  // However long the ended gateway takes to go, quitting must tell it from the stubborn one.
  ASSERT_TRUE(runtime("terminal")->process());
  ASSERT_TRUE(runtime("terminal")->process()->waitForExit(testing::kWaitMs)) << "SIGTERM did not end the gateway";
  // By now the terminal gateway has exited and the --ignore-term one still runs, so only the
  // exited one's policy file is deleted.
  manager->prepareForQuit();
  EXPECT_FALSE(fs::exists(endedPolicy));
  ASSERT_TRUE(runtime("stubborn")->process());
  EXPECT_TRUE(runtime("stubborn")->process()->isRunning());
  EXPECT_TRUE(fs::exists(keptPolicy));
}

TEST_F(RuntimeTest, ResetLineReachesFramewardenOnly) {
  fs::path stdinLog = dir / "stdin.txt";
  load({fakeEntry("aftereffects", "exec-tarrow-v1", freePort(), {"--stdin-log", stdinLog.string()}),
        fakeEntry("houdini", "exec-tarrow-v1", freePort())});
  auto* ae = runtime("aftereffects");
  // Before a start there is no input pipe, so the request only shows startAfterEffectsFirst.
  ae->requestAfterEffectsReset();
  EXPECT_EQ(ae->healthMessage(), q(texts::startAfterEffectsFirst));
  ASSERT_TRUE(start(ae));
  EXPECT_TRUE(ae->hasStandardInput());
  ae->requestAfterEffectsReset();
  EXPECT_EQ(ae->healthMessage(), q(texts::resetRequested));
  // The gateway logs its standard input; the request arrives as the single line requestReset.
  EXPECT_TRUE(runUntil([&] { return testing::readFile(stdinLog) == "requestReset\n"; }, testing::kWaitMs))
      << testing::readFile(stdinLog);

  ASSERT_TRUE(start(runtime("houdini")));
  // The houdini service has no input pipe even while running, so the same request gets the same
  // start-first message.
  EXPECT_FALSE(runtime("houdini")->hasStandardInput());
  runtime("houdini")->requestAfterEffectsReset();
  EXPECT_EQ(runtime("houdini")->healthMessage(), q(texts::startAfterEffectsFirst));
}

TEST_F(RuntimeTest, ResetToAGatewayThatClosedItsInputFailsQuietly) {
  // With SIGPIPE at its default action, a write into the closed pipe that raised the signal would
  // end the test process. The previous handler is put back at the end.
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  load({fakeEntry("aftereffects", "exec-tarrow-v1", freePort(), {"--close-stdin"})});
  auto* ae = runtime("aftereffects");
  ASSERT_TRUE(start(ae));
  ae->requestAfterEffectsReset();
  // The failed write is reported as the start-first message, not as a crash.
  EXPECT_EQ(ae->healthMessage(), q(texts::startAfterEffectsFirst));
  std::signal(SIGPIPE, previous);
}

TEST_F(RuntimeTest, RefreshThatForgetsAnEndedRunClosesItsInputPipe) {
  load({fakeEntry("aftereffects", "exec-tarrow-v1", freePort(), {"--stdin-log", (dir / "in").string()})});
  auto* ae = runtime("aftereffects");
  ASSERT_TRUE(start(ae));
  ASSERT_TRUE(ae->hasStandardInput());
  std::shared_ptr<ChildProcess> child = ae->process();
  ASSERT_TRUE(child);
  // Set once the exit notice reaches the runtime; it is used to wait for the notice after the
  // refresh.
  auto notified = testing::exitNoticeDelivered(child);
  ::kill(child->pid(), SIGKILL);
  ASSERT_TRUE(child->waitForExit(testing::kWaitMs));
  // The refresh finds the child ended and forgets the run, and its input pipe goes with it.
  ASSERT_TRUE(refresh(ae));
  EXPECT_FALSE(ae->hasStandardInput());
  EXPECT_FALSE(ae->hasProcess());
  EXPECT_EQ(ae->errorMessage(), q(texts::unexpectedExit));
  // The notice that follows finds nothing to do.
  ASSERT_TRUE(runUntil([&] { return *notified; }, testing::kWaitMs)) << "no exit notice";
  EXPECT_EQ(ae->errorMessage(), q(texts::unexpectedExit));
}

TEST_F(RuntimeTest, ServiceListSelectionCopyAndSummary) {
  load({fakeEntry("houdini", "exec-tarrow-v1", 18765), fakeEntry("blender", "exec-tarrow-v1", 18769),
        fakeEntry("other", "computer-use-v1", 18773)});
  ASSERT_EQ(manager->servers().size(), 3u);
  // The first service in the list is selected by default, and lookup by id is case-sensitive.
  EXPECT_EQ(manager->selectedServerID(), "houdini");
  EXPECT_EQ(manager->server("Houdini"), nullptr);
  // The views observe the published state through the meta-object.
  EXPECT_EQ(manager->property("servers").value<QList<ServerRuntime*>>().size(), 3);
  int announced = 0;
  QObject::connect(manager.get(), &ServerManager::changed, [&announced] { ++announced; });
  // Writing the property through QVariant, as a view would, changes the selection and emits
  // changed exactly once.
  EXPECT_TRUE(manager->setProperty("selectedServerID", QVariant::fromValue(std::optional<std::string>("blender"))));
  EXPECT_EQ(manager->selectedServerID(), "blender");
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(runtime("blender")->property("gatewayState").value<GatewayState>(), GatewayState::notRunning);
  // refreshAll completes even when no gateway runs.
  EXPECT_TRUE(runOperation([&](auto done) { manager->refreshAll(done); }));

  auto* pasteboard = static_cast<MemoryPasteboard*>(context->pasteboard.get());
  auto* blender = runtime("blender");
  manager->copySkillPrompt(blender);
  EXPECT_EQ(manager->skillCopyMessage(), q(texts::skillCopied));
  EXPECT_TRUE(blender->skillPromptCopied());
  // The copied prompt carries the service's base address, here with port 18769.
  EXPECT_TRUE(pasteboard->contents.contains("127.0.0.1:18769"));
  pasteboard->refuses = true;
  manager->copySkillPrompt(blender);
  // A refusing pasteboard reports copyFailed and takes back the copied mark.
  EXPECT_EQ(manager->skillCopyMessage(), q(texts::copyFailed));
  EXPECT_FALSE(blender->skillPromptCopied());
  pasteboard->refuses = false;
  // Passing null still marks a service as copied; the test expects the houdini mark, although
  // blender is selected.
  manager->copySkillPrompt(nullptr);
  EXPECT_TRUE(runtime("houdini")->skillPromptCopied());

  // The summary joins the count with whether the server side runs; the count is inserted as it is
  // for 0, 5 and 12 alike.
  EXPECT_EQ(ServerManager::serviceCountSummary(5, true), q("5 个服务 · 服务端运行中"));
  EXPECT_EQ(ServerManager::serviceCountSummary(0, false), q("0 个服务 · 服务端未运行"));
  EXPECT_EQ(ServerManager::serviceCountSummary(12, false), q("12 个服务 · 服务端未运行"));
}

// Screen-capture access whose preflight answer and verification result the test sets;
// verifications counts the calls, so the test can tell whether a capture was tried.
class ScriptedCapture final : public ScreenCaptureAccess {
 public:
  bool preflight() override { return granted; }
  void verifyScreenCapture(std::function<void(bool)> done) override {
    ++verifications;
    done(captures);
  }
  bool granted = true;
  bool captures = false;
  int verifications = 0;
};

TEST_F(RuntimeTest, ScreenCaptureCheckGuardsTheComputerUseStart) {
  load({fakeEntry("computer-use", "computer-use-v1", freePort(), {"--control", "active"})});
  auto capture = std::make_shared<ScriptedCapture>();
  context->screenCapture = capture;
  auto* desk = runtime("computer-use");
  ASSERT_TRUE(start(desk));
  // With access granted and a failing capture, the start stops at screenCaptureUnconfirmed and
  // leaves no process.
  EXPECT_EQ(desk->errorMessage(), q(texts::screenCaptureUnconfirmed));
  EXPECT_FALSE(desk->hasProcess());
  capture->granted = false;  // not granted: no capture is made and the gateway starts
  ASSERT_TRUE(start(desk));
  // The counter is still 1 from the first start: when access is not granted, no verification runs.
  EXPECT_EQ(capture->verifications, 1);
  EXPECT_EQ(desk->gatewayState(), GatewayState::running);
  EXPECT_EQ(desk->controlState(), ComputerUseControlState::active);
  EXPECT_FALSE(desk->errorMessage());
}

TEST_F(RuntimeTest, SecondStartDuringTheFirstDoesNothing) {
  load({fakeEntry("houdini", "exec-tarrow-v1", freePort())});
  context->timings.settle = nullptr;  // the product's own settle time, which a stand-in that keeps running outlasts
  auto* houdini = runtime("houdini");
  bool firstDone = false, secondDone = false;
  houdini->startGateway(manager.get(), [&] { firstDone = true; });
  EXPECT_TRUE(houdini->isLaunching());
  EXPECT_FALSE(houdini->canStart());
  // A start during a launch completes at once and changes nothing; the first start goes on to
  // finish by itself.
  houdini->startGateway(manager.get(), [&] { secondDone = true; });
  EXPECT_TRUE(secondDone);
  ASSERT_TRUE(runUntil([&] { return firstDone; }, testing::kWaitMs));
  EXPECT_EQ(houdini->gatewayState(), GatewayState::running);
  EXPECT_FALSE(houdini->isLaunching());
}

TEST_F(RuntimeTest, HealthReplyThatArrivesAfterTheStopIsDropped) {
  fs::path held = dir / "held.txt";
  load({fakeEntry("aftereffects", "exec-tarrow-v1", freePort(),
                  {"--backend", "connected", "--message", "执行中，请等待", "--hold-health", held.string()})});
  auto* ae = runtime("aftereffects");
  ASSERT_TRUE(start(ae));
  ASSERT_EQ(ae->backendState(), BackendState::connected);
  bool refreshed = false;
  // Not waited for, so its health request is still pending when the stop comes.
  ae->refreshStatus([&] { refreshed = true; });
  // The stand-in holds this request and answers it only when SIGTERM ends it.
  ASSERT_TRUE(runUntil([&] { return testing::readFile(held) == "health\n"; }, testing::kWaitMs))
      << "the refresh never reached the gateway";
  ASSERT_TRUE(stop(ae));
  // The stop drops the connected state at once, before the pending refresh returns.
  EXPECT_EQ(ae->backendState(), BackendState::notConnected);
  ASSERT_TRUE(runUntil([&] { return refreshed; }, testing::kWaitMs));
  EXPECT_EQ(ae->gatewayState(), GatewayState::notRunning);
  // The held reply, sent as the gateway ends, says connected with a message; because it arrives
  // after the stop, it changes nothing.
  EXPECT_EQ(ae->backendState(), BackendState::notConnected) << "a stopped gateway shown as connected";
  EXPECT_EQ(ae->healthMessage(), std::nullopt);
  EXPECT_FALSE(ae->errorMessage());
}

TEST_F(RuntimeTest, LateProbeOfAFailedStartLeavesTheNextStartAlone) {
  // The first start's child ends while it settles; the port check that follows waits
  // on a listener that never answers. Meanwhile the user moves the service to another
  // port and starts it again. The first start's late answer belongs to it alone.
  int firstPort = freePort();
  int secondPort = freePort();
  load({fakeEntry("terminal", "terminal-exec-v1", firstPort)});
  auto* terminal = runtime("terminal");
  terminal->setWorkspacePaths({workspace().string()});
  auto serving = context->timings.settle;
  int silent = -1;
  std::optional<fs::path> firstPolicy;
  bool firstSettled = false, firstDone = false, secondDone = false;
  std::optional<bool> launchingWhenTheFirstEnded;
  std::function<void()> settleSecond;
  // The first call acts as the first start's settle: it kills the child, takes the port with a
  // listener that never answers, moves the service to a second port and starts again, all before
  // the first start's port check gets an answer. The second call is kept so the test can release
  // it later.
  context->timings.settle = [&](const std::shared_ptr<ChildProcess>& child, const QUrl& url,
                                std::function<void()> settled) {
    // std::exchange returns false on the first call and true on the later one, which tells the two
    // starts apart.
    if (std::exchange(firstSettled, true)) {  // the second start
      settleSecond = [=] { serving(child, url, settled); };
      return;
    }
    firstPolicy = terminal->terminalPolicyURL();
    ::kill(child->pid(), SIGKILL);
    if (!child->waitForExit(testing::kWaitMs)) ADD_FAILURE() << "SIGKILL did not end the first child";
    silent = silentListener(firstPort);
    if (silent < 0) ADD_FAILURE() << "port " << firstPort << " could not be taken over";
    settled();
    // The first start now waits on the port; nothing has answered it yet.
    ASSERT_TRUE(terminal->applyPort(QString::number(secondPort)));
    terminal->startGateway(manager.get(), [&] { secondDone = true; });
  };
  terminal->startGateway(manager.get(), [&] {
    firstDone = true;
    launchingWhenTheFirstEnded = terminal->isLaunching();
  });
  ASSERT_TRUE(runUntil([&] { return firstDone && settleSecond; }, testing::kWaitMs));
  ASSERT_TRUE(firstPolicy);
  // Had the first start cleared the launching flag, the second start would look finished while it
  // was still in progress.
  EXPECT_EQ(launchingWhenTheFirstEnded, std::optional(true)) << "the first start took the second's flag down";
  settleSecond();
  ASSERT_TRUE(runUntil([&] { return secondDone; }, testing::kWaitMs));
  EXPECT_EQ(terminal->gatewayState(), GatewayState::running);
  EXPECT_FALSE(terminal->errorMessage()) << terminal->errorMessage().value_or("").toStdString();
  EXPECT_FALSE(terminal->isLaunching());
  ASSERT_TRUE(terminal->terminalPolicyURL()) << "the first start removed the second's policy file";
  // Each start writes its own policy file, and the first start's cleanup removes only its own.
  EXPECT_NE(*terminal->terminalPolicyURL(), *firstPolicy);
  EXPECT_TRUE(fs::exists(*terminal->terminalPolicyURL()));
  EXPECT_FALSE(fs::exists(*firstPolicy));
  ::close(silent);
}

TEST_F(RuntimeTest, EachRuntimeOwnsItsInstallerControllersReadingTheManagersHomeAndRoot) {
  bundle = testing::makeFakeBundle(dir.path(), testing::catalogOf({fakeEntry("houdini", "exec-tarrow-v1", 18765),
                                                                   fakeEntry("blender", "exec-tarrow-v1", 18769)}));
  context = testing::makeContext(dir / "home", bundle.bundleFolder);
  // A relative root with a trailing slash: the installers must see the folder the
  // service list resolved, or a pointer at the development executor is not ours.
  context->environment["QEL_TARROWS_ROOT"] = fs::relative(bundle.servicesRoot, fs::current_path()).string() + "/";
  manager = std::make_unique<ServerManager>(context);
  ASSERT_TRUE(manager->rootURL());
  // The relative root with a trailing slash resolves to the same folder as the absolute services
  // root.
  ASSERT_EQ(manager->rootURL()->lexically_normal(), bundle.servicesRoot);
  fs::path houdiniPreferences = dir / "home" / "Library" / "Preferences" / "houdini";
  fs::create_directories(houdiniPreferences / "21.0");
  // A 20.5 preferences folder holds a package pointer at this root's houdini executor, beside an
  // empty 21.0 folder.
  testing::writeFile(houdiniPreferences / "20.5" / "packages" / "qel-tarrow-plugin-houdini.json",
                     "{\"path\": \"" + (bundle.servicesRoot / "houdini" / "executor").string() + "\"}");

  auto* houdini = runtime("houdini");
  auto* blender = runtime("blender");
  for (auto* owner : {houdini, blender}) {
    SCOPED_TRACE(owner->definition().id);
    const std::vector<QObject*> controllers = {owner->pluginActions(), owner->mouseKeys(),
                                               owner->afterEffectsInstaller(), owner->blenderInstaller()};
    for (QObject* controller : controllers) {
      ASSERT_NE(controller, nullptr);
      // Each controller is a QObject child of its runtime, so deleting the manager deletes them
      // too, as the end of the test checks.
      EXPECT_EQ(controller->parent(), owner);
    }
    // Made idle: nothing is scanned until a view asks.
    EXPECT_TRUE(owner->pluginActions()->listings().empty());
    EXPECT_FALSE(owner->pluginActions()->isBusy());
    EXPECT_TRUE(owner->blenderInstaller()->listings().empty());
    EXPECT_TRUE(owner->afterEffectsInstaller()->listings().empty());
    EXPECT_FALSE(owner->mouseKeys()->isBusy());
  }
  // The controllers belong to each runtime and are not shared between services.
  EXPECT_NE(houdini->pluginActions(), blender->pluginActions());
  EXPECT_NE(houdini->blenderInstaller(), blender->blenderInstaller());

  ASSERT_TRUE(runOperation([&](auto done) { houdini->pluginActions()->refresh(done); }));
  const auto& listings = houdini->pluginActions()->listings();
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(listings[0].versionName, "20.5");
  // The pointer at this root's executor counts as ours and the empty folder as empty; only the
  // first is counted as installed.
  EXPECT_EQ(listings[0].status, HoudiniPointerStatus::ours);
  EXPECT_EQ(listings[1].status, HoudiniPointerStatus::empty);
  EXPECT_EQ(houdini->pluginActions()->installedCount(), 1);
  EXPECT_TRUE(blender->pluginActions()->listings().empty());

  QPointer<QObject> controller = houdini->mouseKeys();
  manager.reset();
  // QPointer turns null when its object is destroyed, which shows the manager's teardown took the
  // controller with it.
  EXPECT_TRUE(controller.isNull());
}

TEST(ServiceList, RoutesCompareHashAndRoundTrip) {
  PluginSheetRoute install{"houdini", PluginSheetKind::install};
  PluginSheetRoute again{"houdini", PluginSheetKind::install};
  EXPECT_NE(install, again) << "every request has its own openID";
  // Copies hash alike, although two separately made requests compare unequal.
  EXPECT_EQ(std::hash<PluginSheetRoute>()(install), std::hash<PluginSheetRoute>()(PluginSheetRoute(install)));
  nlohmann::json stored = install;
  // Kind is stored as a string and the id under serverId, and reading the JSON back gives an equal
  // route, openID included.
  EXPECT_EQ(stored["kind"], "install");
  EXPECT_EQ(stored["serverId"], "houdini");
  EXPECT_EQ(stored.get<PluginSheetRoute>(), install);
  AfterEffectsInstallSheetRoute ae{"aftereffects"};
  nlohmann::json storedAE = ae;
  EXPECT_EQ(storedAE.size(), 2u);
  EXPECT_EQ(storedAE.get<AfterEffectsInstallSheetRoute>(), ae);
  // An unknown kind fails to read and throws a json exception.
  EXPECT_THROW((nlohmann::json{{"serverId", "x"}, {"kind", "remove"}, {"openID", stored["openID"]}}.get<PluginSheetRoute>()),
               nlohmann::json::exception);
}

TEST(ServiceList, UnusableRootShowsTheMessageAndNoServices) {
  testing::ensureApplication();
  TempDir dir;
  auto context = testing::makeContext(dir / "home", dir / "Tarrow.app");
  // A root that does not exist leaves no services, no selection and no root URL, and gives a
  // message naming the path.
  context->environment["QEL_TARROWS_ROOT"] = (dir / "missing").string();
  ServerManager manager(context);
  EXPECT_TRUE(manager.servers().empty());
  EXPECT_FALSE(manager.selectedServerID());
  EXPECT_EQ(manager.configurationMessage(), QString::fromStdString("QEL_TARROWS_ROOT 不是有效目录：" + (dir / "missing").string()));
  EXPECT_FALSE(manager.rootURL());
}

TEST_F(RuntimeTest, TerminalSettingsAndFoldersAreLockedWhileTheGatewayRuns) {
  load({fakeEntry("terminal", "terminal-exec-v1", freePort()), fakeEntry("blender", "exec-tarrow-v1", freePort())});
  auto* terminal = runtime("terminal");
  // Risk items are refused on a non-terminal service, without a message.
  EXPECT_FALSE(runtime("blender")->setRiskItem("rm", true));
  EXPECT_FALSE(runtime("blender")->terminalSettingsMessage());

  // Folders inside the app bundle or the manager's own Application Support folder are refused as
  // forbidden roots, and Application Support itself is refused as well.
  EXPECT_FALSE(manager->addTerminalWorkspace(terminal, bundle.bundleFolder / "Contents"));
  EXPECT_EQ(terminal->terminalConfigurationMessage(), q(terminal_texts::forbiddenRoot));
  EXPECT_FALSE(manager->addTerminalWorkspace(terminal, context->homeFolder / "Library" / "Application Support"));
  fs::create_directories(context->homeFolder / "Library" / "Application Support" / "qel-tarrow");
  EXPECT_FALSE(manager->addTerminalWorkspace(terminal, context->homeFolder / "Library" / "Application Support" / "qel-tarrow"));
  EXPECT_EQ(terminal->terminalConfigurationMessage(), q(terminal_texts::forbiddenRoot));
  terminal->setSkillPromptCopied(true);
  EXPECT_TRUE(manager->addTerminalWorkspace(terminal, workspace()));
  // Adding a folder takes back the copied-prompt mark.
  EXPECT_FALSE(terminal->skillPromptCopied());
  // workspace() / "." names the same folder, so it counts as a duplicate of the one already added.
  EXPECT_FALSE(manager->addTerminalWorkspace(terminal, workspace() / "."));
  EXPECT_EQ(terminal->terminalConfigurationMessage(),
            q("目录与已添加的 ") + QString::fromStdString(workspace().string()) + q(" 重复或互相包含。"));

  ASSERT_TRUE(start(terminal));
  ASSERT_EQ(terminal->gatewayState(), GatewayState::running);
  EXPECT_FALSE(terminal->setRiskItem("rm", true));
  EXPECT_EQ(terminal->terminalSettingsMessage(), q(terminal_texts::stopBeforeSettings));
  EXPECT_FALSE(terminal->removeWorkspace(workspace().string()));
  EXPECT_EQ(terminal->terminalConfigurationMessage(), q(terminal_texts::stopBeforeFolders));
  bool cleared = false;
  // The callback still runs while the gateway runs; the clearing itself is checked after the stop.
  terminal->clearTerminalHomes([&] { cleared = true; });
  EXPECT_TRUE(cleared);
  ASSERT_TRUE(stop(terminal));
  EXPECT_TRUE(terminal->setRiskItem("rm", true));
  EXPECT_FALSE(terminal->terminalSettingsMessage());
  EXPECT_TRUE(terminal->terminalSettings().allowedItems.count("rm"));
  // The allowed item is saved to the defaults as well as held by the runtime.
  EXPECT_TRUE(TerminalSandboxSettings::load(*context->defaults).allowedItems.count("rm"));
  EXPECT_FALSE(terminal->setRiskItem("no-such-item", true));

  ASSERT_TRUE(runOperation([&](auto done) { terminal->refreshTerminalHomesSize(done); }));
  // After a run the homes folder has some size; clearing brings that to 0 and removes
  // toolHomesFolder.
  EXPECT_GT(terminal->terminalHomesSize().value_or(0), 0);
  ASSERT_TRUE(runOperation([&](auto done) { terminal->clearTerminalHomes(done); }));
  EXPECT_EQ(terminal->terminalHomesSize(), 0);
  EXPECT_FALSE(fs::exists(context->toolHomesFolder()));
  EXPECT_TRUE(terminal->removeWorkspace(workspace().string()));
  EXPECT_TRUE(terminal->terminalWorkspacePaths().empty());
}

TEST_F(RuntimeTest, TheEditLockIsAnnouncedAndTheOtherSettingsPassTheSameGuard) {
  load({fakeEntry("terminal", "terminal-exec-v1", freePort()), fakeEntry("blender", "exec-tarrow-v1", freePort())});
  auto* terminal = runtime("terminal");
  auto* blender = runtime("blender");
  // A setter on another service is refused without a notice.
  EXPECT_FALSE(blender->setAllowsBrewInstall(true));
  EXPECT_FALSE(blender->terminalSettingsMessage()) << "another service is refused without a notice";

  std::vector<bool> announced;
  // Records each announced lock value, so the test can check that only real changes are announced.
  QObject::connect(terminal, &ServerRuntime::canChangeSettingsChanged,
                   [&] { announced.push_back(terminal->canChangeSettings()); });
  terminal->setWorkspacePaths({workspace().string()});
  EXPECT_TRUE(announced.empty()) << "a change that leaves the lock as it was is not announced";
  EXPECT_TRUE(terminal->canChangeSettings());
  ASSERT_TRUE(start(terminal));
  ASSERT_EQ(terminal->gatewayState(), GatewayState::running);
  EXPECT_FALSE(terminal->canChangeSettings());
  EXPECT_EQ(announced, std::vector<bool>{false}) << "locked once, from the launch on";

  const TerminalSandboxSettings before = terminal->terminalSettings();
  const struct {
    const char* name;
    std::function<bool()> change;
  } setters[] = {
      {"home mode", [&] { return terminal->setTerminalHomeMode(TerminalHomeMode::perWorkspace); }},
      {"ssh agent", [&] { return terminal->setAllowsSSHAgent(false); }},
      {"brew install", [&] { return terminal->setAllowsBrewInstall(true); }},
  };
  for (const auto& setter : setters) {
    // Cleared before each setter, so that every refusal is seen to set the message again.
    terminal->dismissTerminalSettingsMessage();
    EXPECT_FALSE(setter.change()) << setter.name;
    EXPECT_EQ(terminal->terminalSettingsMessage(), q(terminal_texts::stopBeforeSettings)) << setter.name;
  }
  // The refused setters leave both the runtime's settings and the stored copy untouched.
  EXPECT_EQ(terminal->terminalSettings(), before);
  EXPECT_EQ(TerminalSandboxSettings::load(*context->defaults), before);

  ASSERT_TRUE(stop(terminal));
  EXPECT_TRUE(terminal->canChangeSettings());
  EXPECT_EQ(announced, (std::vector<bool>{false, true}));
  for (const auto& setter : setters) EXPECT_TRUE(setter.change()) << setter.name;
  // After the stop every setter succeeds, and the last success leaves no message.
  EXPECT_FALSE(terminal->terminalSettingsMessage()) << "an allowed change clears the refusal";
  TerminalSandboxSettings stored = TerminalSandboxSettings::load(*context->defaults);
  EXPECT_EQ(stored, terminal->terminalSettings());
  EXPECT_EQ(stored.homeMode, TerminalHomeMode::perWorkspace);
  EXPECT_FALSE(stored.allowsSSHAgent);
  EXPECT_TRUE(stored.allowsBrewInstall);
}

}  // namespace
}  // namespace tarrow::manager
