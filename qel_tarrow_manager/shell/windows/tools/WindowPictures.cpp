// Renders the control center and its runtime card in their usual states, in the light
// and the dark appearance, to PNG files for review: `window_screenshots <folder>`.
// Offscreen; services come from a catalog in a temporary folder and nothing is started.
#include "tarrow/manager/ManagerContext.h"
#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/windows/ControlCenter.h"
#include "tarrow/manager/windows/RuntimeCard.h"
#include "tarrow/manager/windows/WelcomeView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

using namespace tarrow::manager;
using namespace tarrow::manager::kit;
using namespace tarrow::manager::windows;

namespace {

// Four services: two declare plug-in kinds and two declare none. "notes" is the one the card
// pictures use.
const char* kCatalog = R"({"servers": [
 {"id": "houdini", "displayName": "Houdini", "api": "exec-tarrow-v1", "runtime": "managed-process",
  "baseURL": "http://127.0.0.1:18765/", "start": {"argv": ["Nodewarden"]},
  "plugin": {"kind": "houdini-package-v1", "payload": "houdini"}},
 {"id": "blender", "displayName": "Blender", "api": "exec-tarrow-v1", "runtime": "managed-process",
  "baseURL": "http://127.0.0.1:18769/", "start": {"argv": ["Meshwarden"]},
  "plugin": {"kind": "blender-addon-v1", "payload": "blender"}},
 {"id": "computer-use", "displayName": "Computer Use", "api": "computer-use-v1", "runtime": "managed-process",
  "baseURL": "http://127.0.0.1:18773/", "start": {"argv": ["Deskwarden"]}},
 {"id": "notes", "displayName": "Notes Gateway", "api": "exec-tarrow-v1", "runtime": "managed-process",
  "baseURL": "http://127.0.0.1:18790/", "start": {"argv": ["notes"]}}
]})";

// Lays out a folder shaped like an app bundle, with the catalog under Resources/tarrows, and a
// home folder beside it. If the catalog file cannot be opened, it is simply absent.
std::shared_ptr<ManagerContext> contextIn(const QDir& scratch, const char* catalog) {
  QDir(scratch.filePath("Tarrow.app/Contents/MacOS")).mkpath(".");
  QDir root(scratch.filePath("Tarrow.app/Contents/Resources/tarrows"));
  root.mkpath(".");
  QFile file(root.filePath("catalog.json"));
  if (file.open(QIODevice::WriteOnly)) file.write(catalog);
  auto context = std::make_shared<ManagerContext>();
  context->homeFolder = scratch.filePath("home").toStdString();
  context->bundle = AppBundle{scratch.filePath("Tarrow.app").toStdString()};
  context->defaults = std::make_shared<UserDefaults>(UserDefaults::standardLocation(context->homeFolder));
  context->pasteboard = std::make_shared<MemoryPasteboard>();
  context->screenCapture = std::make_shared<NoDesktopScreenCapture>();
  // Both tool paths point inside the scratch home, and this function never creates anything there.
  context->tools.xcodeSelect = context->homeFolder / "no-xcode-select";
  context->tools.homebrewPrefix = context->homeFolder / "no-homebrew";
  return context;
}

// Grabbed from the offscreen screen rather than QWidget::render, which misplaces
// views that carry a graphics effect (the notice fade, the locked port field).
bool save(QWidget& widget, const QString& file) {
  widget.show();
  widget.activateWindow();
  // grabWindow needs a window that has been exposed. A window that never is counts as a failed
  // picture.
  if (!QTest::qWaitForWindowExposed(&widget)) {
    std::fprintf(stderr, "the window for %s was never exposed\n", qPrintable(file));
    return false;
  }
  // The repaint and the event pass let pending layout and painting finish before the grab.
  widget.repaint();
  QCoreApplication::processEvents();
  QPixmap picture = widget.screen()->grabWindow(widget.winId());
  widget.hide();
  if (!picture.isNull() && picture.save(file, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The platform must be set before QApplication is constructed, because the constructor chooses
  // it.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  QDir output(QString::fromLocal8Bit(argv[1]));
  // Exit code 1 means the output folder could not be made; 2 is a usage error. A failed picture
  // later also exits with 1 through std::exit.
  if (!output.mkpath(QStringLiteral("."))) return 1;
  setReduceMotionOverride(true);
  QTemporaryDir scratchDir;
  QDir scratch(scratchDir.path());
  // Three managers, each with its own scratch folder: a full catalog, an empty one, and a
  // malformed one.
  ServerManager manager(contextIn(QDir(scratch.filePath("full")), kCatalog));
  ServerManager empty(contextIn(QDir(scratch.filePath("empty")), R"({"servers": []})"));
  ServerManager broken(contextIn(QDir(scratch.filePath("broken")), "{not json"));

  int written = 0;
  // Each view is rendered once per appearance, and only the file-name suffix differs.
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    Palette::setAppearanceOverride(appearance);
    const QString suffix = appearance == Appearance::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png");
    auto shoot = [&](const QString& name, QWidget& widget) {
      if (!save(widget, output.filePath(name + suffix))) std::exit(1);
      ++written;
    };
    // The selection is set before the full control center is built, so its detail pane shows
    // "notes".
    manager.setSelectedServerID("notes");
    {
      // Each view lives in its own block, so it is destroyed before the next one is shown.
      ControlCenterView view(&manager);
      view.resize(900, 640);
      shoot(QStringLiteral("control-center"), view);
    }
    {
      ControlCenterView view(&empty);
      view.resize(820, 640);
      shoot(QStringLiteral("control-center-empty"), view);
    }
    {
      ControlCenterView view(&broken);
      view.resize(820, 640);
      shoot(QStringLiteral("control-center-catalog-error"), view);
    }
    {
      WelcomeView view({}, {});
      shoot(QStringLiteral("welcome"), view);
    }
    ServerRuntime* notes = manager.server("notes");
    {
      RuntimeCard card(&manager, notes, false);
      card.resize(600, card.sizeHint().height());
      shoot(QStringLiteral("runtime-card"), card);
    }
    {
      // "80a" is refused, which leaves a validation message for this card to show. It is cleared
      // afterwards so the later cards are drawn without it.
      notes->applyPort(QStringLiteral("80a"));
      RuntimeCard card(&manager, notes, false);
      card.resize(600, card.sizeHint().height());
      shoot(QStringLiteral("runtime-card-refusal"), card);
      notes->setPortValidationMessage(std::nullopt);
    }
    {
      RuntimeCard card(&manager, notes, false);
      // If heightForWidth returns a value that is not positive, the size hint's height is used
      // with 40 px added.
      card.resize(330, card.heightForWidth(330) > 0 ? card.heightForWidth(330) : card.sizeHint().height() + 40);
      shoot(QStringLiteral("runtime-card-narrow"), card);
    }
    {
      RuntimeCard card(&manager, manager.server("houdini"), true);
      card.resize(560, card.sizeHint().height());
      shoot(QStringLiteral("runtime-card-embedded"), card);
    }
  }
  // Eight pictures per appearance, sixteen in all when nothing fails.
  std::printf("%d pictures in %s\n", written, qPrintable(output.absolutePath()));
  return 0;
}
