// The install panes, the After Effects installer window and the guides, against the
// real controllers and works on fixture home folders; Qt Test input offscreen.
#include "PaneFixtures.h"
#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/installers/InstallerWorks.h"
#include "tarrow/manager/installpanes/AfterEffectsGuides.h"
#include "tarrow/manager/installpanes/AfterEffectsInstallPane.h"
#include "tarrow/manager/installpanes/BlenderGuides.h"
#include "tarrow/manager/installpanes/BlenderInstallPane.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/testing/ManagerTestSupport.h"
#include "tarrow/manager/testing/WidgetTestSupport.h"

#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace tarrow::manager::installpanes {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;
using testing::TempDir;

// Upper bound for every runUntil poll. Scans and installs finish on other threads, so each wait
// polls for up to 60 s instead of assuming how long they take.
constexpr int kWaitMs = 60000;

// The expected texts are UTF-8 literals, and converting them with fromUtf8 lets them compare equal
// to the QStrings the panes produce.
QString q(const char* text) { return QString::fromUtf8(text); }

// Answers nullopt while the hint's notice layer shows nothing, otherwise the shown notice's text.
// This lets a test tell "no notice" apart from a notice with any particular text.
std::optional<QString> shownNotice(NoticeHint* hint) {
  if (!hint->noticeLayer()->isShowingNotice()) return std::nullopt;
  return hint->noticeLayer()->notice()->content().text;
}

// The null check runs first so a missing widget is reported as a failure instead of crashing
// inside QTest. ASSERT in a helper returns only from the helper, so the calling test goes on after
// the recorded failure.
void click(QWidget* button) {
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

// Finds a message box button by its visible text. It answers nullptr when no button has that text,
// and click then records that as a failure.
QPushButton* dialogButton(QMessageBox* box, const char* title) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == q(title)) return qobject_cast<QPushButton*>(button);
  }
  return nullptr;
}

// Each test gets its own temporary folder, a context built over it from the fixture catalog and a
// ServerManager on that context, so no test sees another's files or record.
class InstallPanesTest : public ::testing::Test {
 protected:
  // The widget application must exist before any widget is made. Reduced motion is forced so
  // notices appear and close without animation. The context comes before the manager because the
  // manager reads the catalog from the context's bundle. The final check proves the catalog was
  // loaded.
  void SetUp() override {
    testing::ensureWidgetApplication();
    kit::setReduceMotionOverride(true);
    context = fixtures::makeContext(dir.path());
    home = context->homeFolder;
    applications = home / "Applications";
    manager = std::make_unique<ServerManager>(context);
    ASSERT_NE(manager->server("aftereffects"), nullptr);
  }
  // Resets the forced reduced motion so later tests in the same process do not inherit it.
  void TearDown() override { kit::setReduceMotionOverride(std::nullopt); }

  // Offscreen clicks and size checks need a mapped window, so this waits for exposure and fails
  // the test if it never comes.
  static void showAndWait(QWidget* widget) {
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget)) << "the window was never exposed";
  }

  // The installer keeps its record under the home folder. The tests expect this file to appear
  // after an install and to vanish after the last removal.
  fs::path aeRecord() const { return home / "Library/Application Support/qel-tarrow/aftereffects/install-record.json"; }
  fs::path blenderRecord() const { return home / "Library/Application Support/qel-tarrow/blender/install-record.json"; }

  // Declared first, so it is built before and destroyed after the context and the manager. Members
  // are destroyed in reverse order, so the manager never outlives its folder.
  TempDir dir;
  std::shared_ptr<ManagerContext> context;
  fs::path home;
  fs::path applications;
  std::unique_ptr<ServerManager> manager;
  // A manual clock: notices close themselves only when a test advances it.
  kit::ManualNoticeClock clock;
};

// The counts line is pure text formatting. The second case shows a large count printed as 12345
// with no digit grouping.
TEST(InstallPaneTexts, CountsAndWillLine) {
  EXPECT_EQ(scanCountsText(0, 0, 0), q("检测到 0 个版本 · 已安装 0 个 · 未识别 0 个"));
  EXPECT_EQ(scanCountsText(12345, 2, 1), q("检测到 12345 个版本 · 已安装 2 个 · 未识别 1 个"));
  EXPECT_EQ(afterEffectsStatusPill(AfterEffectsInstallStatus::unrecognized).text, q("未识别的插件版本"));
  EXPECT_EQ(blenderStatusPill(BlenderInstallStatus::unrecognized).text, q("未识别"));
}

// The window's route decides the pane: none or an unknown service shows the fallback,
// a new openID a fresh pane that scans again, the same openID keeps the pane.
TEST_F(InstallPanesTest, SheetFollowsTheRouteAndScansForEachOpening) {
  // Built before any route is set, so the sheet starts on the fallback with no pane. A route
  // naming an unknown service ("nothing") still gives no pane.
  AfterEffectsInstallSheetView sheet(manager.get(), clock);
  showAndWait(&sheet);
  EXPECT_EQ(sheet.size(), QSize(530, 560));
  EXPECT_EQ(sheet.pane(), nullptr);
  EXPECT_TRUE(sheet.fallback()->isVisible());
  EXPECT_EQ(sheet.fallback()->text(), q("没有可管理的服务"));
  manager->setAfterEffectsInstallSheetRoute(AfterEffectsInstallSheetRoute{"nothing", QUuid::createUuid()});
  EXPECT_EQ(sheet.pane(), nullptr);

  // The version is added before the route so the pane's first scan finds exactly one listing.
  fixtures::addAfterEffects(applications, "2025");
  manager->setAfterEffectsInstallSheetRoute(AfterEffectsInstallSheetRoute{"aftereffects", QUuid::createUuid()});
  AfterEffectsInstallPane* first = sheet.pane();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(sheet.fallback()->isVisible());
  ASSERT_TRUE(runUntil([&] { return first->installer()->listings().size() == 1; }, kWaitMs)) << "the first scan";

  // Unrelated changes of the manager keep the pane; a new opening scans afresh.
  AfterEffectsInstallSheetRoute route = *manager->afterEffectsInstallSheetRoute();
  manager->setSelectedServerID(std::string("blender"));
  manager->setAfterEffectsInstallSheetRoute(route);
  EXPECT_EQ(sheet.pane(), first);
  // The 2024 installation only shows up because the new openID builds a fresh pane that scans
  // again. The new scan lists 2024 first, ahead of 2025.
  fixtures::addAfterEffects(applications, "2024");
  manager->setAfterEffectsInstallSheetRoute(AfterEffectsInstallSheetRoute{"aftereffects", QUuid::createUuid()});
  ASSERT_NE(sheet.pane(), nullptr);
  AfterEffectsInstallController* installer = sheet.pane()->installer();
  ASSERT_TRUE(runUntil([&] { return installer->listings().size() == 2; }, kWaitMs)) << "the second opening's scan";
  EXPECT_EQ(installer->listings()[0].versionName, "2024");

  // A reloaded catalog brings new runtimes: the window follows the new one at once.
  manager->reloadCatalog();
  ASSERT_NE(sheet.pane(), nullptr);
  EXPECT_EQ(sheet.pane()->installer(), manager->server("aftereffects")->afterEffectsInstaller());
  ASSERT_TRUE(runUntil([&] { return sheet.pane()->installer()->listings().size() == 2; }, kWaitMs))
      << "the new runtime's scan";
}

// Install and remove the panel from the window through the service's own controller:
// files and record on disk, result notices, rescans and the selection after each.
TEST_F(InstallPanesTest, AfterEffectsPaneInstallsAndRemovesThePanel) {
  fs::path foreign = fixtures::addAfterEffects(applications, "2023");
  fixtures::addForeignPanel(foreign);
  fs::path panels2024 = fixtures::addAfterEffects(applications, "2024");
  fs::path panels2025 = fixtures::addAfterEffects(applications, "2025");
  // The route is set before the sheet is built, so the sheet opens straight into a pane.
  manager->setAfterEffectsInstallSheetRoute(AfterEffectsInstallSheetRoute{"aftereffects", QUuid::createUuid()});
  AfterEffectsInstallSheetView sheet(manager.get(), clock);
  showAndWait(&sheet);
  AfterEffectsInstallPane* pane = sheet.pane();
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(runUntil([&] { return pane->row("2025") != nullptr; }, kWaitMs)) << "the scan never showed";
  EXPECT_EQ(pane->countsText(), q("检测到 3 个版本 · 已安装 0 个 · 未识别 1 个"));
  EXPECT_FALSE(pane->row("2023")->isOn());
  EXPECT_TRUE(pane->row("2024")->isOn());
  EXPECT_EQ(pane->willLine()->text(), q("将安装到 2 个选中版本"));

  // The button and the row checkboxes are disabled as soon as the click returns, before the
  // install finishes.
  click(pane->installButton());
  EXPECT_FALSE(pane->installButton()->isEnabled());
  EXPECT_FALSE(pane->row("2024")->checkbox()->isEnabled());
  ASSERT_TRUE(runUntil([&] { return !pane->installer()->isBusy(); }, kWaitMs)) << "the install never ended";
  // Both ticked versions receive the payload and its include file. The unticked 2023 keeps the
  // other panel byte for byte.
  for (const fs::path& panels : {panels2024, panels2025}) {
    EXPECT_EQ(testing::readFile(panels / "qel-agent.jsx"), fixtures::panelPayload) << panels;
    EXPECT_TRUE(testing::exists(panels / "qel-agent.jsxinc")) << panels;
  }
  EXPECT_EQ(testing::readFile(foreign / "qel-agent.jsx"), "// somebody else's panel\n");
  // The record lists the installed include file's full path.
  std::string record = testing::readFile(aeRecord());
  EXPECT_NE(record.find((panels2025 / "qel-agent.jsxinc").string()), std::string::npos);
  EXPECT_EQ(shownNotice(pane->hint()),
            q("已为 After Effects 2024、2025 安装 qel-agent。请从对应版本的窗口菜单打开；首次使用时在 AE "
              "中允许脚本写文件和访问网络。旧面板需要关闭后重新打开。"));
  // A success result gets the ok tone. While the notice covers the hint, the hint label lets mouse
  // events through.
  EXPECT_EQ(pane->hint()->noticeLayer()->notice()->content().tone, kit::InlineNoticeTone::ok);
  EXPECT_TRUE(pane->hint()->hintLabel()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(pane->countsText(), q("检测到 3 个版本 · 已安装 2 个 · 未识别 1 个"));
  EXPECT_TRUE(pane->installButton()->isEnabled());

  // The notice's close control clears the result, and the hint is usable again.
  click(pane->hint()->noticeLayer()->notice()->closeButton());
  EXPECT_EQ(pane->installer()->resultMessage(), std::nullopt);
  EXPECT_FALSE(pane->installer()->resultIsWarning());
  EXPECT_FALSE(pane->hint()->hintLabel()->testAttribute(Qt::WA_TransparentForMouseEvents));

  // Unticking 2024 leaves only 2025 selected, so the removal below touches 2025 alone and 2024
  // keeps its panel.
  click(pane->row("2024")->checkbox());
  EXPECT_EQ(pane->willLine()->text(), q("将安装到 1 个选中版本"));
  click(pane->uninstallButton());
  ASSERT_TRUE(runUntil([&] { return !pane->installer()->isBusy(); }, kWaitMs)) << "the uninstall never ended";
  EXPECT_EQ(shownNotice(pane->hint()), q("已卸载 After Effects 2025 的面板。已经打开的 AE 需要关闭面板或重新打开后生效。"));
  EXPECT_FALSE(testing::exists(panels2025 / "qel-agent.jsx"));
  EXPECT_TRUE(testing::exists(panels2024 / "qel-agent.jsx"));
  // A notice without an action closes itself after 6 s.
  clock.advance(6s);
  EXPECT_EQ(pane->installer()->resultMessage(), std::nullopt);

  // The rescan after the first removal ticks 2024 again, so this second removal deletes 2024's
  // panel. With no panel of ours left, the record goes as well.
  click(pane->uninstallButton());
  ASSERT_TRUE(runUntil([&] { return !pane->installer()->isBusy(); }, kWaitMs)) << "the second uninstall never ended";
  EXPECT_FALSE(testing::exists(panels2024 / "qel-agent.jsx"));
  EXPECT_FALSE(testing::exists(aeRecord())) << "the last removal deletes the record";
  EXPECT_EQ(pane->countsText(), q("检测到 3 个版本 · 已安装 0 个 · 未识别 1 个"));
}

// Ticking an unrecognised version asks first: cancel keeps it off, overwrite ticks it
// and the install then replaces somebody else's file.
TEST_F(InstallPanesTest, OverwriteConfirmationCancelAndAccept) {
  fs::path foreign = fixtures::addAfterEffects(applications, "2023");
  fixtures::addForeignPanel(foreign);
  ServerRuntime* server = manager->server("aftereffects");
  // Built directly over the service's shared controller with the layout {true, false, true}. The
  // pane starts no scan in this form.
  AfterEffectsInstallPane pane(manager.get(), server->afterEffectsInstaller(), server, {true, false, true}, clock);
  showAndWait(&pane);
  // Embedded: no scan of its own; the guided setup rescans for it.
  EXPECT_EQ(pane.row("2023"), nullptr);
  // The test runs the scan itself the way the guided setup does: it waits on listWork's future,
  // hands the result to setListings and then calls resetSelection. Only then do rows appear.
  auto listings = server->afterEffectsInstaller()->works().listWork();
  listings.waitForFinished();
  server->afterEffectsInstaller()->setListings(listings.result());
  server->afterEffectsInstaller()->resetSelection();
  ASSERT_NE(pane.row("2023"), nullptr);
  // In this layout the will-line has no text, and the install button is enabled even though
  // nothing is ticked.
  EXPECT_FALSE(pane.willLine()->text().has_value());
  EXPECT_TRUE(pane.installButton()->isEnabled()) << "the buttons do not depend on the selection";

  // Ticking an unrecognised row opens the question instead of ticking it; the row stays off until
  // the question is answered.
  click(pane.row("2023")->checkbox());
  ASSERT_NE(pane.confirmation(), nullptr);
  EXPECT_EQ(pane.confirmation()->text(), q("未识别的插件版本"));
  EXPECT_EQ(pane.confirmation()->informativeText(), q("这个版本有一份未识别的插件配置。强行安装会覆盖它。"));
  EXPECT_FALSE(pane.row("2023")->isOn());
  // The dialog closes asynchronously after a button click, so the test polls. Cancelling also
  // clears pendingUnrecognized, which leaves nothing for a later confirm.
  click(dialogButton(pane.confirmation(), "取消"));
  ASSERT_TRUE(runUntil([&] { return pane.confirmation() == nullptr; }, kWaitMs)) << "the dialog stayed";
  EXPECT_EQ(pane.installer()->pendingUnrecognized(), std::nullopt);
  EXPECT_FALSE(pane.row("2023")->isOn());

  click(pane.row("2023")->checkbox());
  ASSERT_NE(pane.confirmation(), nullptr);
  // Overwrite ticks the row, and the will-line now counts that single version.
  click(dialogButton(pane.confirmation(), "覆盖"));
  ASSERT_TRUE(runUntil([&] { return pane.confirmation() == nullptr; }, kWaitMs)) << "the dialog stayed";
  EXPECT_TRUE(pane.row("2023")->isOn());
  EXPECT_EQ(pane.willLine()->text(), q("将安装到 1 个选中版本"));

  // Unticking while the question is open takes the question away.
  pane.installer()->setSelected("2023", false);
  click(pane.row("2023")->checkbox());
  ASSERT_NE(pane.confirmation(), nullptr);
  pane.installer()->setSelected("2023", false);
  EXPECT_EQ(pane.confirmation(), nullptr);
  pane.installer()->confirmOverwrite();  // nothing pending: nothing selected
  EXPECT_FALSE(pane.row("2023")->isOn());

  // Ticking through the controller raises the same question as a click does.
  pane.installer()->setSelected("2023", true);
  ASSERT_NE(pane.confirmation(), nullptr);
  click(dialogButton(pane.confirmation(), "覆盖"));
  // The confirmed install replaces the other panel with the payload, and the rescan then reports
  // the version as ours.
  click(pane.installButton());
  ASSERT_TRUE(runUntil([&] { return !pane.installer()->isBusy(); }, kWaitMs)) << "the install never ended";
  EXPECT_EQ(testing::readFile(foreign / "qel-agent.jsx"), fixtures::panelPayload);
  EXPECT_EQ(pane.installer()->listings()[0].status, AfterEffectsInstallStatus::ours);
}

// While an install runs the buttons and rows are disabled and a second request is
// ignored; the one install's result replaces the previous one when it ends.
TEST_F(InstallPanesTest, BusyPaneIgnoresASecondInstall) {
  // The works here are hand-built. The listing is ready at once with one empty 2025 version. The
  // install counts its calls and hands out a promise's future that the test finishes itself, which
  // holds the controller busy for as long as the test needs. The removal is never reached.
  ServerRuntime* server = manager->server("aftereffects");
  int installs = 0;
  std::optional<QPromise<AfterEffectsInstallOutcome>> pending;
  AfterEffectsInstallWorks works;
  works.listWork = [] {
    return QtFuture::makeReadyFuture(std::vector<AfterEffectsVersionListing>{
        {"2025", "/Applications/Adobe After Effects 2025/Scripts/ScriptUI Panels", AfterEffectsInstallStatus::empty}});
  };
  works.installWork = [&](fs::path, std::string, std::vector<std::string>) {
    ++installs;
    // Each call makes a new promise, and start() puts its future in the running state so the
    // controller sees the install as under way.
    pending.emplace();
    pending->start();
    return pending->future();
  };
  works.uninstallWork = [](std::vector<std::string>) {
    return QtFuture::makeReadyFuture(AfterEffectsInstallOutcome::failed("unused"));
  };
  // Declared before the pane, so the controller is destroyed after the pane that points to it.
  AfterEffectsInstallController installer(works);
  AfterEffectsInstallPane pane(manager.get(), &installer, server, {true, true, false}, clock);
  showAndWait(&pane);
  ASSERT_TRUE(runUntil([&] { return pane.row("2025") != nullptr; }, kWaitMs)) << "the scan never showed";

  click(pane.installButton());
  ASSERT_EQ(installs, 1);
  EXPECT_FALSE(pane.installButton()->isEnabled());
  EXPECT_FALSE(pane.uninstallButton()->isEnabled());
  EXPECT_FALSE(pane.row("2025")->checkbox()->isEnabled());
  // A click on the disabled button plus direct install and uninstall calls must all be ignored.
  // The count staying at 1 shows the controller itself refuses requests while busy, not only the
  // disabled widgets.
  click(pane.installButton());
  installer.install(fixtures::servicesRoot(dir.path()), std::string("aftereffects"));
  installer.uninstall();
  EXPECT_EQ(installs, 1);

  // Finishing the promise with a failed outcome ends the busy state. The outcome's message becomes
  // a warn-tone notice, and the buttons are enabled again.
  pending->addResult(AfterEffectsInstallOutcome::failed("安装失败：磁盘已满"));
  pending->finish();
  ASSERT_TRUE(runUntil([&] { return !installer.isBusy(); }, kWaitMs)) << "the install never ended";
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(shownNotice(pane.hint()), q("安装失败：磁盘已满"));
  EXPECT_EQ(pane.hint()->noticeLayer()->notice()->content().tone, kit::InlineNoticeTone::warn);
  EXPECT_TRUE(pane.installButton()->isEnabled());
}

// Panels in a folder the user may not write go through one administrator
// authorization: granted, refused, or impossible without the authorizer.
TEST_F(InstallPanesTest, AdministratorAuthorizationGrantedRefusedOrMissing) {
  ServerRuntime* server = manager->server("aftereffects");
  fs::path panels = fixtures::addAfterEffects(applications, "2025");
  // Each row writes its own pkexec script here. The granted script runs the command it is given,
  // the refused one exits with 126, and the missing row writes no file at all.
  fs::path tools = dir / "tools";
  fs::create_directories(tools);
  const struct {
    const char* name;
    const char* authorizer;  // the stand-in's body; null: none installed
    const char* notice;      // null: the install's success text
  } rows[] = {
      {"granted", "exec \"$@\"", nullptr},
      {"refused", "exit 126", "安装失败：已取消管理员授权。请重新操作并在系统窗口中完成授权。"},
      {"missing", nullptr, "安装失败：无法创建管理员授权请求。"},
  };
  for (const auto& row : rows) {
    // Each row starts from a clean disk: the record (under Library) and both panel files are
    // removed, so one row's success cannot leak into the next.
    fs::remove_all(home / "Library");
    fs::remove(panels / "qel-agent.jsx");
    fs::remove(panels / "qel-agent.jsxinc");
    // The applications folder is pointed at a path under the temporary folder that is never
    // created.
    auto environment = std::make_shared<InstallerEnvironment>(InstallerEnvironment::fixed(home, {}));
    environment->applicationsFolder = dir / "no-system-applications";
    // Only the 2025 panels folder reports as unwritable, so writing there has to go through the
    // authorization tool.
    environment->fileAccess.isWritableFolder = [&](const fs::path& folder) { return folder != panels; };
    // The tool path carries the row's name, so no row can pick up another row's script.
    environment->fileAccess.tools.pkexec = tools / (std::string(row.name) + "-pkexec");
    if (row.authorizer != nullptr) {
      // owner_all makes the script executable, which it needs in order to run as the authorization
      // tool.
      testing::writeFile(environment->fileAccess.tools.pkexec, std::string("#!/bin/sh\n") + row.authorizer + "\n",
                         fs::perms::owner_all);
    }
    // Each row gets a new controller built from its own environment, and a pane pointing to that
    // controller.
    AfterEffectsInstallController installer(makeAfterEffectsInstallWorks(environment));
    AfterEffectsInstallPane pane(manager.get(), &installer, server, {true, true, false}, clock);
    showAndWait(&pane);
    ASSERT_TRUE(runUntil([&] { return pane.row("2025") != nullptr; }, kWaitMs)) << row.name;
    click(pane.installButton());
    ASSERT_TRUE(runUntil([&] { return !installer.isBusy(); }, kWaitMs)) << row.name << ": never ended";
    // A null notice means the row expects success: no warning, the payload on disk and a record.
    // Every other row expects its exact warning text, no panel and no record.
    if (row.notice == nullptr) {
      EXPECT_FALSE(installer.resultIsWarning()) << row.name << ": " << installer.resultMessage()->toStdString();
      EXPECT_EQ(testing::readFile(panels / "qel-agent.jsx"), fixtures::panelPayload) << row.name;
      EXPECT_TRUE(testing::exists(aeRecord())) << row.name;
    } else {
      EXPECT_EQ(shownNotice(pane.hint()), q(row.notice)) << row.name;
      EXPECT_TRUE(installer.resultIsWarning()) << row.name;
      EXPECT_FALSE(testing::exists(panels / "qel-agent.jsx")) << row.name;
      EXPECT_FALSE(testing::exists(aeRecord())) << row.name;
    }
  }
}

// The Blender add-on through the service's own controller: a hand-made add-on folder
// is never ticked, the buttons follow the selection, and install and removal reach
// the disk and the record.
TEST_F(InstallPanesTest, BlenderPaneInstallsAndRemovesTheAddon) {
  // A pane on the blender service's own controller before any version folder exists. Once its scan
  // ends it shows the empty text, zero counts and both buttons disabled.
  ServerRuntime* server = manager->server("blender");
  BlenderInstallPane empty(manager.get(), server->blenderInstaller(), server, false, clock);
  showAndWait(&empty);
  ASSERT_TRUE(runUntil([&] { return empty.emptyText() != nullptr; }, kWaitMs));
  EXPECT_EQ(empty.emptyText()->text(), q("没有检测到 Blender 版本。请先启动过对应版本的 Blender。"));
  EXPECT_EQ(empty.countsText(), q("检测到 0 个版本 · 已安装 0 个 · 未识别 0 个"));
  EXPECT_FALSE(empty.installButton()->isEnabled());
  EXPECT_FALSE(empty.uninstallButton()->isEnabled());
  empty.hide();

  // addBlender creates only the version folder. addForeignAddon puts a file at the add-on path
  // under 4.2, which makes 4.2 unrecognised, with a checkbox that is disabled and never ticked.
  fs::path foreign = fixtures::addBlender(home, "4.2");
  fixtures::addForeignAddon(foreign);
  fs::path addon41 = fixtures::addBlender(home, "4.1");
  fs::path addon410 = fixtures::addBlender(home, "4.10");
  BlenderInstallPane pane(manager.get(), server->blenderInstaller(), server, false, clock);
  showAndWait(&pane);
  ASSERT_TRUE(runUntil([&] { return pane.row("4.10") != nullptr; }, kWaitMs)) << "the scan never showed";
  EXPECT_EQ(pane.countsText(), q("检测到 3 个版本 · 已安装 0 个 · 未识别 1 个"));
  EXPECT_FALSE(pane.row("4.2")->checkbox()->isEnabled());
  EXPECT_FALSE(pane.row("4.2")->isSelected());
  EXPECT_TRUE(pane.row("4.1")->isSelected());
  EXPECT_TRUE(pane.installButton()->isEnabled());
  EXPECT_FALSE(pane.uninstallButton()->isEnabled()) << "nothing installed is selected";

  // 4.10 starts ticked along with 4.1, so this click unticks it and the install below reaches 4.1
  // only. That is why no add-on folder exists for 4.10.
  click(pane.row("4.10")->checkbox());
  click(pane.installButton());
  ASSERT_TRUE(runUntil([&] { return !pane.installer()->isBusy(); }, kWaitMs)) << "the install never ended";
  EXPECT_EQ(testing::readFile(addon41 / "__init__.py"), fixtures::addonInit);
  EXPECT_FALSE(testing::exists(addon410));
  EXPECT_EQ(testing::readFile(foreign / "__init__.py"), "# hand-made add-on\n");
  // The record names the installed add-on folder's path.
  EXPECT_NE(testing::readFile(blenderRecord()).find(addon41.string()), std::string::npos);
  EXPECT_EQ(shownNotice(pane.hint()),
            q("已为 Blender 4.1 安装 qel-agent。请在 Blender 偏好设置中启用插件，然后在 3D 视图右侧侧栏打开 qel-agent 并点击 Start。"));
  EXPECT_TRUE(pane.uninstallButton()->isEnabled());
  // dismissResult clears the notice without any click.
  pane.dismissResult();
  EXPECT_FALSE(shownNotice(pane.hint()).has_value());

  click(pane.row("4.10")->checkbox());  // only the installed 4.1 stays ticked
  EXPECT_FALSE(pane.row("4.10")->isSelected());
  click(pane.uninstallButton());
  ASSERT_TRUE(runUntil([&] { return !pane.installer()->isBusy(); }, kWaitMs)) << "the uninstall never ended";
  EXPECT_EQ(shownNotice(pane.hint()), q("已卸载 Blender 4.1 的 qel-agent。"));
  // Removing the last installed add-on deletes both its folder and the record, while the hand-made
  // add-on under 4.2 stays.
  EXPECT_FALSE(testing::exists(addon41));
  EXPECT_FALSE(testing::exists(blenderRecord()));
  EXPECT_TRUE(testing::exists(foreign / "__init__.py"));
}

TEST(HostGuides, PortsAndMockups) {
  testing::ensureWidgetApplication();
  // The note shows the port it was given. The blender start caption and its sidebar mock-up also
  // show theirs, while the preferences mock-up shows no port for either value tried.
  AfterEffectsGuides afterEffects(18767);
  EXPECT_EQ(afterEffects.portNote()->text(), q("当前服务端 Gateway Port：18767。After Effects 面板无需填写端口。"));
  EXPECT_EQ(blenderStartCaption(20000),
            q("回到 Blender 的 3D 视图，打开右侧侧栏（Sidebar），选择 qel-agent，填入 Gateway Port 20000 后点击 Start。"));
  EXPECT_TRUE(blenderGuideScene(true, 20000).texts().contains(q("20000")));
  for (qint64 port : {18769, 20000}) {
    for (const QString& text : blenderGuideScene(false, port).texts()) {
      EXPECT_FALSE(text.contains(QString::number(port))) << "the preferences mock-up shows no port";
    }
  }
  // The mock-ups keep the card's 76 : 27 at any width: the canvas is never cut short.
  for (int width : {420, 760}) {
    BlenderGuides guides(18769);
    // heightForWidth sizes the window to exactly the height the guides ask for at each width.
    guides.resize(width, guides.heightForWidth(width));
    guides.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&guides));
    const auto mockups = guides.findChildren<GuideMockup*>();
    ASSERT_EQ(mockups.size(), 2);
    for (GuideMockup* mockup : mockups) {
      // The aspect check allows 1 px of rounding. A mock-up 380 px wide must be about 135 px high,
      // since 380 × 27 / 76 = 135. Each mock-up must also be wider than a third of the window, for
      // example more than 140 px at 420.
      EXPECT_NEAR(mockup->height(), mockup->width() * 27.0 / 76.0, 1.0) << "at a width of " << width;
      EXPECT_GT(mockup->width(), width / 3) << "at a width of " << width;
    }
  }
  // Every mock-up stays inside its canvas.
  for (const MockupScene& scene : {afterEffectsGuideScene(false), afterEffectsGuideScene(true),
                                   blenderGuideScene(false, 18769), blenderGuideScene(true, 18769)}) {
    for (const auto& item : scene.items) {
      // A text item is measured by its rect and any other item by its path's bounds. Both are cut
      // to the clip's bounds when a clip is set, then must lie within 0..mockupWidth by
      // 0..mockupHeight.
      QRectF box = item.kind == MockupItem::Kind::text ? item.rect : item.path.boundingRect();
      if (item.clip) box = box.intersected(item.clip->boundingRect());
      EXPECT_TRUE(QRectF(0, 0, mockupWidth, mockupHeight).contains(box)) << item.text.toStdString();
    }
  }
}

}  // namespace
}  // namespace tarrow::manager::installpanes
