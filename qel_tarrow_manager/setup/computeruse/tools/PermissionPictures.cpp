// Renders the computer-use permission card (both granted, one or both missing, no
// desktop), the safety card and the drag helper on either side, in the light and the
// dark appearance, to PNG files for review: `permission_screenshots <folder>`.
// Offscreen, on a scripted session: nothing is opened, reset or relaunched.
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/setup/computeruse/ComputerUsePermissionsCard.h"
#include "tarrow/manager/setup/computeruse/PermissionDragHelper.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>

using namespace tarrow::manager;
using namespace tarrow::manager::kit;
using namespace tarrow::manager::setup;

namespace {

// The window behind a card, so that the card's edges and shadow show as in the setup.
class Backdrop : public QWidget {
 public:
  // A null content gets no layout at all, so the caller places a child by hand.
  explicit Backdrop(QWidget* content) {
    if (content == nullptr) return;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(content);
  }

 protected:
  // Filled with the window background of whichever appearance is current.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::windowBackground()); }
};

// Shows the widget, grabs its window into a PNG and hides it again; any failure is printed and
// gives false.
bool save(QWidget& widget, const QString& file) {
  widget.show();
  if (!QTest::qWaitForWindowExposed(&widget)) {
    std::fprintf(stderr, "the window for %s was never exposed\n", qPrintable(file));
    return false;
  }
  // Repainting and processing events lets the paint land before the window is grabbed.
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
  // Set before QApplication exists, since the platform plugin is chosen when it is constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  QDir output(QString::fromLocal8Bit(argv[1]));
  // mkpath with "." creates the output folder and any missing parents.
  if (!output.mkpath(QStringLiteral("."))) return 1;
  setReduceMotionOverride(true);

  ScriptedDesktopSession session;
  ManualNoticeClock clock;
  AppIdentity identity = AppIdentity::ofRunningApplication();
  identity.displayName = QStringLiteral("Tarrow");
  PermissionDragHelper helper(session, clock, identity);
  PermissionsEnvironment environment;
  environment.session = &session;
  environment.helper = &helper;
  environment.clock = &clock;
  // Every command does nothing; openSettings answers nullopt, so no message appears.
  environment.commands.openSettings = [](const QString&) { return std::optional<QString>(); };
  environment.commands.runTool = [](const QString&, const QStringList&) {};
  environment.commands.startDetached = [](const QString&, const QStringList&) { return false; };
  environment.commands.terminateApplication = [] {};

  struct CardCase {
    const char* name;
    PrivilegeReport report;
  };
  const std::vector<CardCase> cards = {
      {"permissions-card-granted", {true, true, true, QStringLiteral("X11 :0")}},
      {"permissions-card-screen-recording-missing", {true, false, true, QStringLiteral("X11 :0")}},
      {"permissions-card-missing", {false, false, true, QStringLiteral("X11 :0")}},
      {"permissions-card-no-display", {false, false, false, QStringLiteral("DISPLAY 未设置，没有可连接的 X 服务器")}},
  };

  int written = 0;
  // Every widget below is built after the override for its appearance is set.
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    Palette::setAppearanceOverride(appearance);
    const QString suffix = appearance == Appearance::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png");
    auto shoot = [&](const QString& name, QWidget& widget) {
      // Any picture that cannot be saved ends the tool at once with status 1.
      if (!save(widget, output.filePath(name + suffix))) std::exit(1);
      ++written;
    };
    for (const auto& card : cards) {
      session.report = card.report;
      Backdrop view(new ComputerUsePermissionsCard(environment, [](bool) {}));
      // heightForWidth gives the height the layout needs at that width.
      view.resize(560, view.heightForWidth(560));
      shoot(QString::fromLatin1(card.name), view);
    }
    {
      // The setup's narrowest column: the notices wrap beside their buttons.
      session.report = {false, false, true, QStringLiteral("X11 :0")};
      Backdrop view(new ComputerUsePermissionsCard(environment, [](bool) {}));
      view.resize(420, view.heightForWidth(420));
      shoot(QStringLiteral("permissions-card-narrow"), view);
    }
    {
      Backdrop view(new ComputerUseSafetyCard);
      view.resize(560, view.heightForWidth(560));
      shoot(QStringLiteral("safety-card"), view);
    }
    for (HelperSide side : {HelperSide::right, HelperSide::left}) {
      // Sized as the floating panel sizes it: its fitting size, not a layout's.
      auto* content = new PermissionDragHelperView(QStringLiteral("屏幕录制"), side, identity, [] {});
      // There is no layout here: the content keeps its own fitting height, and the 24-point offset
      // and the 48 added to each dimension match the margins of the laid-out backdrops.
      Backdrop view(nullptr);
      content->setParent(&view);
      content->setGeometry(24, 24, PermissionDragHelperView::width, content->sizeHint().height());
      view.setFixedSize(PermissionDragHelperView::width + 48, content->sizeHint().height() + 48);

      shoot(side == HelperSide::right ? QStringLiteral("drag-helper-right") : QStringLiteral("drag-helper-left"), view);
    }
  }
  // Two appearances, each with four cards, the narrow card, the safety card and two helpers, give
  // 16 pictures.
  std::printf("%d pictures in %s\n", written, qPrintable(output.absolutePath()));
  return 0;
}
