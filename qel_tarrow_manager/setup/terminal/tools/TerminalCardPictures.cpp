// Renders the terminal service's cards in their usual states, in the light and the
// dark appearance, to PNG files for review: `terminal_card_screenshots <folder>`.
// Offscreen; the services, the home folder and a stand-in gateway (a shell script
// that only waits) live in a temporary folder, and the developer tools are scripted.
#include "tarrow/manager/ManagerContext.h"
#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/setup/terminal/TerminalCapabilitiesCard.h"
#include "tarrow/manager/setup/terminal/TerminalDeveloperToolsCard.h"
#include "tarrow/manager/setup/terminal/TerminalHomeCard.h"
#include "tarrow/manager/setup/terminal/TerminalRiskCard.h"
#include "tarrow/manager/setup/terminal/TerminalSettingsSummary.h"
#include "tarrow/manager/setup/terminal/TerminalWorkspaceCard.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <functional>

using namespace tarrow::manager;
using namespace tarrow::manager::kit;
using namespace tarrow::manager::setup::terminal;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders first. The text is written only if the file opens. `executable`
// replaces the permission bits with owner read, write and execute.
void writeFile(const fs::path& file, const std::string& text, bool executable = false) {
  fs::create_directories(file.parent_path());
  QFile out(QString::fromStdString(file.string()));
  if (out.open(QIODevice::WriteOnly)) out.write(text.c_str());
  out.close();
  if (executable) fs::permissions(file, fs::perms::owner_all);
}

// Listening on port 0 lets the system pick a free port. The probe closes it when it is destroyed
// on return.
int freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// A bundle with the terminal runtime's files as stand-ins and a gateway that waits.
std::shared_ptr<ManagerContext> terminalScene(const fs::path& root) {
  // Builds the bundle layout under Contents/Resources/tarrows with the terminal runtime's files;
  // its two programs are shell scripts that exit 0.
  fs::path bundle = root / "Tarrow.app";
  fs::path tarrows = bundle / "Contents" / "Resources" / "tarrows";
  fs::create_directories(bundle / "Contents" / "MacOS");
  writeFile(tarrows / "terminal" / "bin" / "node", "#!/bin/sh\nexit 0\n", true);
  writeFile(tarrows / "terminal" / "bin" / "riskwarden", "#!/bin/sh\nexit 0\n", true);
  writeFile(tarrows / "terminal" / "runner" / "run.mjs", "// stand-in\n");
  writeFile(tarrows / "terminal" / "runner" / "node_modules" / "@qel" / "terminal-sandbox" / "package.json", "{}\n");
  fs::path gateway = root / "waiting-gateway";
  // exec makes the sleep the gateway process itself, so it waits for 600 seconds until it is
  // stopped.
  writeFile(gateway, "#!/bin/sh\nexec sleep 600\n", true);
  // One server with the id "terminal". Its base URL uses a free port, and it starts by running the
  // waiting script with the port passed through --listen-port.
  writeFile(tarrows / "catalog.json",
            R"({"servers": [{"id": "terminal", "displayName": "沙箱命令行", "api": "terminal-exec-v1",
                "runtime": "managed-process", "baseURL": "http://127.0.0.1:)" +
                std::to_string(freePort()) + R"(/", "start": {"argv": [")" + gateway.string() +
                R"("], "portArgument": "--listen-port"}}]})");
  auto context = std::make_shared<ManagerContext>();
  context->homeFolder = root / "home";
  context->bundle = AppBundle{bundle};
  context->defaults = std::make_shared<UserDefaults>(UserDefaults::standardLocation(context->homeFolder));
  context->pasteboard = std::make_shared<MemoryPasteboard>();
  context->screenCapture = std::make_shared<NoDesktopScreenCapture>();
  // Both tool paths point at files in the home folder that are never created.
  context->tools.xcodeSelect = context->homeFolder / "no-xcode-select";
  context->tools.homebrewPrefix = context->homeFolder / "no-homebrew";
  return context;
}

// Processes events in slices of up to 20 ms until the condition holds. It returns false after 60
// seconds.
bool waitFor(const std::function<bool()>& condition) {
  QElapsedTimer since;
  since.start();
  while (!condition()) {
    if (since.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A developer-tools controller that detects what it is told, or never answers (the
// card before its first detection).
struct ScriptedTools {
  // With a status, each detection returns it at once. Without one, detection returns a future that
  // is started but never finished, so the card stays in its undetected state. `detected` and
  // `pending` are declared before `controller`, so the lambda never reads them before they are
  // constructed.
  explicit ScriptedTools(std::optional<TerminalDeveloperToolsStatus> status)
      : detected(std::move(status)),
        controller(
            [this] {
              if (detected) return QtFuture::makeReadyFuture(*detected);
              return pending.future();
            },
            std::chrono::hours(1), std::chrono::hours(2), DeveloperToolsPlatform{nullptr, [] { return true; }}) {
    pending.reportStarted();
  }
  std::optional<TerminalDeveloperToolsStatus> detected;
  QFutureInterface<TerminalDeveloperToolsStatus> pending;
  TerminalDeveloperToolsController controller;
};

// The card on the window background, as the guided setup shows it.
class Backdrop : public QWidget {
 public:
  // Margins of 16 on each side leave width − 32 for the card. A card whose horizontal policy is
  // Maximum keeps its hint width up to that room; any other card fills it. The height is the
  // card's height at its final width plus the margins.
  Backdrop(QWidget* card, int width) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(card, 0, Qt::AlignLeft | Qt::AlignTop);
    column->addStretch(1);
    card->setParent(this);
    // A card of its content's width keeps it, as far as the room allows.
    const int room = width - 32;
    const bool contentWidth = card->sizePolicy().horizontalPolicy() == QSizePolicy::Maximum;
    card->setFixedWidth(contentWidth ? std::min(room, card->sizeHint().width()) : room);
    resize(width, std::max(card->minimumHeight(), card->heightForWidth(card->width())) + 32);
  }

 protected:
  // Uses whichever palette appearance is set when the picture is taken.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::windowBackground());
  }
};

// Grabbed from the offscreen screen, which draws the notices' opacity effects as shown.
bool save(QWidget* card, int width, const QString& file) {
  // The backdrop becomes the card's parent for the duration of one picture.
  Backdrop backdrop(card, width);
  backdrop.show();
  if (!QTest::qWaitForWindowExposed(&backdrop)) {
    std::fprintf(stderr, "the window for %s was never exposed\n", qPrintable(file));
    return false;
  }
  QCoreApplication::processEvents();
  // The height is set again after the first events, when the card's heightForWidth at its fixed
  // width reflects its laid-out content.
  backdrop.resize(width, std::max(card->minimumHeight(), card->heightForWidth(card->width())) + 32);
  QCoreApplication::processEvents();
  // Paints synchronously, so the grab below sees the current appearance.
  backdrop.repaint();
  QPixmap picture = backdrop.screen()->grabWindow(backdrop.winId());
  backdrop.hide();
  // Without this, the backdrop's destructor would delete the card along with it, as Qt deletes
  // child widgets.
  card->setParent(nullptr);  // the card outlives this backdrop: the next appearance draws it again
  if (!picture.isNull() && picture.save(file, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  return false;
}

// Builds a status in field order: developer directory, Homebrew prefix, agent.
TerminalDeveloperToolsStatus statusOf(std::optional<std::string> developer, std::optional<std::string> brew,
                                      TerminalDeveloperToolsStatus::SSHAgent agent) {
  return {std::move(developer), std::move(brew), agent};
}

}  // namespace

// Returns 2 for wrong usage and 1 for any failure; every picture is still attempted after a failed
// one.
int main(int argc, char** argv) {
  // Set before the QApplication exists, so the offscreen platform is the one it loads.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  QDir output(QString::fromLocal8Bit(argv[1]));
  if (!output.mkpath(QStringLiteral("."))) return 1;
  setReduceMotionOverride(true);
  // Everything in the scene lives here and is removed when main returns.
  QTemporaryDir scratch;
  const fs::path root = scratch.path().toStdString();
  auto context = terminalScene(root);
  ServerManager manager(context);
  ServerRuntime* terminal = manager.server("terminal");
  if (terminal == nullptr) {
    std::fprintf(stderr, "the terminal service did not load\n");
    return 1;
  }
  ManualNoticeClock still;  // never advanced: notices stay for the picture
  const fs::path projects = root / "projects";
  // Creates the two project folders, the second one nested, that the folder pictures list.
  for (const char* name : {"tarrow-site", "render-farm/scripts"}) fs::create_directories(projects / name);

  const auto none = TerminalDeveloperToolsStatus::SSHAgent::unavailable();
  // Never answers, for the card before its first detection.
  ScriptedTools unknown(std::nullopt);
  ScriptedTools missing(statusOf(std::nullopt, std::nullopt, TerminalDeveloperToolsStatus::SSHAgent::noKeys()));
  ScriptedTools complete(statusOf("/Applications/Xcode.app/Contents/Developer", "/opt/homebrew",
                                  TerminalDeveloperToolsStatus::SSHAgent::keys(2)));
  ScriptedTools waiting(statusOf(std::nullopt, std::nullopt, none));
  ScriptedTools downloading(statusOf("/Library/Developer/CommandLineTools", std::nullopt, none));
  // Each answering controller detects once before its card is drawn; `unknown` is skipped because
  // its detection never finishes.
  for (ScriptedTools* tools : {&missing, &complete, &waiting, &downloading}) {
    bool detected = false;
    tools->controller.refresh([&] { detected = true; });
    waitFor([&] { return detected; });
  }
  // A launcher that reports success moves the controller into its wait for the tools, which lasts
  // an hour.
  waiting.controller.installCommandLineTools([] { return true; });
  waitFor([&] { return waiting.controller.activity() != TerminalDeveloperToolsController::Activity::idle; });
  // The download action never calls its finish callback, so the controller stays in its
  // downloading state for the picture.
  downloading.controller.installHomebrew([](QObject*, auto) {}, [](const fs::path&) { return false; });
  DeveloperToolsCardActions actions;
  actions.isAppleSilicon = [] { return true; };
  // The pictures show what the controllers hold; the cards' own detection on show
  // answers the same.
  auto toolsCard = [&](ScriptedTools& tools) {
    return new TerminalDeveloperToolsCard(terminal, &tools.controller, actions, &still);
  };

  int written = 0;
  bool failed = false;
  // Draws the card once in the light and once in the dark appearance, as terminal-<name>-light.png
  // and -dark.png, then deletes it. `failed` records any picture that could not be written.
  auto shoot = [&](const QString& name, QWidget* card, int width = 680) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
      Palette::setAppearanceOverride(appearance);
      const QString suffix = appearance == Appearance::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png");
      if (save(card, width, output.filePath(QStringLiteral("terminal-") + name + suffix))) {
        ++written;
      } else {
        failed = true;
      }
    }
    delete card;
  };

  // No chooser: the cards are only drawn, never clicked.
  shoot(QStringLiteral("workspace-empty"), new TerminalWorkspaceCard(&manager, terminal, nullptr, &still));
  terminal->setWorkspacePaths({(projects / "tarrow-site").string(), (projects / "render-farm" / "scripts").string()});
  shoot(QStringLiteral("workspace-folders"), new TerminalWorkspaceCard(&manager, terminal, nullptr, &still));
  // The trailing "." names tarrow-site again, so the card that follows shows the runtime's message
  // about it; the message is cleared right after.
  manager.addTerminalWorkspace(terminal, projects / "tarrow-site" / ".");
  shoot(QStringLiteral("workspace-refusal"), new TerminalWorkspaceCard(&manager, terminal, nullptr, &still));
  terminal->setTerminalConfigurationMessage(std::nullopt);
  // Two allowed items give the risk picture switches in both states.
  terminal->setRiskItem("rm", true);
  terminal->setRiskItem("git-clean", true);
  shoot(QStringLiteral("risk"), new TerminalRiskCard(terminal, &still));
  {
    bool measured = false;
    // 180000 bytes in the shared tool home, measured before the homes card is built, so the
    // picture shows a size other than zero.
    fs::create_directories(context->toolHomesFolder() / "shared" / "home");
    writeFile(context->toolHomesFolder() / "shared" / "home" / "cache.bin", std::string(180000, 'x'));
    terminal->refreshTerminalHomesSize([&] { measured = true; });
    waitFor([&] { return measured; });
  }
  shoot(QStringLiteral("homes"), new TerminalHomeCard(&manager, terminal));
  shoot(QStringLiteral("tools-undetected"), toolsCard(unknown));
  shoot(QStringLiteral("tools-missing"), toolsCard(missing));
  shoot(QStringLiteral("tools-complete"), toolsCard(complete));
  shoot(QStringLiteral("tools-waiting"), toolsCard(waiting));
  shoot(QStringLiteral("tools-downloading"), toolsCard(downloading));
  shoot(QStringLiteral("summary"), new TerminalSettingsSummary(terminal, [] {}));
  shoot(QStringLiteral("capabilities"), new TerminalCapabilitiesCard);

  // Locked: the gateway runs.
  bool started = false;
  terminal->startGateway(&manager, [&] { started = true; });
  // If the gateway does not reach the running state, the locked pictures are skipped and the run
  // fails.
  if (!waitFor([&] { return started; }) || terminal->gatewayState() != GatewayState::running) {
    std::fprintf(stderr, "the stand-in gateway did not start: %s\n",
                 qPrintable(terminal->errorMessage().value_or(QStringLiteral("no reason"))));
    failed = true;
  } else {
    shoot(QStringLiteral("workspace-locked"), new TerminalWorkspaceCard(&manager, terminal, nullptr, &still));
    // Refused while the gateway runs; the risk card shows the runtime's reason.
    terminal->setRiskItem("rm", false);  // refused: the notice shows why
    shoot(QStringLiteral("risk-refusal"), new TerminalRiskCard(terminal, &still));
    // Cleared so the homes picture that follows shows no leftover message.
    terminal->dismissTerminalSettingsMessage();
    shoot(QStringLiteral("homes-locked"), new TerminalHomeCard(&manager, terminal));
    shoot(QStringLiteral("tools-running"), toolsCard(complete));
    bool stopped = false;
    // Stops the sleeping gateway before the temporary folder is removed.
    terminal->stopGateway([&] { stopped = true; });
    waitFor([&] { return stopped; });
  }
  std::printf("%d pictures in %s\n", written, qPrintable(output.absolutePath()));
  return failed ? 1 : 0;
}
