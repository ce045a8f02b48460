// Renders the guided setup of every service, in the wide and the narrow layout, in the
// light and the dark appearance, to PNG files for review: `setup_screenshots <folder>`.
// Offscreen; services come from a catalog in a temporary folder and nothing is started.
#include "tarrow/manager/ManagerContext.h"
#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/setup/ServiceSetupView.h"
#include "tarrow/manager/windows/ControlCenter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>

using namespace tarrow::manager;
using namespace tarrow::manager::kit;
using namespace tarrow::manager::setup;

namespace {

// Five services on distinct loopback ports; the first three carry a plugin kind and payload, while
// Computer Use and the terminal service have none.
const char* kCatalog = R"({"servers": [
 {"id": "houdini", "displayName": "Houdini", "api": "exec-tarrow-v1", "runtime": "managed-process",
  "baseURL": "http://127.0.0.1:18765/", "start": {"argv": ["Nodewarden"]},
  "plugin": {"kind": "houdini-package-v1", "payload": "houdini"}},
 {"id": "blender", "displayName": "Blender", "api": "exec-tarrow-v1", "runtime": "managed-process",
  "baseURL": "http://127.0.0.1:18769/", "start": {"argv": ["Meshwarden"]},
  "plugin": {"kind": "blender-addon-v1", "payload": "blender"}},
 {"id": "aftereffects", "displayName": "After Effects", "api": "exec-tarrow-v1", "runtime": "managed-process",
  "baseURL": "http://127.0.0.1:18767/", "start": {"argv": ["Framewarden"]},
  "plugin": {"kind": "aftereffects-scriptui-v1", "payload": "aftereffects"}},
 {"id": "computer-use", "displayName": "Computer Use", "api": "computer-use-v1", "runtime": "managed-process",
  "baseURL": "http://127.0.0.1:18773/", "start": {"argv": ["Deskwarden"]}},
 {"id": "terminal", "displayName": "沙箱命令行", "api": "terminal-exec-v1", "runtime": "managed-process",
  "baseURL": "http://127.0.0.1:18775/", "start": {"argv": ["Shellwarden"]}}
]})";

// Lays out an application bundle in the scratch folder and writes the catalog into its resources,
// where the ServerManager finds the services.
std::shared_ptr<ManagerContext> contextIn(const QDir& scratch) {
  QDir(scratch.filePath("Tarrow.app/Contents/MacOS")).mkpath(".");
  QDir root(scratch.filePath("Tarrow.app/Contents/Resources/tarrows"));
  root.mkpath(".");
  QFile file(root.filePath("catalog.json"));
  if (file.open(QIODevice::WriteOnly)) file.write(kCatalog);
  auto context = std::make_shared<ManagerContext>();
  // Home lives inside the scratch folder, so the user defaults are read and written there.
  context->homeFolder = scratch.filePath("home").toStdString();
  context->bundle = AppBundle{scratch.filePath("Tarrow.app").toStdString()};
  context->defaults = std::make_shared<UserDefaults>(UserDefaults::standardLocation(context->homeFolder));
  // The in-memory pasteboard takes the Skill prompt copy and the no-desktop capture stands in for
  // the screen.
  context->pasteboard = std::make_shared<MemoryPasteboard>();
  context->screenCapture = std::make_shared<NoDesktopScreenCapture>();
  // Both tool paths point inside the scratch home, at names this code never creates.
  context->tools.xcodeSelect = context->homeFolder / "no-xcode-select";
  context->tools.homebrewPrefix = context->homeFolder / "no-homebrew";
  return context;
}

// Grabbed from the offscreen screen rather than QWidget::render, which misplaces
// views that carry a graphics effect (the notice fade).
bool save(QWidget& widget, const QString& file) {
  // Failure is reported and returned; the caller then ends the process with status 1.
  widget.show();
  if (!QTest::qWaitForWindowExposed(&widget)) {
    std::fprintf(stderr, "the window for %s was never exposed\n", qPrintable(file));
    return false;
  }
  // Lets the page react to being shown before its height is measured.
  QCoreApplication::processEvents();
  // The page opens its current step when it appears: the frame grows to fit.
  if (widget.layout() != nullptr && widget.minimumWidth() == widget.maximumWidth()) {
    widget.setFixedHeight(std::max(400, widget.layout()->totalHeightForWidth(widget.width())));
    QCoreApplication::processEvents();
  }
  // Paints and flushes so the grab sees the current frame.
  widget.repaint();
  QCoreApplication::processEvents();
  QPixmap picture = widget.screen()->grabWindow(widget.winId());
  // Hidden again so only one shot's window is on the offscreen screen at a time.
  widget.hide();
  if (!picture.isNull() && picture.save(file, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  return false;
}

// The page on the window background with the detail pane's padding, as tall as it needs.
class Frame : public QWidget {
 public:
  // The width includes the 24 px margins; events are processed first so the page has settled
  // before the layout is asked for its height, which has a floor of 400.
  Frame(ServiceSetupView* page, int width) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(24, 24, 24, 24);
    box->addWidget(page);
    setFixedWidth(width);
    QCoreApplication::processEvents();
    setFixedHeight(std::max(400, box->totalHeightForWidth(width)));
  }

 protected:
  // Reads the palette at paint time, so the background follows the appearance override of the
  // current pass.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::windowBackground());
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Set before the QApplication exists, since that is when the platform plugin is chosen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Status 2 for a wrong argument count, 1 when the output folder cannot be made.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  QDir output(QString::fromLocal8Bit(argv[1]));
  if (!output.mkpath(QStringLiteral("."))) return 1;
  // No animations, so each shot shows the final state rather than a frame mid-slide.
  setReduceMotionOverride(true);
  // The scratch folder is deleted when this object goes out of scope at the end of main.
  QTemporaryDir scratchDir;
  ServerManager manager(contextIn(QDir(scratchDir.path())));

  int written = 0;
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    // Set before any page of the pass is built; the suffix names that pass's files.
    Palette::setAppearanceOverride(appearance);
    const QString suffix = appearance == Appearance::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png");
    // Each file is the name plus the suffix, for example setup-houdini-wide-light.png; the first
    // failed save ends the process.
    auto shoot = [&](const QString& name, QWidget& widget) {
      if (!save(widget, output.filePath(name + suffix))) std::exit(1);
      ++written;
    };
    for (ServerRuntime* server : manager.servers()) {
      const QString id = QString::fromStdString(server->definition().id);
      for (bool wide : {true, false}) {
        ServiceSetupEnvironment environment;
        environment.manager = &manager;
        // Frame's layout adopts the page, so it goes when the frame leaves scope at the end of the
        // iteration.
        auto* page = new ServiceSetupView(environment, server, wide);
        // Wide is 1005 − 195 = 810 px; narrow is 625 px.
        Frame frame(page, wide ? 1005 - 195 : 625);
        shoot(QStringLiteral("setup-") + id + (wide ? QStringLiteral("-wide") : QStringLiteral("-narrow")), frame);
      }
    }
    {
      // Later steps open: the host step of Houdini at another port, the prompt step.
      ServerRuntime* houdini = manager.server("houdini");
      // Moved to 18770 only for this shot, then set back to the catalog's 18765 so later shots and
      // the dark pass start from the catalog port.
      houdini->applyPort(QStringLiteral("18770"));
      ServiceSetupEnvironment environment;
      environment.manager = &manager;
      auto* page = new ServiceSetupView(environment, houdini, true, ServiceSetupStepID::hostSetup);
      Frame frame(page, 1005 - 195);
      shoot(QStringLiteral("setup-houdini-host-step"), frame);
      houdini->applyPort(QStringLiteral("18765"));
      // Marks the prompt as copied so the prompt step opens; the copy message and flag are cleared
      // afterwards.
      manager.copySkillPrompt(houdini);
      auto* prompt = new ServiceSetupView(environment, houdini, true, ServiceSetupStepID::promptCopied);
      Frame promptFrame(prompt, 1005 - 195);
      promptFrame.findChild<QAbstractButton*>();
      shoot(QStringLiteral("setup-houdini-prompt-step"), promptFrame);
      manager.setSkillCopyMessage(std::nullopt);
      houdini->setSkillPromptCopied(false);
    }
    {
      // The After Effects notice (without the reset, as the gateway is stopped) and the
      // open settings section.
      ServerRuntime* ae = manager.server("aftereffects");
      // Raises the After Effects notice on its runtime before the page that shows it is built.
      ae->requestAfterEffectsReset();
      ServiceSetupEnvironment environment;
      environment.manager = &manager;
      auto* page = new ServiceSetupView(environment, ae, true);
      page->setSettingsExpanded(true);
      Frame frame(page, 1005 - 195);
      shoot(QStringLiteral("setup-aftereffects-notice-settings"), frame);
    }
    {
      // The terminal service with a folder: the gateway step with the runtime card.
      ServerRuntime* terminal = manager.server("terminal");
      // The path under scratch is given only as text here; it is emptied after the shot.
      terminal->setWorkspacePaths({QDir(scratchDir.path()).filePath("project").toStdString()});
      ServiceSetupEnvironment environment;
      environment.manager = &manager;
      auto* page = new ServiceSetupView(environment, terminal, false);
      page->setSettingsExpanded(true);
      Frame frame(page, 625);
      shoot(QStringLiteral("setup-terminal-gateway-step"), frame);
      terminal->setWorkspacePaths({});
    }
    {
      // Blender is selected so the control center opens on its guided setup; its detail pages come
      // from the factory built on the same environment.
      manager.setSelectedServerID("blender");
      ServiceSetupEnvironment environment;
      environment.manager = &manager;
      windows::ControlCenterView view(&manager, serviceDetailFactory(environment));
      view.resize(1100, 760);
      shoot(QStringLiteral("control-center-guided-setup"), view);
    }
  }
  // With all five services loaded, each appearance writes 10 per-service shots and 4 others, 28 in
  // all.
  std::printf("%d pictures in %s\n", written, qPrintable(output.absolutePath()));
  return 0;
}
