// The control center and its runtime card against real runtimes: fake gateways on
// free ports, catalogs and home folders in temporary folders, Qt Test input offscreen.
#include "TestSupport.h"
#include "tarrow/manager/GatewayPorts.h"
#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/testing/WidgetTestSupport.h"
#include "tarrow/manager/windows/ControlCenter.h"
#include "tarrow/manager/windows/GatewayPortSetting.h"
#include "tarrow/manager/windows/RuntimeCard.h"
#include "tarrow/manager/windows/WelcomeView.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

namespace tarrow::manager::windows {
namespace {

using namespace std::chrono_literals;
using kit::ChromeButtonKind;
using kit::StatusDotKind;
using testing::fakeEntry;
using testing::freePort;
using testing::runOperation;
using testing::runUntil;
using testing::TempDir;

// The test literals are UTF-8, so both sides of each comparison are decoded the same way.
QString q(const char* text) { return QString::fromUtf8(text); }

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with reduced motion forced on, and TearDown returns the setting to its
    // default.
    testing::ensureWidgetApplication();
    kit::setReduceMotionOverride(true);
  }

  // Writes a catalog built from the entries into a fake bundle in the temporary folder, with a
  // home folder beside it, then builds a fresh manager. Tests that touch the manager must call
  // this first.
  void load(const std::vector<std::string>& entries) {
    bundle = testing::makeFakeBundle(dir.path(), testing::catalogOf(entries));
    context = testing::makeContext(dir / "home", bundle.bundleFolder);
    manager = std::make_unique<ServerManager>(context);
  }

  std::unique_ptr<RuntimeCard> card(const std::string& id, bool embedded = false) {
    // The manual clock replaces real time for notices, so auto-closing happens only through
    // clock.advance. The card is shown and activated because the key presses need a focused
    // window.
    auto made = std::make_unique<RuntimeCard>(manager.get(), manager->server(id), embedded, nullptr, &clock);
    made->resize(600, made->sizeHint().height());
    made->show();
    made->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(made.get())) << "the card's window never became active";
    return made;
  }

  bool start(ServerRuntime* runtime) {
    // Blocks until startGateway calls its completion and returns whether the start succeeded.
    return runOperation([&](auto done) { runtime->startGateway(manager.get(), done); });
  }

  static void typeInto(GatewayPortSetting* setting, const QString& text) {
    QLineEdit* field = setting->field();
    field->setFocus();
    // Select all followed by Backspace empties the field before typing, so an empty text leaves
    // the field blank.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
  }

  static std::optional<QString> shownNotice(RuntimeCard* card) {
    // Returns the notice text only while the card's notice layer is showing one.
    if (!card->noticeLayer()->isShowingNotice()) return std::nullopt;
    return card->noticeLayer()->notice()->content().text;
  }

  void TearDown() override {
    kit::setReduceMotionOverride(std::nullopt);
    // Some fixture tests never call load, such as the sidebar dot table, so manager may be null
    // here.
    if (manager) testing::killRunningGateways(*manager);
  }

  // Members are destroyed in reverse order, so the manager is gone before the temporary folder is
  // removed.
  TempDir dir;
  testing::FakeBundle bundle;
  std::shared_ptr<ManagerContext> context;
  std::unique_ptr<ServerManager> manager;
  kit::ManualNoticeClock clock;
};

TEST(GatewayAddress, HostAndPortWithTheSchemesDefault) {
  const struct {
    const char* url;
    const char* text;
  } cases[] = {
      {"http://127.0.0.1:18765/", "127.0.0.1:18765"}, {"http://h/", "h:80"},          {"https://h/x", "h:443"},
      {"ftp://h/", "h"},                              {"http://:8080/", ":8080"},     {"https://h:8443/", "h:8443"},
  };
  // A URL without a port gets its scheme's default: 80 for http and 443 for https. For an unlisted
  // scheme such as ftp, only the host remains, and an empty host keeps the leading colon.
  for (const auto& c : cases) EXPECT_EQ(gatewayAddressText(QUrl(q(c.url))), q(c.text)) << c.url;
}

TEST_F(WindowsTest, PortFieldFollowsTheRuntimeAndAppliesInItsNormalForm) {
  load({fakeEntry("houdini", "exec-tarrow-v1", 18765)});
  auto* houdini = manager->server("houdini");
  auto made = card("houdini");
  GatewayPortSetting* setting = made->portSetting();
  ASSERT_NE(setting, nullptr);
  EXPECT_EQ(setting->portText(), q("18765"));
  EXPECT_EQ(setting->caption(), q("应用后，下次启动时生效"));
  // Unchanged: nothing to apply, and Return does nothing.
  EXPECT_FALSE(setting->applyButton()->isEnabled());
  EXPECT_EQ(setting->applyButton()->kind(), ChromeButtonKind::secondary);
  setting->field()->setFocus();
  EXPECT_TRUE(setting->isPortFocused());
  QTest::keyClick(setting->field(), Qt::Key_Return);
  EXPECT_EQ(houdini->port(), 18765);

  // The typed text " 08080 " is trimmed and loses its leading zero, so the applied port is 8080
  // and the field shows it in that form.
  typeInto(setting, q(" 08080 "));
  EXPECT_TRUE(setting->applyButton()->isEnabled());
  EXPECT_EQ(setting->applyButton()->kind(), ChromeButtonKind::primary);
  QTest::keyClick(setting->field(), Qt::Key_Return);
  EXPECT_EQ(houdini->port(), 8080);
  EXPECT_EQ(setting->portText(), q("8080"));
  EXPECT_EQ(made->addressText(), q("127.0.0.1:8080"));
  EXPECT_FALSE(setting->applyButton()->isEnabled());

  // A port changed elsewhere shows in the field, unless the user emptied it.
  ASSERT_TRUE(houdini->applyPort(q("18800")));
  EXPECT_EQ(setting->portText(), q("18800"));
  // The field is emptied first, so the later change made elsewhere must not overwrite it.
  typeInto(setting, QString());
  ASSERT_TRUE(houdini->applyPort(q("18801")));
  EXPECT_EQ(setting->portText(), QString());
  EXPECT_EQ(made->portText(), QString());
}

TEST_F(WindowsTest, RefusedPortsKeepTheTextAndShowTheReasonInTheBand) {
  load({fakeEntry("blender", "exec-tarrow-v1", 18769)});
  auto* blender = manager->server("blender");
  auto made = card("blender");
  GatewayPortSetting* setting = made->portSetting();
  const struct {
    const char* typed;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"80a", "请输入 1–65535 的端口"}, {"65536", "请输入 1–65535 的端口"},
      {"1023", "Blender 网关端口需为 1024–65534"}, {"65535", "Blender 网关端口需为 1024–65534"},
      {"1024", nullptr},
  };
  for (const auto& c : cases) {
    typeInto(setting, q(c.typed));
    QTest::mouseClick(setting->applyButton(), Qt::LeftButton);
    if (c.refusal != nullptr) {
      EXPECT_EQ(shownNotice(made.get()), q(c.refusal)) << c.typed;
      EXPECT_EQ(setting->portText(), q(c.typed));
      EXPECT_EQ(blender->port(), 18769);
    } else {
      EXPECT_EQ(blender->port(), 1024);
      EXPECT_EQ(shownNotice(made.get()), std::nullopt) << "an accepted port clears the refusal";
    }
  }
  // A refusal without an action closes itself after 6 s, clearing the runtime's text.
  typeInto(setting, q("0"));
  QTest::mouseClick(setting->applyButton(), Qt::LeftButton);
  ASSERT_EQ(shownNotice(made.get()), q("请输入 1–65535 的端口"));
  // 5900 ms is still under the 6 s limit. The further 200 ms reaches 6100 ms, which closes the
  // notice and clears the runtime's validation message.
  clock.advance(5900ms);
  EXPECT_TRUE(blender->portValidationMessage());
  clock.advance(200ms);
  EXPECT_FALSE(blender->portValidationMessage());
  EXPECT_EQ(shownNotice(made.get()), std::nullopt);
}

TEST_F(WindowsTest, ErrorTakesPrecedenceAndDismissClearsBothMessages) {
  load({fakeEntry("houdini", "exec-tarrow-v1", 18765)});
  auto* houdini = manager->server("houdini");
  auto made = card("houdini");
  // The refused "-1" leaves a port validation message. The later error message is what the band
  // shows, and the close button clears both.
  EXPECT_FALSE(houdini->applyPort(q("-1")));
  houdini->setErrorMessage(q("启动失败"));
  EXPECT_EQ(shownNotice(made.get()), q("启动失败"));
  EXPECT_EQ(made->noticeLayer()->notice()->content().tone, kit::InlineNoticeTone::warn);
  EXPECT_FALSE(made->noticeLayer()->notice()->showsAction());
  QTest::mouseClick(made->noticeLayer()->notice()->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(houdini->errorMessage());
  EXPECT_FALSE(houdini->portValidationMessage());
  EXPECT_EQ(shownNotice(made.get()), std::nullopt);
}

TEST_F(WindowsTest, ButtonsAndPortLockFollowTheGatewayThroughStartAndStop) {
  load({fakeEntry("houdini", "exec-tarrow-v1", freePort())});
  auto* houdini = manager->server("houdini");
  auto made = card("houdini");
  GatewayPortSetting* setting = made->portSetting();
  EXPECT_TRUE(made->startButton()->isEnabled());
  EXPECT_FALSE(made->stopButton()->isEnabled());
  EXPECT_TRUE(made->refreshButton()->isEnabled());

  QTest::mouseClick(made->startButton(), Qt::LeftButton);
  // The launch locks the field before the gateway answers; a second press is refused.
  EXPECT_FALSE(made->startButton()->isEnabled());
  EXPECT_FALSE(setting->isEditable());
  ASSERT_TRUE(runUntil([&] { return houdini->gatewayState() == GatewayState::running && !houdini->isLaunching(); }))
      << "the gateway never came up";
  EXPECT_FALSE(made->startButton()->isEnabled());
  EXPECT_TRUE(made->stopButton()->isEnabled());
  EXPECT_FALSE(setting->field()->isEnabled());
  EXPECT_EQ(setting->caption(), q("请先停止服务端，再修改端口"));
  EXPECT_FALSE(setting->applyButton()->isEnabled());
  // The runtime refuses a port while running, and the card keeps the text.
  EXPECT_FALSE(houdini->applyPort(q("18800")));
  EXPECT_EQ(shownNotice(made.get()), q("请先停止服务端，再修改端口"));

  QTest::mouseClick(made->stopButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !houdini->hasProcess() && !houdini->isStopping(); }))
      << "the gateway never stopped";
  EXPECT_TRUE(made->startButton()->isEnabled());
  EXPECT_FALSE(made->stopButton()->isEnabled());
  EXPECT_TRUE(setting->field()->isEnabled());
  EXPECT_EQ(setting->caption(), q("应用后，下次启动时生效"));
}

TEST_F(WindowsTest, OwnLeftoverGatewayIsOfferedForEndingFromTheBand) {
  int port = freePort();
  load({fakeEntry("houdini", "exec-tarrow-v1", port)});
  // A fake gateway started outside the manager holds the port first, so the manager's own start
  // fails with the port-occupied notice and offers an action to end it.
  auto leftover = ChildProcess::launch({TARROW_FAKE_GATEWAY, "--listen-port", std::to_string(port)}, false);
  ASSERT_TRUE(runUntil([&] { return isAcceptingConnections(QUrl(QString("http://127.0.0.1:%1/").arg(port))); }));
  auto* houdini = manager->server("houdini");
  auto made = card("houdini");
  ASSERT_TRUE(start(houdini));
  ASSERT_EQ(shownNotice(made.get()), q("端口已被占用"));
  kit::CardNotice* notice = made->noticeLayer()->notice();
  ASSERT_TRUE(notice->showsAction());
  EXPECT_EQ(notice->content().actionTitle, q("结束占用"));
  // An offered action never closes by itself.
  clock.advance(10s);
  EXPECT_EQ(shownNotice(made.get()), q("端口已被占用"));
  QTest::mouseClick(notice->actionButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !leftover.process->isRunning() && !houdini->errorMessage(); }))
      << "the leftover gateway was not ended";
  EXPECT_EQ(shownNotice(made.get()), std::nullopt);
}

TEST_F(WindowsTest, EmbeddedCardHasNoPortSettingAndNarrowWidthsMoveTheAddressBelow) {
  load({fakeEntry("houdini", "exec-tarrow-v1", 18765)});
  auto embedded = card("houdini", true);
  EXPECT_EQ(embedded->portSetting(), nullptr);
  EXPECT_EQ(embedded->contentsMargins(), QMargins());
  auto plain = card("houdini");
  // heightForWidth may return a value that is not positive, in which case the size hint's height
  // is used.
  plain->resize(700, plain->heightForWidth(700) > 0 ? plain->heightForWidth(700) : plain->sizeHint().height());
  QCoreApplication::processEvents();
  EXPECT_TRUE(plain->isWideLayout());
  plain->resize(330, 400);
  QCoreApplication::processEvents();
  EXPECT_FALSE(plain->isWideLayout());
  const int buttonsTop = plain->startButton()->mapTo(plain.get(), QPoint()).y();
  // In the narrow layout, the start and refresh buttons must share the same top edge.
  EXPECT_EQ(plain->refreshButton()->mapTo(plain.get(), QPoint()).y(), buttonsTop) << "buttons stay on one line";
}

TEST_F(WindowsTest, SidebarDotFollowsGatewayPluginAndBackend) {
  const struct {
    GatewayState gateway;
    bool plugin;
    BackendState backend;
    StatusDotKind dot;
  } cases[] = {
      {GatewayState::notRunning, true, BackendState::connected, StatusDotKind::off},
      {GatewayState::notRunning, false, BackendState::notConnected, StatusDotKind::off},
      {GatewayState::running, false, BackendState::notConnected, StatusDotKind::on},
      {GatewayState::running, true, BackendState::connected, StatusDotKind::on},
      {GatewayState::running, true, BackendState::notConnected, StatusDotKind::warn},
  };
  for (const auto& c : cases) EXPECT_EQ(sidebarDotKind(c.gateway, c.plugin, c.backend), c.dot);
}

TEST_F(WindowsTest, SidebarSelectionDrivesTheDetailAndSurvivesACatalogReload) {
  load({fakeEntry("houdini", "exec-tarrow-v1", 18765), fakeEntry("blender", "exec-tarrow-v1", 18769)});
  ControlCenterView view(manager.get());
  view.resize(900, 700);
  view.show();
  // The view enforces an 820 × 640 minimum and a 195 px sidebar even though it was resized larger.
  EXPECT_EQ(view.minimumSize(), QSize(820, 640));
  EXPECT_EQ(view.sidebar()->width(), 195);
  const auto& rows = view.sidebar()->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0]->isSelected());
  EXPECT_EQ(rows[0]->accessibleName(), q("houdini"));
  EXPECT_EQ(rows[0]->accessibleValue(), q("已选中"));
  EXPECT_EQ(rows[1]->accessibleValue(), QString());
  EXPECT_EQ(rows[1]->statusText(), q("服务端 未运行"));
  EXPECT_EQ(view.detailPane()->shownServer(), manager->server("houdini"));

  QTest::mouseClick(rows[1], Qt::LeftButton);
  EXPECT_EQ(manager->selectedServerID(), "blender");
  EXPECT_FALSE(rows[0]->isSelected());
  EXPECT_TRUE(rows[1]->isSelected());
  EXPECT_EQ(view.detailPane()->content(), ControlCenterDetailPane::Content::detail);
  EXPECT_EQ(view.detailPane()->runtimeCard()->server(), manager->server("blender"));

  // A new catalog with another service first: the rows are rebuilt, blender stays chosen.
  testing::writeFile(bundle.servicesRoot / "catalog.json",
                     testing::catalogOf({fakeEntry("other", "exec-tarrow-v1", 18790),
                                         fakeEntry("houdini", "exec-tarrow-v1", 18765),
                                         fakeEntry("blender", "exec-tarrow-v1", 18769)}));
  manager->reloadCatalog();
  const auto& rebuilt = view.sidebar()->rows();
  ASSERT_EQ(rebuilt.size(), 3u);
  EXPECT_EQ(rebuilt[0]->server()->definition().id, "other");
  EXPECT_TRUE(rebuilt[2]->isSelected());
  EXPECT_FALSE(rebuilt[0]->isSelected());
  EXPECT_EQ(view.detailPane()->runtimeCard()->server(), manager->server("blender"));

  // A selection naming no service, then a catalog error that hides any detail.
  manager->setSelectedServerID("gone");
  EXPECT_EQ(view.detailPane()->content(), ControlCenterDetailPane::Content::empty);
  EXPECT_EQ(view.detailPane()->shownText(), q("没有可管理的服务"));
  // A malformed catalog sets a configuration message. The detail pane then shows that message and
  // keeps its vertical scroll bar always on.
  testing::writeFile(bundle.servicesRoot / "catalog.json", "{not json");
  manager->setSelectedServerID("houdini");
  manager->reloadCatalog();
  ASSERT_TRUE(manager->configurationMessage());
  EXPECT_EQ(view.detailPane()->content(), ControlCenterDetailPane::Content::message);
  EXPECT_EQ(view.detailPane()->shownText(), *manager->configurationMessage());
  EXPECT_EQ(view.detailPane()->scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(WindowsTest, DetailKeepsTheTypedPortAcrossUnrelatedChangesAndRowsFollowTheGateway) {
  // The plug-in kind makes this service wait for a host. With no backend connected, a running
  // gateway gives the warn dot.
  load({fakeEntry("houdini", "exec-tarrow-v1", freePort(), {}, "houdini-package-v1")});
  ControlCenterView view(manager.get());
  view.resize(900, 700);
  view.show();
  RuntimeCard* shown = view.detailPane()->runtimeCard();
  ASSERT_NE(shown, nullptr);
  typeInto(shown->portSetting(), q("19000"));
  manager->setSkillCopyMessage(q("已复制"));  // any change of the manager
  // An unrelated change to the manager must keep the same card instance, so the half-typed port
  // survives.
  EXPECT_EQ(view.detailPane()->runtimeCard(), shown);
  EXPECT_EQ(shown->portSetting()->portText(), q("19000"));

  SidebarServiceRow* row = view.sidebar()->rows().front();
  EXPECT_EQ(row->dotKind(), StatusDotKind::off);
  ASSERT_TRUE(start(manager->server("houdini")));
  ASSERT_TRUE(runUntil([&] { return row->statusText() == q("服务端 运行中"); })) << "the row never followed";
  EXPECT_EQ(row->dotKind(), StatusDotKind::warn) << "a plug-in service waits for its host";
}

TEST_F(WindowsTest, CatalogWithoutServicesShowsItsMessageBesideAnEmptyList) {
  load({});
  ControlCenterView view(manager.get());
  view.show();
  EXPECT_TRUE(view.sidebar()->rows().empty());
  ASSERT_TRUE(manager->configurationMessage());
  EXPECT_EQ(view.detailPane()->content(), ControlCenterDetailPane::Content::message);
  EXPECT_EQ(view.detailPane()->shownText(), *manager->configurationMessage());
}

TEST_F(WindowsTest, WelcomeConfirmsByClickOrReturnAndClosesItsWindow) {
  int confirmed = 0;
  std::unique_ptr<QWidget> window(makeWelcomeWindow([&] { ++confirmed; }, {}));
  // The window takes cardSize, 720 × 510, and is centred on the primary screen's available area.
  EXPECT_EQ(window->size(), QSize(720, 510));
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get())) << "the welcome window never became active";
  EXPECT_EQ(window->geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());
  QTest::keyClick(window.get(), Qt::Key_Return);
  EXPECT_EQ(confirmed, 1);
  // Closing only hides the window; the unique_ptr still owns it and deletes it at the end.
  EXPECT_FALSE(window->isVisible());

  // A bare view with no window around it confirms through the button alone.
  WelcomeView view([&] { ++confirmed; }, {});
  view.show();
  QTest::mouseClick(view.confirmButton(), Qt::LeftButton);
  EXPECT_EQ(confirmed, 2);
}

TEST_F(WindowsTest, WelcomePlacesRouteIntoTheControlCenter) {
  load({fakeEntry("blender", "exec-tarrow-v1", 18769, {}, "blender-addon-v1"),
        fakeEntry("houdini", "exec-tarrow-v1", 18765, {}, "houdini-package-v1")});
  ControlCenterView center(manager.get());
  std::vector<WelcomePlace> chosen;
  WelcomeView view({}, [&](WelcomePlace place) {
    chosen.push_back(place);
    selectServiceForPlace(*manager, place);
  });
  view.show();
  const struct {
    WelcomePlace place;
    const char* selected;
  } cases[] = {
      {WelcomePlace::menuBar, "blender"},
      {WelcomePlace::controlCenter, "blender"},  // keeps what was selected
      {WelcomePlace::houdiniShelf, "houdini"},
  };
  for (const auto& c : cases) {
    QTest::mouseClick(view.placeRow(c.place), Qt::LeftButton);
    ASSERT_EQ(chosen.back(), c.place);
    EXPECT_EQ(manager->selectedServerID(), c.selected);
    EXPECT_EQ(center.detailPane()->shownServer(), manager->server(c.selected));
  }
  EXPECT_EQ(chosen.size(), 3u);
}

}  // namespace
}  // namespace tarrow::manager::windows
