// Renders the After Effects installer window, both install panes (alone and embedded)
// and both post-install guides, in the light and the dark appearance, to PNG files for
// review: `install_pane_screenshots <folder>`. Offscreen, on fixture home folders with
// empty, own and unrecognised versions; the installs run for real inside the fixture.
#include "PaneFixtures.h"
#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/installers/AfterEffectsPanelInstaller.h"
#include "tarrow/manager/installers/BlenderAddonInstaller.h"
#include "tarrow/manager/installpanes/AfterEffectsGuides.h"
#include "tarrow/manager/installpanes/AfterEffectsInstallPane.h"
#include "tarrow/manager/installpanes/BlenderGuides.h"
#include "tarrow/manager/installpanes/BlenderInstallPane.h"
#include "tarrow/manager/kit/Palette.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

using namespace tarrow::manager;
using namespace tarrow::manager::installpanes;
using namespace tarrow::manager::kit;
namespace fs = std::filesystem;

namespace {

// The same 60 s limit as the tests, applied to each scan and install wait.
constexpr int kWaitMs = 60000;

// The window background with room around an embedded view, as the guided setup
// would show it.
class Backdrop : public QWidget {
 public:
  // addWidget reparents the content, so the backdrop owns and destroys it. The 24 px margins leave
  // room around the embedded view.
  explicit Backdrop(QWidget* content) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(content);
  }

 protected:
  // Filled on every paint, so the backdrop follows the palette's appearance override when it
  // changes.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::windowBackground()); }
};

// Shows the widget and waits for exposure. Repainting and processing events first lets pending
// layout and paints land before the window is grabbed. It returns false, after printing why, when
// the window is never exposed or the picture is null or cannot be written.
bool save(QWidget& widget, const QString& file) {
  widget.show();
  widget.activateWindow();
  if (!QTest::qWaitForWindowExposed(&widget)) {
    std::fprintf(stderr, "the window for %s was never exposed\n", qPrintable(file));
    return false;
  }
  widget.repaint();
  QCoreApplication::processEvents();
  QPixmap picture = widget.screen()->grabWindow(widget.winId());
  if (!picture.isNull() && picture.save(file, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  return false;
}

// qWaitFor keeps processing events while it polls. It prints what never happened before returning
// false.
bool waitFor(const std::function<bool()>& condition, const char* what) {
  if (QTest::qWaitFor(condition, kWaitMs)) return true;
  std::fprintf(stderr, "%s never happened\n", what);
  return false;
}

// Fixture homes: the full one has an own, an empty and an unrecognised version of
// each host (the own ones installed by the installers themselves); the other is empty.
void populate(const fs::path& scratch, const fs::path& home) {
  // The long version name exists so a row has to handle text far wider than one line.
  fs::path applications = home / "Applications";
  fixtures::addAfterEffects(applications, "2024");
  fixtures::addAfterEffects(applications, "2025");
  fixtures::addForeignPanel(fixtures::addAfterEffects(applications, "2023"));
  fixtures::addAfterEffects(applications,
                            "26.0 Beta with an installation folder whose name is far too long for one row");
  // Every folder reports as writable here, so the fixture install of 2024 needs no authorization.
  // The roots pair a path that is never created with the home.
  AfterEffectsFileAccess::Environment access = AfterEffectsFileAccess::Environment::system();
  access.isWritableFolder = [](const fs::path&) { return true; };
  auto outcome = installAfterEffectsPanel(fixtures::servicesRoot(scratch), "aftereffects", {"2024"},
                                          afterEffectsRoots(scratch / "no-applications", home),
                                          afterEffectsInstallRecordURL(home), access);
  // A failed fixture install is only printed; the pictures are still made, just without that
  // installed version.
  if (outcome.isFailed()) std::fprintf(stderr, "fixture: %s\n", outcome.message().c_str());

  fixtures::addBlender(home, "4.1");
  fixtures::addBlender(home, "4.2");
  fixtures::addBlender(home, "4.10");
  fixtures::addForeignAddon(fixtures::addBlender(home, "3.6"));
  // 4.2 is installed by the real installer, 4.1 and 4.10 stay empty, and 3.6 holds the hand-made
  // add-on.
  auto blender = installBlenderAddon(fixtures::servicesRoot(scratch), "blender/qel_tarrow_blender", {"4.2"}, home,
                                     blenderInstallRecordURL(home));
  if (blender.isFailed()) std::fprintf(stderr, "fixture: %s\n", blender.message().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // The platform must be chosen before QApplication is constructed, because the constructor reads
  // it.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // A wrong argument count exits with 2. A folder that cannot be created exits with 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  QDir output(QString::fromLocal8Bit(argv[1]));
  if (!output.mkpath(QStringLiteral("."))) return 1;
  setReduceMotionOverride(true);
  // QTemporaryDir removes the scratch folder when main returns. The full and the empty worlds each
  // get their own subfolder and their own manager.
  QTemporaryDir scratchDir;
  fs::path scratch = scratchDir.path().toStdString();
  auto fullContext = fixtures::makeContext(scratch / "full");
  populate(scratch / "full", fullContext->homeFolder);
  ServerManager full(fullContext);
  ServerManager empty(fixtures::makeContext(scratch / "empty"));
  ManualNoticeClock clock;

  int written = 0;
  // Every picture is taken once per appearance with a matching file suffix. shoot ends the whole
  // program with status 1 on the first failed save, and otherwise hides the widget and counts the
  // file.
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    Palette::setAppearanceOverride(appearance);
    const QString suffix = appearance == Appearance::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png");
    auto shoot = [&](const QString& name, QWidget& widget) {
      if (!save(widget, output.filePath(name + suffix))) std::exit(1);
      widget.hide();
      ++written;
    };

    // The installer window: no route, an empty home, the full home, after an install.
    {
      AfterEffectsInstallSheetView sheet(&empty, clock);
      shoot(QStringLiteral("aftereffects-sheet-no-route"), sheet);
    }
    // A fresh openID gives each sheet a new pane that scans. Only the full world waits for its
    // four listings: 2023, 2024, 2025 and the long name.
    for (ServerManager* manager : {&empty, &full}) {
      manager->setAfterEffectsInstallSheetRoute(AfterEffectsInstallSheetRoute{"aftereffects", QUuid::createUuid()});
      AfterEffectsInstallSheetView sheet(manager, clock);
      sheet.show();
      AfterEffectsInstallController* installer = sheet.pane()->installer();
      if (manager == &full && !waitFor([&] { return installer->listings().size() == 4; }, "the scan")) return 1;
      shoot(manager == &full ? QStringLiteral("aftereffects-sheet") : QStringLiteral("aftereffects-sheet-empty"),
            sheet);
      if (manager == &full) {
        // Nothing of 2025 is ours: removing only it ends in a warning.
        installer->setSelected("2024", false);
        installer->setSelected("26.0 Beta with an installation folder whose name is far too long for one row", false);
        installer->uninstall();
        if (!waitFor([&] { return !installer->isBusy(); }, "the uninstall")) return 1;
        sheet.show();
        // Ticking the unrecognised 2023 raises the overwrite question.
        installer->setSelected("2023", true);
        // Hiding the question is a dismissal: it clears the pending version.
        if (QMessageBox* box = sheet.pane()->confirmation()) {
          // The question is a window-modal sheet the offscreen screen never exposes:
          // drawn directly instead.
          box->adjustSize();
          if (!box->grab().save(output.filePath(QStringLiteral("aftereffects-overwrite-question") + suffix), "PNG")) {
            return 1;
          }
          ++written;
          box->hide();
        }
        shoot(QStringLiteral("aftereffects-sheet-warning"), sheet);
        // Results are set directly to picture the success state. They are cleared afterwards so
        // the next appearance starts without a notice.
        installer->setResult(QStringLiteral("已为 After Effects 2024、2025 安装 qel-agent。请从对应版本的窗口菜单打开；"
                                            "首次使用时在 AE 中允许脚本写文件和访问网络。旧面板需要关闭后重新打开。"),
                             false);
        shoot(QStringLiteral("aftereffects-sheet-result"), sheet);
        installer->setResult(std::nullopt, false);
      }
    }
    {
      ServerRuntime* server = full.server("aftereffects");
      // The embedded layout on the full world's shared controller, whose listings come from the
      // sheet's scan above.
      Backdrop view(new AfterEffectsInstallPane(&full, server->afterEffectsInstaller(), server,
                                                InstallPaneLayout{true, false, true}, clock));
      view.resize(620, view.sizeHint().height());
      shoot(QStringLiteral("aftereffects-pane-embedded"), view);
    }
    {
      Backdrop view(new AfterEffectsGuides(18767));
      // heightForWidth answers a non-positive value when the widget has no height-for-width; the
      // size hint is used then.
      view.resize(700, view.heightForWidth(700) > 0 ? view.heightForWidth(700) : view.sizeHint().height());
      shoot(QStringLiteral("aftereffects-guides"), view);
      view.resize(420, view.heightForWidth(420) > 0 ? view.heightForWidth(420) : view.sizeHint().height());
      shoot(QStringLiteral("aftereffects-guides-narrow"), view);
    }

    // The Blender pane: empty home, alone with a scan, after an install, embedded.
    {
      ServerRuntime* server = empty.server("blender");
      Backdrop view(new BlenderInstallPane(&empty, server->blenderInstaller(), server, false, clock));
      view.resize(560, view.sizeHint().height());
      shoot(QStringLiteral("blender-pane-empty"), view);
    }
    {
      ServerRuntime* server = full.server("blender");
      auto* pane = new BlenderInstallPane(&full, server->blenderInstaller(), server, false, clock);
      Backdrop view(pane);
      view.show();
      // Waits for all four versions: 3.6, 4.1, 4.2 and 4.10.
      if (!waitFor([&] { return pane->installer()->listings().size() == 4; }, "the Blender scan")) return 1;
      view.resize(560, view.sizeHint().height());
      shoot(QStringLiteral("blender-pane"), view);
      BlenderInstallController* installer = pane->installer();
      // With 4.2 and 4.10 unticked, the install reaches 4.1 only.
      installer->setSelected("4.2", false);
      installer->setSelected("4.10", false);
      installer->install(fixtures::servicesRoot(scratch / "full"), std::string("blender/qel_tarrow_blender"));
      if (!waitFor([&] { return !installer->isBusy(); }, "the Blender install")) return 1;
      shoot(QStringLiteral("blender-pane-result"), view);
      // Back to the fixture's state for the next appearance.
      installer->setSelected("4.2", false);
      installer->setSelected("4.10", false);
      installer->uninstall();
      if (!waitFor([&] { return !installer->isBusy(); }, "the Blender removal")) return 1;
      pane->dismissResult();
    }
    {
      ServerRuntime* server = full.server("blender");
      // The same full-world controller in the embedded form, after the state was restored above.
      Backdrop view(new BlenderInstallPane(&full, server->blenderInstaller(), server, true, clock));
      view.resize(560, view.sizeHint().height());
      shoot(QStringLiteral("blender-pane-embedded"), view);
    }
    {
      Backdrop view(new BlenderGuides(18769));
      view.resize(700, view.heightForWidth(700) > 0 ? view.heightForWidth(700) : view.sizeHint().height());
      shoot(QStringLiteral("blender-guides"), view);
    }
  }
  // The count covers both appearances, including the question pictures drawn directly.
  std::printf("%d pictures in %s\n", written, qPrintable(output.absolutePath()));
  return 0;
}
