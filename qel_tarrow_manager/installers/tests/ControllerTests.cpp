/*
 * Checks the Qt controllers that sit between the views and the installer works. Each controller
 * holds listings, a set of selected versions, a busy flag and a result message, runs one operation
 * at a time through injected work functions that return QFuture, and publishes its state through
 * changed(). Fake works built from ready() or Pending futures drive the selection rules, the busy
 * refusals and the warnings without touching disk. RealWorksTest builds InstallerControllers over
 * a temporary home and applications folder, runs the real works and checks the listings after each
 * operation.
 */
#include "InstallerTestSupport.h"
#include "tarrow/manager/installers/InstallerWorks.h"
#include "tarrow/manager/testing/PendingFuture.h"

#include <QPromise>
#include <QFuture>
#include <QMetaProperty>
#include <gtest/gtest.h>
#include <memory>

namespace tarrow::manager {
namespace {

using testing::ensureApplication;
using testing::Pending;
using testing::ready;
using testing::runOperation;
using testing::runUntil;
using testing::sourceServicesRoot;
using testing::TempDir;

std::string text(const std::optional<QString>& message) { return message ? message->toStdString() : "<none>"; }

class ControllerTest : public ::testing::Test {
 protected:
  // An application object is ensured before any controller is built.
  ControllerTest() { ensureApplication(); }
};

// ---- After Effects ----------------------------------------------------------------

std::vector<AfterEffectsVersionListing> afterEffectsListings() {
  // One listing for each status (ours, empty, unrecognized), so every count starts at one.
  return {{"2024", "/A/2024", AfterEffectsInstallStatus::ours},
          {"2025", "/A/2025", AfterEffectsInstallStatus::empty},
          {"26.0", "/A/26.0", AfterEffectsInstallStatus::unrecognized}};
}

// With no works the controller starts empty and idle. After listings arrive, resetSelection ticks
// the ours and empty versions, and ticking an unrecognized version asks for confirmation before it
// joins the selection.
TEST_F(ControllerTest, AfterEffectsSelectionCountsAndOverwriteConfirmation) {
  AfterEffectsInstallController controller({});
  EXPECT_TRUE(controller.listings().empty());
  EXPECT_FALSE(controller.isBusy() || controller.resultIsWarning());
  EXPECT_FALSE(controller.resultMessage() || controller.pendingUnrecognized());
  EXPECT_EQ(controller.installedCount() + controller.unrecognizedCount() + controller.installCount() +
                controller.uninstallCount(),
            0);

  int changes = 0;
  QObject::connect(&controller, &AfterEffectsInstallController::changed, [&] { ++changes; });
  controller.setListings(afterEffectsListings());
  // resetSelection derives the ticks from statuses: 2024 (ours) and 2025 (empty) are selected, and
  // 26.0 (unrecognized) is not.
  controller.resetSelection();
  EXPECT_GT(changes, 0);
  EXPECT_EQ(controller.selectedVersions(), (std::set<std::string>{"2024", "2025"}));
  // Here installCount is the 2 selected versions, while uninstallCount is 1, only 2024 being ours
  // among them.
  EXPECT_EQ(controller.installCount(), 2);
  EXPECT_EQ(controller.uninstallCount(), 1);
  EXPECT_EQ(controller.installedCount(), 1);
  EXPECT_EQ(controller.unrecognizedCount(), 1);

  // Ticking an unrecognized version parks it in pendingUnrecognized instead of selecting it.
  controller.setSelected("26.0", true);
  EXPECT_EQ(controller.pendingUnrecognized(), QString("26.0"));
  EXPECT_EQ(controller.selectedVersions().count("26.0"), 0u);
  // Confirming moves the pending version into the selection and clears the pending value.
  controller.confirmOverwrite();
  EXPECT_EQ(controller.selectedVersions().count("26.0"), 1u);
  EXPECT_FALSE(controller.pendingUnrecognized());

  // Unticking and ticking again asks for confirmation again; an earlier confirmation does not
  // carry over.
  controller.setSelected("26.0", false);
  controller.setSelected("26.0", true);
  controller.setPendingUnrecognized(std::nullopt);  // the confirmation was cancelled
  EXPECT_EQ(controller.selectedVersions().count("26.0"), 0u);
  // Unticking while a confirmation is pending drops the pending version.
  controller.setSelected("26.0", true);
  controller.setSelected("26.0", false);
  EXPECT_FALSE(controller.pendingUnrecognized());

  auto before = controller.selectedVersions();
  // A version that is not in the listings is ignored by this controller.
  controller.setSelected("1999", true);
  EXPECT_EQ(controller.selectedVersions(), before);
}

// While an install is pending, a second install and an uninstall both finish at once without
// calling their works. When the first install resolves, the controller rescans, rebuilds the
// selection and reports success.
TEST_F(ControllerTest, AfterEffectsIgnoresASecondOperationWhileBusy) {
  Pending<AfterEffectsInstallOutcome> pending;
  int installs = 0, lists = 0;
  AfterEffectsInstallController controller(
      {[&] {
         ++lists;
         return ready(afterEffectsListings());
       },
       [&](fs::path, std::string, std::vector<std::string>) {
         ++installs;
         return pending.future();
       },
       [&](std::vector<std::string>) { return ready(AfterEffectsInstallOutcome::failed("x")); }});

  bool firstDone = false;
  controller.install(fs::path("/root"), std::string("aftereffects/panel"), [&] { firstDone = true; });
  EXPECT_TRUE(controller.isBusy());
  // The refused calls still invoke their completion callbacks, which is what lets runOperation
  // return true.
  EXPECT_TRUE(runOperation([&](auto done) { controller.install(fs::path("/root"), std::string("p"), done); }));
  EXPECT_TRUE(runOperation([&](auto done) { controller.uninstall(done); }));
  EXPECT_EQ(installs, 1);
  EXPECT_FALSE(firstDone);

  pending.resolve(AfterEffectsInstallOutcome::installed({"2025"}));
  ASSERT_TRUE(runUntil([&] { return firstDone; }));
  EXPECT_FALSE(controller.isBusy());
  EXPECT_FALSE(controller.resultIsWarning());
  EXPECT_EQ(text(controller.resultMessage()).rfind("已为 After Effects 2025 安装 qel-agent。", 0), 0u);
  // The list work runs once, after the install resolves, and never at construction.
  EXPECT_EQ(lists, 1);
  EXPECT_EQ(controller.listings(), afterEffectsListings());
  // The selection was empty before the install; the rescan re-derives it from statuses, giving
  // 2024 and 2025.
  EXPECT_EQ(controller.selectedVersions(), (std::set<std::string>{"2024", "2025"}));
}

// A missing root, an empty payload and a missing payload each produce a warning without calling
// install, yet each one still rescans, so the list work runs three times.
TEST_F(ControllerTest, AfterEffectsWithoutPayloadWarnsAndRescans) {
  int installs = 0, lists = 0;
  AfterEffectsInstallController controller({[&] {
                                              ++lists;
                                              return ready(afterEffectsListings());
                                            },
                                            [&](fs::path, std::string, std::vector<std::string>) {
                                              ++installs;
                                              return ready(AfterEffectsInstallOutcome::installed({}));
                                            },
                                            {}});
  for (auto [root, payload] : {std::pair<std::optional<fs::path>, std::optional<std::string>>{std::nullopt, "p"},
                               {fs::path("/r"), std::string()},
                               {fs::path("/r"), std::nullopt}}) {
    ASSERT_TRUE(runOperation([&](auto done) { controller.install(root, payload, done); }));
    EXPECT_EQ(text(controller.resultMessage()), "没有可用的 After Effects 面板载荷。");
    EXPECT_TRUE(controller.resultIsWarning());
    EXPECT_FALSE(controller.isBusy());
  }
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(lists, 3);
}

// The real works on a temporary home, applications folder and the development payload.
class RealWorksTest : public ControllerTest {
 protected:
  // Starts from the fixed environment for the fake home, then points the applications and scratch
  // folders into temp and marks every folder writable, so installs take the user runner.
  RealWorksTest() {
    auto made = InstallerEnvironment::fixed(home, {});
    made.applicationsFolder = temp / "Applications";
    made.fileAccess.temporaryFolder = temp / "tmp";
    made.fileAccess.isWritableFolder = [](const fs::path&) { return true; };
    fs::create_directories(temp / "tmp");
    environment = std::make_shared<InstallerEnvironment>(made);
  }

  // The works read the shared environment when they run, so edits made to it later, as in the
  // pointer test, take effect at the next refresh.
  void makeControllers() { controllers = InstallerControllers::create(environment, &owner); }

  void afterEffectsInstallation(const std::string& version) {
    fs::path folder = temp / "Applications" / ("Adobe After Effects " + version);
    fs::create_directories(folder / ("Adobe After Effects " + version + ".app"));
    fs::create_directories(folder / "Scripts" / "ScriptUI Panels");
  }

  // Does a rescan by hand: it runs the list work, waits for its future, then applies the listings
  // and resets the selection.
  void rescanAfterEffects() {
    auto* controller = controllers.afterEffectsInstaller;
    auto future = controller->works().listWork();
    ASSERT_TRUE(runUntil([&] { return future.isFinished(); }));
    controller->setListings(future.result());
    controller->resetSelection();
  }

  TempDir temp;
  fs::path home = temp / "home";
  std::shared_ptr<InstallerEnvironment> environment;
  QObject owner;
  InstallerControllers controllers;
};

// A real install of the source payload turns the listing to ours, keeps 2025 selected and puts the
// .jsxinc file in the panel folder.
TEST_F(RealWorksTest, AfterEffectsInstallsThePanelAndPublishesTheNewState) {
  afterEffectsInstallation("2025");
  makeControllers();
  auto* controller = controllers.afterEffectsInstaller;
  ASSERT_EQ(controller->parent(), &owner);
  rescanAfterEffects();
  ASSERT_EQ(controller->selectedVersions(), std::set<std::string>{"2025"});

  ASSERT_TRUE(runOperation(
      [&](auto done) { controller->install(sourceServicesRoot(), std::string("aftereffects/panel"), done); }));
  EXPECT_FALSE(controller->resultIsWarning()) << text(controller->resultMessage());
  EXPECT_EQ(controller->listings().at(0).status, AfterEffectsInstallStatus::ours);
  EXPECT_EQ(controller->selectedVersions(), std::set<std::string>{"2025"});
  EXPECT_TRUE(fs::exists(controller->listings().at(0).scriptUIPanelsURL / "qel-agent.jsxinc"));
}

// With every folder unwritable the privileged runner is used, and its cancellation comes back as a
// warning; the listing stays empty and the selection survives.
TEST_F(RealWorksTest, AfterEffectsCancelledAuthorizationIsAWarning) {
  afterEffectsInstallation("2025");
  environment->fileAccess.isWritableFolder = [](const fs::path&) { return false; };
  environment->fileAccess.privilegedRunner = [](const AfterEffectsFileAccess::ShellCommand&) {
    throw PanelFileError("已取消管理员授权。请重新操作并在系统窗口中完成授权。", PanelFileError::cancelledCode);
  };
  makeControllers();
  auto* controller = controllers.afterEffectsInstaller;
  rescanAfterEffects();
  // 2025 is empty, so ticking it again rejoins the selection without any confirmation.
  controller->setSelected("2025", false);
  controller->setSelected("2025", true);
  ASSERT_TRUE(runOperation(
      [&](auto done) { controller->install(sourceServicesRoot(), std::string("aftereffects/panel"), done); }));
  EXPECT_TRUE(controller->resultIsWarning());
  EXPECT_EQ(text(controller->resultMessage()), "安装失败：已取消管理员授权。请重新操作并在系统窗口中完成授权。");
  EXPECT_EQ(controller->listings().at(0).status, AfterEffectsInstallStatus::empty);
  EXPECT_EQ(controller->selectedVersions(), std::set<std::string>{"2025"});
}

// ---- Blender ----------------------------------------------------------------------

TEST_F(ControllerTest, BlenderRefreshSelectsEmptyAndOwnVersions) {
  std::vector<BlenderVersionListing> listings = {{"3.6", "/b/3.6", "/b/3.6/q", BlenderInstallStatus::unrecognized},
                                                 {"4.1", "/b/4.1", "/b/4.1/q", BlenderInstallStatus::empty},
                                                 {"4.2", "/b/4.2", "/b/4.2/q", BlenderInstallStatus::ours}};
  int installs = 0;
  BlenderInstallController controller({[&] { return ready(listings); },
                                       [&](fs::path, std::string, std::vector<std::string>) {
                                         ++installs;
                                         return ready(BlenderInstallOutcome::installed({}));
                                       },
                                       {}});
  EXPECT_EQ(controller.installCount() + controller.installedCount(), 0);
  // Changing a tick before the first refresh leaves no trace, because refresh re-derives the
  // selection.
  controller.setSelected("3.6", false);
  ASSERT_TRUE(runOperation([&](auto done) { controller.refresh(done); }));
  EXPECT_EQ(controller.listings(), listings);
  EXPECT_EQ(controller.selectedVersions(), (std::set<std::string>{"4.1", "4.2"}));
  EXPECT_EQ(controller.installCount(), 2);
  EXPECT_EQ(controller.uninstallCount(), 1);
  EXPECT_EQ(controller.installedCount(), 1);
  EXPECT_EQ(controller.unrecognizedCount(), 1);

  // This controller selects an unrecognized version straight away, with no pending confirmation,
  // so installCount rises to 3.
  controller.setSelected("3.6", true);
  EXPECT_EQ(controller.installCount(), 3);
  // An unlisted version stays in the selection but does not add to installCount, which counts only
  // listed versions.
  controller.setSelected("9.9", true);
  EXPECT_EQ(controller.selectedVersions().count("9.9"), 1u);
  EXPECT_EQ(controller.installCount(), 3);

  // A missing root is a warning, and the rescan that follows resets the ticks to 4.1 and 4.2,
  // dropping 3.6 and 9.9.
  ASSERT_TRUE(runOperation([&](auto done) { controller.install(std::nullopt, std::string("p"), done); }));
  EXPECT_EQ(text(controller.resultMessage()), "没有可用的 Blender 插件载荷。");
  EXPECT_TRUE(controller.resultIsWarning());
  EXPECT_FALSE(controller.isBusy());
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(controller.selectedVersions(), (std::set<std::string>{"4.1", "4.2"}));
  // setResult with no message clears the result.
  controller.setResult(std::nullopt, false);
  EXPECT_FALSE(controller.resultMessage());
}

// The same busy rule holds here: the refused uninstall never reaches its work, and no result
// appears until the first install resolves.
TEST_F(ControllerTest, BlenderIgnoresASecondOperationWhileBusy) {
  Pending<BlenderInstallOutcome> pending;
  int installs = 0, uninstalls = 0;
  BlenderInstallController controller({[] { return ready(std::vector<BlenderVersionListing>{}); },
                                       [&](fs::path, std::string, std::vector<std::string>) {
                                         ++installs;
                                         return pending.future();
                                       },
                                       [&](std::vector<std::string>) {
                                         ++uninstalls;
                                         return ready(BlenderInstallOutcome::failed("x"));
                                       }});
  bool firstDone = false;
  controller.install(fs::path("/root"), std::string("blender"), [&] { firstDone = true; });
  EXPECT_TRUE(controller.isBusy());
  EXPECT_TRUE(runOperation([&](auto done) { controller.install(fs::path("/root"), std::string("p"), done); }));
  EXPECT_TRUE(runOperation([&](auto done) { controller.uninstall(done); }));
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(uninstalls, 0);
  EXPECT_FALSE(controller.resultMessage());

  pending.resolve(BlenderInstallOutcome::installed({"4.1"}));
  ASSERT_TRUE(runUntil([&] { return firstDone; }));
  EXPECT_FALSE(controller.isBusy());
  EXPECT_FALSE(controller.resultIsWarning());
  EXPECT_EQ(text(controller.resultMessage()).rfind("已为 Blender 4.1 安装 qel-agent。", 0), 0u);
}

// The views bind to the controllers through their properties; each property announces
// itself through changed(), and only the confirming controllers have a pending version.
TEST_F(ControllerTest, ControllersPublishTheirPropertiesThroughChanged) {
  AfterEffectsInstallController afterEffects({});
  BlenderInstallController blender({});
  PluginActionController houdini({});
  struct Row {
    QObject* controller;
    bool confirms;
  };
  for (const Row& row : {Row{&afterEffects, true}, Row{&blender, false}, Row{&houdini, true}}) {
    const QMetaObject* meta = row.controller->metaObject();
    SCOPED_TRACE(meta->className());
    for (const char* name : {"selectedVersions", "isBusy", "resultMessage", "resultIsWarning", "installedCount",
                             "unrecognizedCount", "installCount", "uninstallCount", "pendingUnrecognized"}) {
      int index = meta->indexOfProperty(name);
      // The property must exist exactly when its name is not pendingUnrecognized or the controller
      // confirms.
      bool expected = std::string(name) != "pendingUnrecognized" || row.confirms;
      ASSERT_EQ(index >= 0, expected) << name;
      if (!expected) continue;
      QMetaProperty property = meta->property(index);
      EXPECT_TRUE(property.hasNotifySignal()) << name;
      EXPECT_EQ(std::string(property.notifySignal().name().constData()), "changed") << name;
    }
    EXPECT_EQ(row.controller->property("isBusy").toBool(), false);
    EXPECT_EQ(row.controller->property("installCount").toInt(), 0);
  }
  // A pending value set directly is read back unchanged.
  houdini.setPendingUnrecognized(QString("21.0"));
  EXPECT_EQ(houdini.pendingUnrecognized(), QString("21.0"));
}

// The 3.6 add-on folder exists but is empty, so it scans as unrecognized. Ticking it makes install
// refuse with a warning, and the rescan after that refusal leaves only 4.1 ticked.
TEST_F(RealWorksTest, BlenderRefusesAnUnrecognizedTickAndInstallsTheRest) {
  fs::path versions = home / "Library" / "Application Support" / "Blender";
  fs::create_directories(versions / "3.6" / "scripts" / "addons" / "qel_tarrow_blender");
  fs::create_directories(versions / "4.1");
  makeControllers();
  auto* controller = controllers.blenderInstaller;
  ASSERT_TRUE(runOperation([&](auto done) { controller->refresh(done); }));
  controller->setSelected("3.6", true);
  ASSERT_TRUE(runOperation(
      [&](auto done) { controller->install(sourceServicesRoot(), std::string("blender/qel_tarrow_blender"), done); }));
  EXPECT_TRUE(controller->resultIsWarning());
  EXPECT_EQ(text(controller->resultMessage()).rfind("发现未识别的 Blender 插件目录，未覆盖：", 0), 0u);
  EXPECT_EQ(controller->selectedVersions(), std::set<std::string>{"4.1"});

  // The second install succeeds for 4.1 alone; listing index 1 is 4.1 in natural order.
  ASSERT_TRUE(runOperation(
      [&](auto done) { controller->install(sourceServicesRoot(), std::string("blender/qel_tarrow_blender"), done); }));
  EXPECT_FALSE(controller->resultIsWarning());
  EXPECT_EQ(text(controller->resultMessage()).rfind("已为 Blender 4.1 安装 qel-agent。", 0), 0u);
  EXPECT_EQ(controller->listings().at(1).status, BlenderInstallStatus::ours);
  EXPECT_EQ(controller->installedCount(), 1);

  // With nothing ticked, uninstall warns instead of running.
  controller->setSelected("4.1", false);
  ASSERT_TRUE(runOperation([&](auto done) { controller->uninstall(done); }));
  EXPECT_EQ(text(controller->resultMessage()), "请先勾选要卸载的 Blender 版本。");
  EXPECT_TRUE(controller->resultIsWarning());
}

// ---- Houdini package --------------------------------------------------------------

HoudiniScanResult houdiniScan() {
  // The 20.5 path carries detours but matches the recorded pointer once normalized, so it is the
  // only recorded version; 20.0 is ours by status but unrecorded.
  HoudiniScanResult result;
  result.versions = {{"19.5", "/h/19.5/packages/p.json", HoudiniPointerStatus::empty},
                     {"20.5", "/h/20.5/./packages/x/../p.json", HoudiniPointerStatus::ours},
                     {"20.0", "/h/20.0/packages/p.json", HoudiniPointerStatus::ours},
                     {"21.0", "/h/21.0/packages/p.json", HoudiniPointerStatus::unrecognized}};
  result.recordedPointerPaths = {"/h/20.5/packages/p.json"};
  return result;
}

// installedCount counts ours statuses (20.0 and 20.5), while uninstallCount counts only selected
// versions whose pointer is recorded, which leaves just 20.5.
TEST_F(ControllerTest, HoudiniCountsUseTheRecordedPointers) {
  PluginActionController controller({[] { return ready(houdiniScan()); }, {}, {}});
  EXPECT_TRUE(controller.recordedPointerPaths().empty());
  ASSERT_TRUE(runOperation([&](auto done) { controller.refresh(done); }));
  EXPECT_EQ(controller.selectedVersions(), (std::set<std::string>{"19.5", "20.0", "20.5"}));
  EXPECT_EQ(controller.installedCount(), 2);
  EXPECT_EQ(controller.unrecognizedCount(), 1);
  EXPECT_EQ(controller.installCount(), 3);
  EXPECT_EQ(controller.uninstallCount(), 1);

  // Like the panel controller, this one parks an unrecognized tick until confirmOverwrite.
  controller.setSelected("21.0", true);
  EXPECT_EQ(controller.pendingUnrecognized(), QString("21.0"));
  controller.confirmOverwrite();
  EXPECT_EQ(controller.installCount(), 4);
  // 22.0 is not listed and 19.5 is already ticked, so neither changes installCount.
  controller.setSelected("22.0", true);
  controller.setSelected("19.5", true);
  EXPECT_EQ(controller.installCount(), 4);
  // The arguments fill the summary in order: versions found, installed, unrecognized.
  EXPECT_EQ(PluginActionController::scanSummary(3, 1, 0).toStdString(), "扫描到 3 个版本 · 已安装 1 个 · 未识别 0 个");
}

TEST_F(ControllerTest, HoudiniMissingRootOrPayloadWarnsAndTicksOwnVersions) {
  int installs = 0;
  Pending<HoudiniScanResult> slowScan;
  bool slow = false;
  PluginActionController controller({[&] { return slow ? slowScan.future() : ready(houdiniScan()); },
                                     [&](fs::path, std::string, std::vector<std::string>) {
                                       ++installs;
                                       return ready(HoudiniPackageOutcome::installSucceeded({}, "", ""));
                                     },
                                     {}});
  // With no root the install work is never called; the rescan that follows ticks only the ours
  // versions, leaving the empty 19.5 unticked.
  ASSERT_TRUE(runOperation([&](auto done) { controller.install(std::nullopt, std::nullopt, done); }));
  EXPECT_EQ(text(controller.resultMessage()), "没有可用的 tarrows 根。");
  EXPECT_TRUE(controller.resultIsWarning());
  EXPECT_EQ(controller.selectedVersions(), (std::set<std::string>{"20.0", "20.5"}));
  ASSERT_TRUE(runOperation([&](auto done) { controller.install(fs::path("/r"), std::string(), done); }));
  EXPECT_EQ(text(controller.resultMessage()), "找不到执行器载荷。");
  EXPECT_EQ(installs, 0);

  // Busy covers the rescan: a second install while it runs is ignored.
  slow = true;
  bool done = false;
  // The install work resolves at once, so the success message appears while the slow rescan still
  // keeps the controller busy.
  controller.install(fs::path("/r"), std::string("houdini/executor"), [&] { done = true; });
  const std::string installed = "已为 0 个版本写入插件指针。请重启 Houdini 后生效。Start 和网关仍要自己做。";
  ASSERT_TRUE(runUntil([&] { return text(controller.resultMessage()) == installed; }));
  // This call is refused while busy, so the install count stays at 1.
  EXPECT_TRUE(runOperation([&](auto finished) { controller.install(fs::path("/r"), std::string("x"), finished); }));
  EXPECT_EQ(installs, 1);
  EXPECT_TRUE(controller.isBusy());
  slowScan.resolve(houdiniScan());
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_FALSE(controller.isBusy());
  // dismissResult clears the message.
  controller.dismissResult();
  EXPECT_FALSE(controller.resultMessage());
}

// Three bare preference folders scan as empty and are all ticked, and installing writes a pointer
// for each. Uninstalling the one ticked version, 20.5, empties it, and the rescan then ticks the
// versions still ours, 19.5 and 20.0.
TEST_F(RealWorksTest, HoudiniInstallAndUninstallTickTheOwnVersions) {
  fs::path preferences = home / "Library" / "Preferences" / "houdini";
  for (const char* version : {"19.5", "20.0", "20.5"}) fs::create_directories(preferences / version);
  makeControllers();
  auto* controller = controllers.pluginActions;
  ASSERT_TRUE(runOperation([&](auto done) { controller->refresh(done); }));
  ASSERT_EQ(controller->installCount(), 3);
  ASSERT_TRUE(runOperation(
      [&](auto done) { controller->install(sourceServicesRoot(), std::string("houdini/executor"), done); }));
  EXPECT_FALSE(controller->resultIsWarning()) << text(controller->resultMessage());
  EXPECT_EQ(text(controller->resultMessage()), "已为 3 个版本写入插件指针。请重启 Houdini 后生效。Start 和网关仍要自己做。");
  EXPECT_EQ(controller->installedCount(), 3);
  EXPECT_EQ(controller->uninstallCount(), 3);

  controller->setSelected("19.5", false);
  controller->setSelected("20.0", false);
  ASSERT_TRUE(runOperation([&](auto done) { controller->uninstall(done); }));
  EXPECT_EQ(text(controller->resultMessage()), "已卸载。若 Houdini 仍在运行，请重启后才卸干净。");
  EXPECT_EQ(controller->selectedVersions(), (std::set<std::string>{"19.5", "20.0"}));
  EXPECT_EQ(controller->listings().at(2).status, HoudiniPointerStatus::empty);

  // "../" climbs out of the services root; the refusal names the resolved parent folder and is a
  // warning.
  ASSERT_TRUE(runOperation([&](auto done) { controller->install(sourceServicesRoot(), std::string("../"), done); }));
  EXPECT_EQ(text(controller->resultMessage()), "找不到执行器载荷：" + sourceServicesRoot().parent_path().string());
  EXPECT_TRUE(controller->resultIsWarning());
}

// The executor path is QEL_TARROWS_ROOT joined with houdini/executor, and a trailing slash makes
// no difference; an empty or absent variable gives no path.
TEST(InstallerWorks, DevelopmentExecutorFollowsTheEnvironment) {
  EXPECT_EQ(developmentExecutorURL({{"QEL_TARROWS_ROOT", "/src/kit"}}), fs::path("/src/kit/houdini/executor"));
  EXPECT_EQ(developmentExecutorURL({{"QEL_TARROWS_ROOT", "/src/kit/"}}), fs::path("/src/kit/houdini/executor"));
  EXPECT_EQ(developmentExecutorURL({{"QEL_TARROWS_ROOT", ""}}), std::nullopt);
  EXPECT_EQ(developmentExecutorURL({}), std::nullopt);
}

// A pointer naming the development executor is ours only while the variable points at that root;
// with the variable gone the same file scans as unrecognized.
TEST_F(RealWorksTest, HoudiniPointerAtTheDevelopmentExecutorIsOursWithTheVariableSet) {
  fs::path preferences = home / "Library" / "Preferences" / "houdini";
  testing::writeFile(preferences / "20.5" / "packages" / "qel-tarrow-plugin-houdini.json",
                     R"({"path": "/src/kit/houdini/executor"})");
  // The environment is a function, called again at each refresh, so swapping it changes what the
  // next scan sees.
  environment->environment = [] { return std::map<std::string, std::string>{{"QEL_TARROWS_ROOT", "/src/kit"}}; };
  makeControllers();
  ASSERT_TRUE(runOperation([&](auto done) { controllers.pluginActions->refresh(done); }));
  EXPECT_EQ(controllers.pluginActions->installedCount(), 1);
  environment->environment = [] { return std::map<std::string, std::string>{}; };
  ASSERT_TRUE(runOperation([&](auto done) { controllers.pluginActions->refresh(done); }));
  EXPECT_EQ(controllers.pluginActions->unrecognizedCount(), 1);
}

// ---- Houdini mouse buttons --------------------------------------------------------

TEST_F(ControllerTest, MouseKeysRunOneAtATime) {
  Pending<HoudiniMousePanOutcome> pending;
  int runs = 0;
  HoudiniMousePanWork swap = [&](std::vector<std::string>) {
    ++runs;
    return pending.future();
  };
  HoudiniMousePanWork reset = [&](std::vector<std::string>) {
    ++runs;
    return ready(HoudiniMousePanOutcome{HoudiniMousePanOutcome::Kind::failed,
                                        HoudiniMousePanOutcome::Failure::noneSelected, {}, {}});
  };
  // The controller keeps both works and hands them back through swapWork and resetWork, to be
  // passed into run.
  HoudiniMouseKeysController controller(swap, reset);
  bool done = false;
  controller.run({"20.5"}, controller.swapWork(), [&] { done = true; });
  EXPECT_TRUE(controller.isBusy());
  EXPECT_TRUE(runOperation([&](auto finished) { controller.run({"20.5"}, controller.resetWork(), finished); }));
  EXPECT_EQ(runs, 1);
  pending.resolve({HoudiniMousePanOutcome::Kind::swapped, HoudiniMousePanOutcome::Failure::none, {"20.5"}, {}});
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(text(controller.resultMessage()), "已为 1 个版本写入鼠标对调。请重启 Houdini 后生效。");
  EXPECT_FALSE(controller.resultIsWarning());
  EXPECT_FALSE(controller.isBusy());

  // An empty version list ends in the select-first warning.
  ASSERT_TRUE(runOperation([&](auto finished) { controller.run({}, controller.resetWork(), finished); }));
  EXPECT_EQ(text(controller.resultMessage()), "请先勾选要修改的版本。");
  EXPECT_TRUE(controller.resultIsWarning());
}

// Swapping writes a single HOUDINI_MMB_PAN line into houdini.env; resetting leaves that file empty
// rather than deleting it.
TEST_F(RealWorksTest, MouseKeysSwapWritesTheEnvironmentFile) {
  fs::path version = home / "Library" / "Preferences" / "houdini" / "20.5";
  fs::create_directories(version);
  makeControllers();
  auto* controller = controllers.mouseKeys;
  ASSERT_TRUE(runOperation([&](auto done) { controller->run({"20.5"}, controller->swapWork(), done); }));
  EXPECT_EQ(testing::readFile(version / "houdini.env"), "HOUDINI_MMB_PAN = 0\n");
  ASSERT_TRUE(runOperation([&](auto done) { controller->run({"20.5"}, controller->resetWork(), done); }));
  EXPECT_EQ(text(controller->resultMessage()), "已为 1 个版本恢复默认鼠标按键。请重启 Houdini 后生效。");
  EXPECT_EQ(fs::file_size(version / "houdini.env"), 0u);
}

}  // namespace
}  // namespace tarrow::manager
