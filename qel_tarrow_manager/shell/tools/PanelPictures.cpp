/*
 * Builds the menu-bar panel pictures for the screenshot tool. Each scene writes a catalog of
 * services into its own scratch folder, builds a ServerManager over a context rooted there, and
 * wraps it in a MenuBarPanel that is shown and waited on until its first refresh finishes. The
 * running and failing scenes start gateways through the manager, backed by a small Python health
 * server; the failing one also holds Blender's port with an extra copy of that server. Scenes, the
 * still clock, the updater and leftover processes live in function-local statics so the panels'
 * references outlive panelPictures, and finishPanelPictures must run after rendering to end them.
 */
#include "Screenshots.h"

#include "tarrow/manager/GatewayPorts.h"
#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/shell/AppUpdater.h"
#include "tarrow/manager/shell/MenuBarPanel.h"
#include "tarrow/manager/shell/MenuBarServiceCard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <nlohmann/json.hpp>

namespace tarrow::manager::screenshots {

namespace fs = std::filesystem;
using namespace shell;

namespace {
// A stand-in gateway: answers GET /health with the given service id, back-end state
// and control state until it is sent SIGTERM.
constexpr const char* kStandIn = R"PY(
import http.server, json, signal, sys
args = dict(zip(sys.argv[1::2], sys.argv[2::2]))
body = {"ok": True, "serviceId": args["--service-id"], "backend": args.get("--backend", "not_connected")}
if "--control" in args: body["control"] = args["--control"]
class Health(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        data = json.dumps(body).encode()
        self.send_response(200); self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data))); self.end_headers(); self.wfile.write(data)
    def log_message(self, *a): pass
signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
http.server.HTTPServer(("127.0.0.1", int(args["--listen-port"])), Health).serve_forever()
)PY";

// Window opener with empty bodies, so panel actions that would raise the app or open a window do
// nothing while rendering.
class NoWindows : public WindowOpener {
 public:
  void activateApplication() override {}
  void openWindow(const QString&) override {}
};

// Lets the OS pick an unused loopback port by listening on port 0; the probe closes on return, so
// the port is free at that moment but not reserved, and a failed listen yields 0.
int freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// One catalog service; a pluginKind of nullopt leaves the "plugin" object out of its catalog
// entry.
struct Entry {
  std::string id, name, api;
  std::vector<std::string> argv;
  std::optional<std::string> pluginKind;
};

// Holds the context shared with the manager, keeping both alive as long as the scene.
struct Scene {
  std::shared_ptr<ManagerContext> context;
  std::unique_ptr<ServerManager> manager;
};

// Owns every scene for the program's life, because panels hold `*scene.manager` by reference;
// unique_ptr keeps references returned by makeScene valid as the vector grows.
std::vector<std::unique_ptr<Scene>>& scenes() {
  static std::vector<std::unique_ptr<Scene>> all;
  return all;
}
NoWindows& windows() {
  static NoWindows opener;
  return opener;
}
AppUpdater& updater() {
  static AppUpdater wrapper;
  return wrapper;
}
std::vector<std::shared_ptr<ChildProcess>>& leftovers() {
  static std::vector<std::shared_ptr<ChildProcess>> all;
  return all;
}
kit::ManualNoticeClock& stillClock() {
  static kit::ManualNoticeClock clock;  // never advanced: notices stay for the picture
  return clock;
}

// Rewrites the script on every call; if the file cannot be opened nothing is written but the path
// is still returned.
fs::path standInScript(const QDir& scratch) {
  fs::path script = fs::path(scratch.filePath(QStringLiteral("stand-in-gateway.py")).toStdString());
  QFile file(QString::fromStdString(script.string()));
  if (file.open(QIODevice::WriteOnly)) file.write(kStandIn);
  return script;
}

// The listen port is left out here: the catalog entry names "--listen-port" as its portArgument,
// and the failing scene appends it by hand.
std::vector<std::string> standIn(const QDir& scratch, const std::string& id, const std::string& backend,
                                 const std::string& control = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", standInScript(scratch).string(), "--service-id", id, "--backend",
                                   backend};
  if (!control.empty()) argv.insert(argv.end(), {"--control", control});
  return argv;
}

// When not running, each command is a path under /nonexistent, e.g. {"/nonexistent/houdini"}, so
// starting it cannot succeed; computer-use alone also gets control "paused".
std::vector<Entry> usualServices(const QDir& scratch, bool running) {
  auto argv = [&](const std::string& id, const std::string& backend, const std::string& control = {}) {
    return running ? standIn(scratch, id, backend, control) : std::vector<std::string>{"/nonexistent/" + id};
  };
  return {
      {"houdini", "Houdini", "exec-tarrow-v1", argv("houdini", "connected"), "houdini-package-v1"},
      {"blender", "Blender", "exec-tarrow-v1", argv("blender", "not_connected"), "blender-addon-v1"},
      {"aftereffects", "After Effects", "exec-tarrow-v1", argv("aftereffects", "not_connected"),
       "aftereffects-scriptui-v1"},
      {"computer-use", "Computer Use", "computer-use-v1", argv("computer-use", "connected", "paused"), std::nullopt},
      {"terminal", "沙箱命令行", "terminal-exec-v1", argv("terminal", "connected"), std::nullopt},
  };
}

// A manager over a catalog of `entries` in a fresh folder of `scratch`.
Scene& makeScene(const QDir& scratch, const QString& name, const std::vector<Entry>& entries,
                 const std::string& rawCatalog = {}) {
  // Clears whatever an earlier scene of the same name left in this folder.
  fs::path root = fs::path(scratch.filePath(name).toStdString());
  fs::remove_all(root);
  fs::create_directories(root / "home");
  fs::create_directories(root / "tarrows");
  nlohmann::json servers = nlohmann::json::array();
  nlohmann::json ports;
  for (const Entry& entry : entries) {
    int port = freePort();
    ports[entry.id] = port;
    nlohmann::json server = {{"id", entry.id},
                             {"displayName", entry.name},
                             {"api", entry.api},
                             {"runtime", "managed-process"},
                             {"baseURL", "http://127.0.0.1:" + std::to_string(port) + "/"},
                             {"start", {{"argv", entry.argv}, {"portArgument", "--listen-port"}}}};
    if (entry.pluginKind) server["plugin"] = {{"kind", *entry.pluginKind}, {"payload", "payload"}};
    servers.push_back(server);
  }
  QFile catalog(QString::fromStdString((root / "tarrows" / "catalog.json").string()));
  // A non-empty rawCatalog replaces the generated JSON entirely, as the invalid scene does with a
  // "servers" value that is a number.
  if (catalog.open(QIODevice::WriteOnly))
    catalog.write(rawCatalog.empty() ? nlohmann::json({{"servers", servers}}).dump().c_str() : rawCatalog.c_str());
  catalog.close();

  auto scene = std::make_unique<Scene>();
  scene->context = std::make_shared<ManagerContext>();
  scene->context->homeFolder = root / "home";
  // Points the manager at this scene's tarrows folder, where catalog.json was just written.
  scene->context->environment = {{"QEL_TARROWS_ROOT", (root / "tarrows").string()}};
  scene->context->defaults = std::make_shared<UserDefaults>(UserDefaults::standardLocation(root / "home"));
  scene->context->defaults->setValue(kGatewayPortsKey, ports);
  scene->context->pasteboard = std::make_shared<MemoryPasteboard>();
  scene->context->screenCapture = std::make_shared<NoDesktopScreenCapture>();
  // Both tool paths name a "none" entry under the scene's home that nothing creates.
  scene->context->tools.xcodeSelect = root / "home" / "none";
  scene->context->tools.homebrewPrefix = root / "home" / "none";
  scene->manager = std::make_unique<ServerManager>(scene->context);
  scenes().push_back(std::move(scene));
  return *scenes().back();
}

// Processes events in passes of up to 20 ms until the condition holds or 15 s pass; a timeout is
// not reported, so callers go on with whatever state exists.
void waitFor(const std::function<bool()>& condition) {
  QDeadlineTimer deadline(15000);
  while (!condition() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
}

// Expansion is set before show so the first refresh and layout already include the expanded cards.
std::unique_ptr<MenuBarPanel> panelFor(Scene& scene, const std::vector<std::string>& expanded) {
  auto panel = std::make_unique<MenuBarPanel>(*scene.manager, updater(), windows(), [] {}, stillClock());
  for (const auto& id : expanded) panel->setExpanded(id, true);
  panel->show();
  bool refreshed = false;
  QObject::connect(panel.get(), &MenuBarPanel::refreshFinished, [&refreshed] { refreshed = true; });
  waitFor([&] { return refreshed; });
  return panel;
}

// Only runtimes whose canStart is true are started.
void startAll(Scene& scene) {
  for (ServerRuntime* runtime : scene.manager->servers()) {
    if (runtime->canStart()) runtime->startGateway(scene.manager.get());
  }
  // Until every stand-in answers, so that the panel's refresh sees their health.
  waitFor([&] {
    for (ServerRuntime* runtime : scene.manager->servers()) {
      if (runtime->isLaunching()) return false;
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(runtime->port()));
      // Runtimes without a process are not required to accept a connection; the others must accept
      // within 200 ms.
      if (runtime->process() && !probe.waitForConnected(200)) return false;
    }
    return true;
  });
}
}  // namespace

std::vector<Picture> panelPictures(const QDir& scratch) {
  std::vector<Picture> pictures;
  QDir work(scratch.filePath(QStringLiteral("panel-scenes")));
  work.mkpath(QStringLiteral("."));

  // The stopped scene serves two pictures: two separate panels over one manager, collapsed and
  // with two cards expanded.
  Scene& stopped = makeScene(work, QStringLiteral("stopped"), usualServices(work, false));
  pictures.emplace_back(QStringLiteral("panel-stopped"), panelFor(stopped, {}));
  pictures.emplace_back(QStringLiteral("panel-expanded"), panelFor(stopped, {"houdini", "terminal"}));

  Scene& running = makeScene(work, QStringLiteral("running"), usualServices(work, true));
  ServerRuntime* terminal = running.manager->server("terminal");
  // The terminal service, if the catalog yields it, gets the work folder as its workspace.
  if (terminal) terminal->setWorkspacePaths({work.absolutePath().toStdString()});
  startAll(running);
  pictures.emplace_back(QStringLiteral("panel-running"), panelFor(running, {"houdini", "blender", "computer-use"}));

  // Failing: a gateway that cannot be found, and a port held by another copy of Blender's.
  std::vector<Entry> failing = usualServices(work, false);
  // Built from non-running entries, so Houdini's start command does not exist.
  Scene& broken = makeScene(work, QStringLiteral("failing"), failing);
  ServerRuntime* blender = broken.manager->server("blender");
  std::vector<std::string> occupant = standIn(work, "blender", "not_connected");
  occupant.insert(occupant.end(), {"--listen-port", std::to_string(blender->port())});
  auto leftover = ChildProcess::launch(occupant, false);
  // Waits until that port can no longer be bound, meaning the occupant is listening.
  waitFor([&] {
    QTcpServer probe;
    return !probe.listen(QHostAddress::LocalHost, static_cast<quint16>(blender->port()));
  });
  broken.manager->server("houdini")->startGateway(broken.manager.get());
  blender->startGateway(broken.manager.get());
  // Both starts must finish launching so the panel's refresh shows their outcome.
  waitFor([&] { return !broken.manager->server("houdini")->isLaunching() && !blender->isLaunching(); });
  pictures.emplace_back(QStringLiteral("panel-failing"), panelFor(broken, {"houdini", "blender"}));
  // Kept alive so it holds the port until finishPanelPictures ends it.
  leftovers().push_back(leftover.process);

  // Notices: a copied Skill prompt shows on the card that copied it.
  Scene& copied = makeScene(work, QStringLiteral("notices"), usualServices(work, false));
  // The panel exists before the copy, so the card's handleSkillCopied is called directly; the
  // still clock keeps the notice from expiring.
  auto noticePanel = panelFor(copied, {"computer-use"});
  copied.manager->copySkillPrompt(copied.manager->server("blender"));
  if (MenuBarServiceCard* card = noticePanel->card("blender")) card->handleSkillCopied();
  pictures.emplace_back(QStringLiteral("panel-notices"), std::move(noticePanel));

  // No entries, so no ports are stored; the catalog's "servers" is 3, not an array.
  Scene& invalid = makeScene(work, QStringLiteral("invalid"), {}, "{\"servers\": 3}");
  pictures.emplace_back(QStringLiteral("panel-catalog-error"), panelFor(invalid, {}));
  return pictures;
}

// Asks every scene's manager to prepare for quitting, then terminates each leftover and waits up
// to 2 s for it.
void finishPanelPictures() {
  for (auto& scene : scenes()) scene->manager->prepareForQuit();
  for (auto& child : leftovers()) {
    child->terminate();
    child->waitForExit(2000);
  }
}

// Kit pictures come first, then panel pictures; main calls this once per appearance, so each call
// builds a fresh set of scenes and processes.
std::vector<Picture> renderAll(const QDir& output) {
  std::vector<Picture> pictures = kitPictures();
  for (auto& picture : panelPictures(output)) pictures.push_back(std::move(picture));
  return pictures;
}

}  // namespace tarrow::manager::screenshots
