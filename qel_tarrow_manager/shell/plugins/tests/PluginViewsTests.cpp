// The Houdini plug-in views driven through their widgets offscreen: the pane and its
// host over controllers whose works the test releases, the plug-in window over a real
// ServerManager, the mouse card, the guides, and one install and removal through the
// real package controller in a temporary home folder.
#include "TestSupport.h"
#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/installers/HoudiniMouseKeysController.h"
#include "tarrow/manager/installers/PluginActionController.h"
#include "tarrow/manager/kit/Cards.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/kit/VersionViews.h"
#include "tarrow/manager/plugins/HoudiniGuideArt.h"
#include "tarrow/manager/plugins/PluginGuides.h"
#include "tarrow/manager/plugins/PluginPaneHost.h"
#include "tarrow/manager/plugins/PluginSheetView.h"
#include "tarrow/manager/shell/ManagerApplication.h"
#include "tarrow/manager/shell/ServiceOverflowMenu.h"
#include "tarrow/manager/testing/PendingFuture.h"
#include "tarrow/manager/testing/WidgetTestSupport.h"

#include <QApplication>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarrow::manager::plugins {
namespace {

using testing::kWaitMs;
using testing::Pending;
using testing::ready;
using testing::runUntil;
using testing::TempDir;
using testing::writeFile;

// Turns a UTF-8 literal into a QString, so the Chinese texts in these tests compare as written.
QString q(const char* text) { return QString::fromUtf8(text); }
std::string shown(const std::optional<QString>& text) { return text ? text->toStdString() : "<none>"; }

// A made-up root: the fake scan only returns these paths, and nothing is read or written there.
const fs::path kPointers = "/prefs/houdini";
fs::path pointerOf(const std::string& version) {
  // The same file name the end-to-end fixture checks on disk under a real preferences folder.
  return kPointers / version / "packages" / "qel-tarrow-plugin-houdini.json";
}

// 19.5 is ours and recorded, 20.0 ours but not recorded, 20.5 free, 21.0 foreign.
HoudiniScanResult mixedScan() {
  // The second member lists the recorded pointer files. Only 19.5's is recorded, and the tests
  // below expect an uninstall count of 1 from it.
  return {{{"19.5", pointerOf("19.5"), HoudiniPointerStatus::ours},
           {"20.0", pointerOf("20.0"), HoudiniPointerStatus::ours},
           {"20.5", pointerOf("20.5"), HoudiniPointerStatus::empty},
           {"21.0", pointerOf("21.0"), HoudiniPointerStatus::unrecognized}},
          {pointerOf("19.5").string()}};
}

// Package works that record their calls; install waits for the test when asked to.
struct FakePackageWorks {
  // Counts calls to the scan work; tests wait on it to know that a host refreshed.
  int scans = 0;
  HoudiniScanResult scan = mixedScan();
  // Each install call's root, payload and versions, in call order.
  std::vector<std::tuple<fs::path, std::string, std::vector<std::string>>> installs;
  std::vector<std::vector<std::string>> uninstalls;
  // When set, install returns this pending future, so the controller stays busy until the test
  // resolves it.
  std::optional<Pending<HoudiniPackageOutcome>> pendingInstall;

  // The three callbacks in order: scan, install, uninstall. Each records its call before
  // returning.
  PluginActionWorks works() {
    return {[this] {
              ++scans;
              return ready(scan);
            },
            [this](fs::path root, std::string payload, std::vector<std::string> versions) {
              installs.emplace_back(root, payload, versions);
              if (pendingInstall) return pendingInstall->future();
              // Without a pending install, success is reported for exactly the versions asked for.
              return ready(HoudiniPackageOutcome::installSucceeded(versions, "/record", "/copy"));
            },
            [this](std::vector<std::string> versions) {
              uninstalls.push_back(versions);
              // Uninstall always fails with noRecord, which the busy test uses for its
              // warning-tone case.
              return ready(HoudiniPackageOutcome::uninstallFailed(HoudiniPackageOutcome::Failure::noRecord));
            }};
  }
};

class PluginViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test needs a widget application; reduced motion is forced on here and cleared again in
    // TearDown.
    testing::ensureWidgetApplication();
    kit::setReduceMotionOverride(true);
  }
  void TearDown() override { kit::setReduceMotionOverride(std::nullopt); }

  // A manager over a catalog of `entries` with a home folder of its own.
  void load(const std::string& catalog, std::map<std::string, std::string> environment = {}) {
    // Each call replaces the bundle, context and manager; they are fixture members, so hosts made
    // later use them.
    bundle = testing::makeFakeBundle(dir.path(), catalog);
    context = testing::makeContext(dir / "home", bundle.bundleFolder);
    context->environment = std::move(environment);
    manager = std::make_unique<ServerManager>(context);
  }

  // Builds a one-server catalog with the id houdini. The plugin block is added only when a payload
  // is given, so nullopt yields a server without a plug-in definition.
  static std::string houdiniEntry(const std::optional<std::string>& payload) {
    nlohmann::json entry = {{"id", "houdini"}, {"displayName", "Houdini"}, {"api", "exec-tarrow-v1"},
                            {"runtime", "managed-process"}, {"baseURL", "http://127.0.0.1:18765/"},
                            {"start", {{"argv", {"Nodewarden"}}}}};
    if (payload) entry["plugin"] = {{"kind", "houdini-package-v1"}, {"payload", *payload}};
    return nlohmann::json({{"servers", {entry}}}).dump();
  }

  // A host over `controller` for the catalog's Houdini runtime, shown in its own window.
  std::unique_ptr<PluginPaneHost> hostFor(PluginActionController* controller, bool embedded = false) {
    // Section label hidden. A standalone host scrolls and an embedded one does not. The manual
    // clock drives notice timeouts.
    auto host = std::make_unique<PluginPaneHost>(manager.get(), manager->server("houdini"), true, !embedded, embedded,
                                                 controller, nullptr, &clock);
    host->resize(520, 520);
    // show() from code sends a non-spontaneous show event, which makes a non-embedded host refresh
    // its controller.
    host->show();
    return host;
  }

  static void toggle(PluginPane* pane, const std::string& version) {
    kit::VersionRow* row = pane->row(version);
    ASSERT_NE(row, nullptr) << "no row for " << version;
    // The click goes through the row's toggle callback to the controller, as a user's click would.
    QTest::mouseClick(row->checkbox(), Qt::LeftButton);
  }

  static std::optional<QString> noticeText(kit::CardNoticeLayer* layer) {
    // nullopt when the layer shows no notice, so a cleared result compares unequal to any text.
    if (!layer->isShowingNotice()) return std::nullopt;
    return layer->notice()->content().text;
  }

  TempDir dir;
  testing::FakeBundle bundle;
  std::shared_ptr<ManagerContext> context;
  std::unique_ptr<ServerManager> manager;
  kit::ManualNoticeClock clock;
};

TEST_F(PluginViewsTest, PaneLaysItselfOutByItsFlags) {
  // Each case lists the three model flags, then the expected section label, heading and scroll
  // area.
  const struct {
    const char* place;
    bool hidesSectionLabel, scrollsVersions, embedded;
    bool sectionLabel, heading, scrolls;
  } cases[] = {
      {"plug-in window", true, true, false, false, true, true},
      {"guided setup", true, false, true, false, false, false},
      {"embedded wins over the label flag", false, false, true, false, false, false},
      {"card with its label", false, false, false, true, true, false},
  };
  // In the third case the label flag is off, but embedded still hides the label, because build()
  // shows it only when neither flag is set.
  for (const auto& c : cases) {
    PluginPaneModel model;
    model.listings = mixedScan().versions;
    // Counts are given by hand and the pane only shows them, as 4 · 2 · 1 in the summary below.
    model.scannedCount = 4;
    model.installedCount = 2;
    model.unrecognizedCount = 1;
    model.hidesSectionLabel = c.hidesSectionLabel;
    model.scrollsVersions = c.scrollsVersions;
    model.embedded = c.embedded;
    PluginPane pane(model, clock);
    EXPECT_EQ(pane.showsSectionLabel(), c.sectionLabel) << c.place;
    EXPECT_EQ(pane.showsHeading(), c.heading) << c.place;
    EXPECT_EQ(pane.scrollArea() != nullptr, c.scrolls) << c.place;
    // Card chrome depends on embedded alone.
    EXPECT_EQ(pane.showsCardChrome(), !c.embedded) << c.place;
    EXPECT_EQ(pane.scanCountsText(), q("扫描到 4 个版本 · 已安装 2 个 · 未识别 1 个")) << c.place;
    EXPECT_EQ(pane.rows().size(), 4u) << c.place;
  }

  // An empty scan shows its placeholder and zeros; the same pane takes a new model.
  PluginPaneModel empty;
  // A default model: no listings, not busy, no result.
  PluginPane pane(empty, clock);
  EXPECT_TRUE(pane.showsEmptyScan());
  EXPECT_EQ(pane.scanCountsText(), q("扫描到 0 个版本 · 已安装 0 个 · 未识别 0 个"));
  // Nothing is selected, so the will-line has no text.
  EXPECT_FALSE(pane.willLine()->text());
  EXPECT_TRUE(pane.installButton()->isEnabled() && pane.uninstallButton()->isEnabled());
  PluginPaneModel embedded;
  embedded.embedded = true;
  embedded.listings = mixedScan().versions;
  // embedded differs from the empty model's flags, so setModel() tears the pane down and builds it
  // again, this time with rows.
  pane.setModel(embedded);
  EXPECT_FALSE(pane.showsEmptyScan());
  EXPECT_FALSE(pane.showsHeading());
  EXPECT_EQ(pane.rows().size(), 4u);
}

TEST_F(PluginViewsTest, HostMirrorsTheControllerAndRoutesTheRows) {
  load(houdiniEntry("houdini/executor"));
  FakePackageWorks fake;
  PluginActionController controller(fake.works());
  // The host is shown at once, so its show event starts the first scan.
  auto host = hostFor(&controller);
  ASSERT_TRUE(runUntil([&] { return fake.scans == 1 && host->pane()->rows().size() == 4; }))
      << "the host did not scan when it appeared";
  PluginPane* pane = host->pane();
  EXPECT_EQ(pane->scanCountsText(), q("扫描到 4 个版本 · 已安装 2 个 · 未识别 1 个"));
  // Both own versions and the free one are ticked; only the recorded own pointer can
  // be removed.
  EXPECT_TRUE(pane->row("19.5")->isOn() && pane->row("20.0")->isOn() && pane->row("20.5")->isOn());
  EXPECT_FALSE(pane->row("21.0")->isOn());
  // 3 counts both own versions plus the free one; 1 counts only 19.5, whose pointer is recorded.
  EXPECT_EQ(pane->model().installCount, 3);
  EXPECT_EQ(pane->model().uninstallCount, 1);
  EXPECT_EQ(pane->willLine()->text(), q("将安装到 3 个选中版本"));

  // Unticking runs row, then onToggle, then the controller, whose change reaches the host's sync()
  // and setModel(). The listings are equal, so only the pane's sync() reruns on the same rows.
  toggle(pane, "20.5");
  EXPECT_EQ(controller.selectedVersions(), (std::set<std::string>{"19.5", "20.0"}));
  EXPECT_FALSE(pane->row("20.5")->isOn());
  EXPECT_EQ(pane->willLine()->text(), q("将安装到 2 个选中版本"));
  toggle(pane, "19.5");
  toggle(pane, "20.0");
  // With nothing selected the will-line's text is empty.
  EXPECT_FALSE(pane->willLine()->text());
}

TEST_F(PluginViewsTest, UnrecognizedVersionIsTickedOnlyAfterOverwriteIsConfirmed) {
  load(houdiniEntry("houdini/executor"));
  // Each case is one way of answering the dialog, with whether 21.0 ends up selected.
  const struct {
    const char* answer;
    std::function<void(UnrecognizedVersionDialog*)> give;
    bool selected;
  } cases[] = {
      {"覆盖", [](UnrecognizedVersionDialog* d) { d->overwriteButton()->click(); }, true},
      {"取消", [](UnrecognizedVersionDialog* d) { d->cancelButton()->click(); }, false},
      {"Escape", [](UnrecognizedVersionDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
      {"closing the window", [](UnrecognizedVersionDialog* d) { d->close(); }, false},
  };
  for (const auto& c : cases) {
    FakePackageWorks fake;
    PluginActionController controller(fake.works());
    // A fresh controller and host per case, so no selection or dialog carries over.
    auto host = hostFor(&controller);
    ASSERT_TRUE(runUntil([&] { return host->pane()->rows().size() == 4; })) << c.answer;
    EXPECT_EQ(host->confirmation(), nullptr) << c.answer;
    // Ticking the foreign version leaves it unticked and makes it pending in the controller, which
    // opens the dialog.
    toggle(host->pane(), "21.0");
    UnrecognizedVersionDialog* dialog = host->confirmation();
    ASSERT_NE(dialog, nullptr) << c.answer << ": no confirmation";
    EXPECT_EQ(dialog->windowTitle(), q("未识别的插件版本"));
    std::vector<QString> texts;
    // The dialog carries exactly two labels: its title and its message.
    for (auto* label : dialog->findChildren<kit::TextLabel*>()) texts.push_back(label->text());
    EXPECT_EQ(texts, (std::vector<QString>{q("未识别的插件版本"), q("这个版本有一份未识别的插件配置。强行安装会覆盖它。")}));
    EXPECT_FALSE(host->pane()->row("21.0")->isOn()) << c.answer;

    // Escape and close() reach cancelled through QDialog::rejected; the two buttons emit their own
    // signals.
    c.give(dialog);
    // The dialog is gone once syncConfirmation sees no pending version.
    EXPECT_EQ(host->confirmation(), nullptr) << c.answer << ": the dialog stayed";
    EXPECT_FALSE(controller.pendingUnrecognized()) << c.answer;
    EXPECT_EQ(host->pane()->row("21.0")->isOn(), c.selected) << c.answer;
    EXPECT_EQ(controller.selectedVersions().count("21.0") != 0, c.selected) << c.answer;
    // 4 when 21.0 joins the three ticked after the scan, 3 otherwise.
    EXPECT_EQ(host->pane()->willLine()->text(), c.selected ? q("将安装到 4 个选中版本") : q("将安装到 3 个选中版本"))
        << c.answer;
  }
}

TEST_F(PluginViewsTest, BusyInstallBlocksASecondOneAndTheResultCoversTheHint) {
  load(houdiniEntry("houdini/executor"));
  FakePackageWorks fake;
  // The first install hangs until resolved, keeping the controller busy.
  fake.pendingInstall.emplace();
  PluginActionController controller(fake.works());
  auto host = hostFor(&controller);
  ASSERT_TRUE(runUntil([&] { return host->pane()->rows().size() == 4; }));
  PluginPane* pane = host->pane();

  // The click goes through onInstall to PluginPaneHost::install with the catalog payload.
  pane->installButton()->click();
  ASSERT_TRUE(controller.isBusy());
  // While busy nothing can be pressed or ticked, and a second request is ignored.
  EXPECT_FALSE(pane->installButton()->isEnabled());
  EXPECT_FALSE(pane->uninstallButton()->isEnabled());
  for (auto* row : pane->rows()) EXPECT_FALSE(row->checkbox()->isEnabled());
  // Three more requests by three routes: straight to the controller, and through both pane
  // callbacks.
  controller.install(manager->rootURL(), std::string("houdini/executor"));
  pane->model().onInstall();
  pane->model().onUninstall();
  // Only the first install reached the work, and the busy controller ran no uninstall.
  EXPECT_EQ(fake.installs.size(), 1u);
  EXPECT_TRUE(fake.uninstalls.empty());

  // The outcome names three versions, and the message counts those, not the selection.
  fake.pendingInstall->resolve(HoudiniPackageOutcome::installSucceeded({"a", "b", "c"}, "/record", "/copy"));
  ASSERT_TRUE(runUntil([&] { return !controller.isBusy(); })) << "the install never finished";
  EXPECT_TRUE(pane->installButton()->isEnabled());
  for (auto* row : pane->rows()) EXPECT_TRUE(row->checkbox()->isEnabled());
  EXPECT_EQ(shown(noticeText(pane->noticeLayer())), "已为 3 个版本写入插件指针。请重启 Houdini 后生效。Start 和网关仍要自己做。");
  EXPECT_EQ(pane->noticeLayer()->notice()->content().tone, kit::InlineNoticeTone::ok);
  // A non-empty result covers the hint: it ignores the mouse and loses its accessible name.
  EXPECT_TRUE(pane->hint()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(pane->hint()->accessibleName().isEmpty());
  // After the rescan only the versions that are now ours stay ticked.
  EXPECT_EQ(fake.scans, 2);
  EXPECT_EQ(controller.selectedVersions(), (std::set<std::string>{"19.5", "20.0"}));

  // A failure shows in the warning tone; the close control clears text and tone, also
  // while the next action runs.
  pane->uninstallButton()->click();
  ASSERT_TRUE(runUntil([&] { return !controller.isBusy(); }));
  EXPECT_EQ(shown(noticeText(pane->noticeLayer())),
            HoudiniPackageOutcome::uninstallFailed(HoudiniPackageOutcome::Failure::noRecord).message());
  EXPECT_EQ(pane->noticeLayer()->notice()->content().tone, kit::InlineNoticeTone::warn);
  // A new pending install keeps the controller busy while the notice is closed.
  fake.pendingInstall.emplace();
  pane->installButton()->click();
  ASSERT_TRUE(controller.isBusy());
  // Closing calls onDismissResult, which clears the controller's result; the host's resync then
  // drops the notice and uncovers the hint.
  QTest::mouseClick(pane->noticeLayer()->notice()->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(controller.resultMessage());
  EXPECT_FALSE(controller.resultIsWarning());
  EXPECT_FALSE(pane->noticeLayer()->isShowingNotice());
  EXPECT_FALSE(pane->hint()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_FALSE(pane->hint()->accessibleName().isEmpty());
  // Finishing with noneSelected leaves a new result for the timeout check below.
  fake.pendingInstall->resolve(HoudiniPackageOutcome::installFailed(HoudiniPackageOutcome::Failure::noneSelected));
  ASSERT_TRUE(runUntil([&] { return !controller.isBusy(); }));

  // A notice without an action goes by itself after 6 s, clearing the result too.
  ASSERT_TRUE(controller.resultMessage());
  // The manual clock moves only when the test advances it.
  clock.advance(std::chrono::milliseconds(6000));
  EXPECT_FALSE(controller.resultMessage());
}

TEST_F(PluginViewsTest, InstallPassesTheRootAndTheCatalogPayloadUnchanged) {
  // A payload that reaches the work must arrive unchanged, even with '..' and a trailing slash. An
  // empty or missing payload stops in the controller with a warning.
  const struct {
    const char* name;
    std::optional<std::string> payload;
    std::optional<std::string> warning;  // the controller's answer when nothing reaches the work
  } cases[] = {
      {"catalog payload", "houdini/../houdini/executor/", std::nullopt},
      {"empty payload", "", "找不到执行器载荷。"},
      {"no plug-in definition", std::nullopt, "找不到执行器载荷。"},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, bundle and manager, replacing the fixture's members.
    TempDir caseDir;
    bundle = testing::makeFakeBundle(caseDir.path(), houdiniEntry(c.payload));
    context = testing::makeContext(caseDir / "home", bundle.bundleFolder);
    manager = std::make_unique<ServerManager>(context);
    // The host's install needs the manager's root, which the work must receive as it is.
    ASSERT_TRUE(manager->rootURL()) << c.name;
    FakePackageWorks fake;
    PluginActionController controller(fake.works());
    auto host = hostFor(&controller);
    ASSERT_TRUE(runUntil([&] { return host->pane()->rows().size() == 4; })) << c.name;
    host->pane()->installButton()->click();
    ASSERT_TRUE(runUntil([&] { return !controller.isBusy(); })) << c.name;
    // With a warning the work is never called, so installs stays empty.
    if (c.warning) {
      EXPECT_TRUE(fake.installs.empty()) << c.name;
      EXPECT_EQ(shown(controller.resultMessage()), *c.warning) << c.name;
      EXPECT_TRUE(controller.resultIsWarning()) << c.name;
    } else {
      ASSERT_EQ(fake.installs.size(), 1u) << c.name;
      EXPECT_EQ(std::get<0>(fake.installs[0]), *manager->rootURL()) << c.name;
      EXPECT_EQ(std::get<1>(fake.installs[0]), *c.payload) << c.name;
      // The selection after the scan: both own versions and the free one, in that order; 21.0
      // stays out.
      EXPECT_EQ(std::get<2>(fake.installs[0]), (std::vector<std::string>{"19.5", "20.0", "20.5"})) << c.name;
    }
  }
}

TEST_F(PluginViewsTest, OnlyAHostOutsideTheGuidedSetupScansWhenItAppears) {
  load(houdiniEntry("houdini/executor"));
  FakePackageWorks fake;
  PluginActionController controller(fake.works());
  // Both hosts share one controller, so the rows from one scan show in both.
  auto embedded = hostFor(&controller, true);
  auto standalone = hostFor(&controller, false);
  // The embedded host is shown first, but only the standalone one scans: one scan in all.
  ASSERT_TRUE(runUntil([&] { return fake.scans == 1; }));
  // The embedded host shows what the one scan found, without scanning itself.
  ASSERT_TRUE(runUntil([&] { return embedded->pane()->rows().size() == 4; }));
  EXPECT_FALSE(embedded->pane()->showsHeading());
  embedded->hide();
  embedded->show();
  // Showing the embedded host again still does not scan.
  EXPECT_EQ(fake.scans, 1);
  // Appearing again scans again, outside the guided setup only.
  standalone->hide();
  standalone->show();
  ASSERT_TRUE(runUntil([&] { return fake.scans == 2; }));
  embedded->hide();
  embedded->show();
  standalone->hide();
  standalone->show();
  // Each standalone show adds one scan; embedded shows add none.
  ASSERT_TRUE(runUntil([&] { return fake.scans == 3; }));
}

TEST_F(PluginViewsTest, SheetFollowsTheRouteWithTitlesAndFreshHosts) {
  load(houdiniEntry("houdini/executor"));
  // Version folders are found under this fake-home path; only 20.5 exists at first.
  fs::path preferences = dir / "home" / "Library" / "Preferences" / "houdini";
  fs::create_directories(preferences / "20.5");

  // The window is built before any route, so it shows the fallback label.
  std::unique_ptr<QWidget> window(makePluginSheetWindow(manager.get()));
  auto* sheet = static_cast<PluginSheetView*>(window.get());
  window->show();
  // The view's fixed width and height constants.
  EXPECT_EQ(window->size(), QSize(530, 560));
  EXPECT_EQ(sheet->host(), nullptr);
  EXPECT_EQ(window->windowTitle(), q("安装Houdini插件"));
  // Before any host the fallback is the view's only TextLabel; the same pointer is checked again
  // further down.
  auto fallback = sheet->findChildren<kit::TextLabel*>();
  ASSERT_EQ(fallback.size(), 1);
  EXPECT_TRUE(fallback[0]->isVisible());
  EXPECT_EQ(fallback[0]->text(), q("没有可管理的服务"));
  // At the top leading corner, inside the padding.
  EXPECT_EQ(fallback[0]->geometry().topLeft(), QPoint(19, 19));

  // A route with a new open ID: sync() builds a host and retitles the window for uninstall.
  manager->setPluginSheetRoute(PluginSheetRoute{"houdini", PluginSheetKind::uninstall, QUuid::createUuid()});
  EXPECT_EQ(window->windowTitle(), q("卸载Houdini插件"));
  PluginPaneHost* first = sheet->host();
  ASSERT_NE(first, nullptr);
  // The sheet's host is not embedded, so it has a heading, and it scrolls.
  EXPECT_TRUE(first->pane()->showsHeading());
  EXPECT_NE(first->pane()->scrollArea(), nullptr);
  // One row, for the only version folder.
  ASSERT_TRUE(runUntil([&] { return first->pane()->rows().size() == 1; })) << "the new host did not scan";

  // The same service and kind again: a fresh host that sees what changed on disk.
  fs::create_directories(preferences / "21.0");
  // A guarded pointer, to see when the replaced host is really deleted.
  QPointer<PluginPaneHost> old(first);
  // Same server and kind but a new open ID, so a new host is made.
  manager->setPluginSheetRoute(PluginSheetRoute{"houdini", PluginSheetKind::uninstall, QUuid::createUuid()});
  ASSERT_NE(sheet->host(), first);
  EXPECT_EQ(window->windowTitle(), q("卸载Houdini插件"));
  // Two rows: the new host scanned and found 21.0 as well.
  ASSERT_TRUE(runUntil([&] { return sheet->host()->pane()->rows().size() == 2; })) << "no second scan";
  ASSERT_TRUE(runUntil([&] {
    // The old host goes by deleteLater, so posted deletions are sent by hand until it is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return old.isNull();
  })) << "the old host stayed";

  // Rebuilding without a new route keeps the host.
  PluginPaneHost* kept = sheet->host();
  // A manager change that leaves the route alone: sync() runs but keeps the host.
  manager->setSelectedServerID("houdini");
  EXPECT_EQ(sheet->host(), kept);

  // The kind changes from uninstall to install, so the title follows.
  manager->setPluginSheetRoute(PluginSheetRoute{"houdini", PluginSheetKind::install, QUuid::createUuid()});
  EXPECT_EQ(window->windowTitle(), q("安装Houdini插件"));
  // There is no server named gone: no host, the fallback comes back, and the title still follows
  // the route's kind.
  manager->setPluginSheetRoute(PluginSheetRoute{"gone", PluginSheetKind::uninstall, QUuid::createUuid()});
  EXPECT_EQ(sheet->host(), nullptr);
  EXPECT_TRUE(fallback[0]->isVisible());
  EXPECT_EQ(window->windowTitle(), q("卸载Houdini插件"));

  // Retitling reaches every window named for the sheet, and only those.
  QWidget other, suffixed, unnamed;
  other.setObjectName(QStringLiteral("main"));
  // Matches because its name ends in a dot and the sheet ID.
  suffixed.setObjectName(QStringLiteral("app.plugin-sheet"));
  retitlePluginSheet(PluginSheetKind::install);
  EXPECT_EQ(suffixed.windowTitle(), q("安装Houdini插件"));
  EXPECT_TRUE(other.windowTitle().isEmpty());
  EXPECT_TRUE(unnamed.windowTitle().isEmpty());
  // The sheet window is retitled too, even though its route says uninstall.
  EXPECT_EQ(window->windowTitle(), q("安装Houdini插件"));
  // Showing the window titles it by the route again.
  window->hide();
  // Showing from code is non-spontaneous, so showEvent retitles by the route again.
  window->show();
  EXPECT_EQ(window->windowTitle(), q("卸载Houdini插件"));
}

TEST_F(PluginViewsTest, MouseCardActsOnTheSelectionAndShowsTheOutcome) {
  FakePackageWorks fake;
  PluginActionController packages(fake.works());
  // A real package controller over the fake works, refreshed once so that its selection is 19.5,
  // 20.0 and 20.5.
  ASSERT_TRUE(testing::runOperation([&](auto done) { packages.refresh(done); }));
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  std::optional<Pending<HoudiniMousePanOutcome>> pending;
  // Makes a mouse-keys work that sorts and records the versions it gets. It then returns the
  // pending future if one is set, or else the fixed outcome.
  auto work = [&](const char* name, HoudiniMousePanOutcome outcome) -> HoudiniMousePanWork {
    return [&, name, outcome](std::vector<std::string> versions) {
      std::sort(versions.begin(), versions.end());
      calls.emplace_back(name, versions);
      if (pending) return pending->future();
      return ready(outcome);
    };
  };
  // Swap succeeds; reset fails with noneSelected, which the card must show as a warning.
  HoudiniMouseKeysController keys(
      work("swap", {HoudiniMousePanOutcome::Kind::swapped, HoudiniMousePanOutcome::Failure::none, {"19.5"}, {}}),
      work("reset", {HoudiniMousePanOutcome::Kind::failed, HoudiniMousePanOutcome::Failure::noneSelected, {}, {}}));
  MouseCard card(&packages, &keys, nullptr, &clock);
  // 340 wide, at the card's preferred height.
  card.resize(340, card.sizeHint().height());
  card.show();
  EXPECT_EQ(card.resetButton()->text(), q("重置为默认"));
  EXPECT_EQ(card.swapButton()->text(), q("交换右键/中键"));

  // The swap hangs until resolved.
  pending.emplace();
  card.swapButton()->click();
  // Busy disables both buttons.
  EXPECT_FALSE(card.resetButton()->isEnabled());
  EXPECT_FALSE(card.swapButton()->isEnabled());
  // click() on a disabled button does nothing, so no second work call is recorded.
  card.resetButton()->click();
  EXPECT_EQ(calls.size(), 1u);
  pending->resolve({HoudiniMousePanOutcome::Kind::swapped, HoudiniMousePanOutcome::Failure::none, {"19.5"}, {}});
  ASSERT_TRUE(runUntil([&] { return card.swapButton()->isEnabled(); })) << "the buttons stayed disabled";
  EXPECT_TRUE(card.resetButton()->isEnabled());
  // The swap got the whole selection as it was at the click.
  EXPECT_EQ(calls[0], (std::pair<std::string, std::vector<std::string>>{"swap", {"19.5", "20.0", "20.5"}}));
  kit::CardNoticeLayer* notice = card.card()->noticeLayer();
  EXPECT_EQ(noticeText(notice), keys.resultMessage());
  EXPECT_EQ(notice->notice()->content().tone, kit::InlineNoticeTone::ok);

  // A changed selection is what the next click acts on; a warning shows as one.
  pending.reset();
  packages.setSelected("20.0", false);
  packages.setSelected("20.5", false);
  // Reset gets only 19.5 after the two deselections.
  card.resetButton()->click();
  ASSERT_TRUE(runUntil([&] { return calls.size() == 2 && !keys.isBusy(); }));
  EXPECT_EQ(calls[1], (std::pair<std::string, std::vector<std::string>>{"reset", {"19.5"}}));
  EXPECT_EQ(notice->notice()->content().tone, kit::InlineNoticeTone::warn);
  EXPECT_EQ(noticeText(notice), keys.resultMessage());
  // The close control calls setResult(nullopt, false) on the keys controller.
  QTest::mouseClick(notice->notice()->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(keys.resultMessage());
  EXPECT_FALSE(keys.resultIsWarning());
  EXPECT_FALSE(notice->isShowingNotice());
}

TEST_F(PluginViewsTest, GuidesShowTwoStepsWithTheirIllustrations) {
  TempDir resources;
  // nullopt here means the images were written.
  ASSERT_EQ(writeHoudiniGuideImages(resources.path()), std::nullopt);
  for (const char* name : {houdiniShelfGuideImage, houdiniStartGuideImage}) {
    QImage image(QString::fromStdString((resources / (std::string(name) + ".png")).string()));
    ASSERT_FALSE(image.isNull()) << name;
    // Both illustrations have the same 76:27 aspect, within 0.01.
    EXPECT_NEAR(static_cast<double>(image.width()) / image.height(), 76.0 / 27.0, 0.01) << name;
  }
  // The guides read the images from the folder just written.
  PluginGuides guides(resources.path());
  guides.resize(560, guides.sizeHint().height());
  guides.show();
  ASSERT_EQ(guides.cards().size(), 2u);
  std::vector<QString> texts;
  // Every card text must be among the labels, in any order.
  for (auto* label : guides.findChildren<kit::TextLabel*>()) texts.push_back(label->text());
  const std::vector<QString> cardTexts = {q("从 Shelves 添加工具栏"), q("点击 +，打开 Shelves，再选择 qel-agent。"),
                                          q("使用 qel-agent Shelf"), q("Start 启动、Stop 停止、Status 查看连接状态。")};
  for (const QString& text : cardTexts) EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text.toStdString();
  // One row: side by side at the same height.
  EXPECT_EQ(guides.cards()[0]->y(), guides.cards()[1]->y());
  // Step 01 sits to the left of step 02.
  EXPECT_LT(guides.cards()[0]->x(), guides.cards()[1]->x());
  auto images = guides.findChildren<kit::BundledGuideImage*>();
  ASSERT_EQ(images.size(), 2);
  for (auto* image : images) EXPECT_TRUE(image->hasImage());
  // Without the files the cards still show, with a plain fill.
  TempDir empty;
  // An empty folder: the image widgets are still made, just without pictures.
  PluginGuides bare(empty.path());
  for (auto* image : bare.findChildren<kit::BundledGuideImage*>()) EXPECT_FALSE(image->hasImage());
}

// A home folder with Houdini version folders, one of them holding another package's
// pointer, and a services root with the package payload.
class PluginEndToEndTest : public PluginViewsTest {
 protected:
  void SetUp() override {
    PluginViewsTest::SetUp();
    load(houdiniEntry("houdini/executor"));
    // The payload script the install must copy into the state folder.
    writeFile(bundle.servicesRoot / "houdini" / "executor" / "python" / "qel_tarrow_plugin_houdini.py", "# agent\n");
    // Three version folders; 21.0 holds another package's pointer, so the scan marks it
    // unrecognized.
    for (const char* version : {"19.5", "20.5", "21.0"}) fs::create_directories(preferences / version);
    writeFile(pointer("21.0"), R"({"path": "/opt/other-package"})");
  }
  void TearDown() override {
    // The application, when a test made one, is quit and freed before the shared delegate is
    // reset.
    if (app) app->runQuitSequence();
    app.reset();
    shell::AppDelegate::shared().reset();
    PluginViewsTest::TearDown();
  }
  // The pointer file the real install writes in a version folder.
  fs::path pointer(const std::string& version) const {
    return preferences / version / "packages" / "qel-tarrow-plugin-houdini.json";
  }
  static std::vector<HoudiniPointerStatus> statuses(const PluginPaneModel& model) {
    std::vector<HoudiniPointerStatus> list;
    for (const auto& listing : model.listings) list.push_back(listing.status);
    return list;
  }

  fs::path home = dir / "home";
  fs::path preferences = home / "Library" / "Preferences" / "houdini";
  // Where the install keeps its record and its payload copy.
  fs::path state = home / "Library" / "Application Support" / "qel-tarrow";
  std::unique_ptr<shell::ManagerApplication> app;
};

TEST_F(PluginEndToEndTest, InstallAndRemoveThePackageFromThePluginWindow) {
  // The route is set before the window exists, so the view's constructor builds the host right
  // away.
  manager->setPluginSheetRoute(PluginSheetRoute{"houdini", PluginSheetKind::install, QUuid::createUuid()});
  std::unique_ptr<QWidget> window(makePluginSheetWindow(manager.get()));
  window->show();
  auto* sheet = static_cast<PluginSheetView*>(window.get());
  ASSERT_NE(sheet->host(), nullptr);
  PluginPane* pane = sheet->host()->pane();
  // Three rows: 19.5, 20.5 and 21.0.
  ASSERT_TRUE(runUntil([&] { return pane->rows().size() == 3; })) << "the window did not scan the home folder";
  using S = HoudiniPointerStatus;
  EXPECT_EQ(statuses(pane->model()), (std::vector<S>{S::empty, S::empty, S::unrecognized}));

  // The real package controller is used here; the two free versions are selected and 21.0 is not.
  pane->installButton()->click();
  ASSERT_TRUE(runUntil([&] { return !manager->server("houdini")->pluginActions()->isBusy(); }, kWaitMs))
      << "the install did not finish";
  EXPECT_EQ(shown(pane->model().resultMessage), "已为 2 个版本写入插件指针。请重启 Houdini 后生效。Start 和网关仍要自己做。");
  EXPECT_FALSE(pane->model().resultIsWarning);
  EXPECT_TRUE(fs::exists(pointer("19.5")) && fs::exists(pointer("20.5")));
  // The foreign pointer is left byte for byte.
  EXPECT_EQ(testing::readFile(pointer("21.0")), R"({"path": "/opt/other-package"})");
  // The payload was copied into the state folder.
  EXPECT_EQ(testing::readFile(state / "payloads" / "houdini" / "python" / "qel_tarrow_plugin_houdini.py"), "# agent\n");
  EXPECT_TRUE(fs::exists(state / "payloads" / "houdini" / "qel-tarrow.json"));
  // The install record lists the written pointer files and the service.
  auto record = nlohmann::json::parse(testing::readFile(state / "installs" / "houdini.json"));
  EXPECT_EQ(record["packageFiles"], nlohmann::json({pointer("19.5").string(), pointer("20.5").string()}));
  EXPECT_EQ(record["serviceId"], "houdini");
  // After the rescan both written pointers read as ours.
  EXPECT_EQ(statuses(pane->model()), (std::vector<S>{S::ours, S::ours, S::unrecognized}));
  EXPECT_EQ(pane->willLine()->text(), q("将安装到 2 个选中版本"));
  // Both recorded pointers can now be removed.
  EXPECT_EQ(pane->model().uninstallCount, 2);

  pane->uninstallButton()->click();
  ASSERT_TRUE(runUntil([&] { return !manager->server("houdini")->pluginActions()->isBusy(); }, kWaitMs))
      << "the removal did not finish";
  EXPECT_EQ(shown(pane->model().resultMessage), "已卸载。若 Houdini 仍在运行，请重启后才卸干净。");
  // Removal deletes both pointers, the record and the payload copy, but not the foreign pointer.
  EXPECT_FALSE(fs::exists(pointer("19.5")) || fs::exists(pointer("20.5")));
  EXPECT_FALSE(fs::exists(state / "installs" / "houdini.json"));
  EXPECT_FALSE(fs::exists(state / "payloads" / "houdini"));
  EXPECT_TRUE(fs::exists(pointer("21.0")));
  EXPECT_EQ(statuses(pane->model()), (std::vector<S>{S::empty, S::empty, S::unrecognized}));
}

TEST_F(PluginEndToEndTest, OverflowMenuOpensTheWindowAndEveryOpeningScansAgain) {
  // A whole application with its panel in a window, running on the manual clock.
  app = std::make_unique<shell::ManagerApplication>(context, shell::ManagerApplication::PanelHost::window, clock);
  // Runs every overflow command for houdini whose title matches.
  auto choose = [&](const QString& title) {
    for (auto& command : shell::overflowCommands(app->manager(), *app->manager().server("houdini"), app->scenes(), {})) {
      if (command.title == title) command.run();
    }
  };
  // The visible top-level window carrying the sheet's object name, or null.
  auto sheetWindow = [] () -> PluginSheetView* {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->objectName() == QLatin1String(pluginSheetWindowID) && window->isVisible()) {
        return static_cast<PluginSheetView*>(window);
      }
    }
    return nullptr;
  };
  // The uninstall command opens the sheet window with the uninstall title.
  choose(q("卸载插件"));
  ASSERT_TRUE(runUntil([&] { return sheetWindow() != nullptr; })) << "the plug-in window did not open";
  PluginSheetView* sheet = sheetWindow();
  EXPECT_EQ(sheet->windowTitle(), q("卸载Houdini插件"));
  PluginPaneHost* first = sheet->host();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(runUntil([&] { return first->pane()->rows().size() == 3; }));

  // The same command again, with a version folder more: a fresh pane that sees it.
  fs::create_directories(preferences / "21.5");
  choose(q("卸载插件"));
  ASSERT_TRUE(runUntil([&] { return sheet->host() != first; })) << "the pane was not rebuilt";
  // The same window is reused; only its host is new.
  EXPECT_EQ(sheetWindow(), sheet);
  ASSERT_TRUE(runUntil([&] { return sheet->host()->pane()->rows().size() == 4; })) << "no new scan";
  // The install command retitles the open window.
  choose(q("安装插件"));
  ASSERT_TRUE(runUntil([&] { return sheet->windowTitle() == q("安装Houdini插件"); })) << "the window kept its title";
}

}  // namespace
}  // namespace tarrow::manager::plugins
