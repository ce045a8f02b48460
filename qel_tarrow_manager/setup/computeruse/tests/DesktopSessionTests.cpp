// The Linux desktop session on a real X server: Xvfb on a free display with openbox
// keeping the client list, and a window of this process that calls itself the
// desktop's settings program. Skipped only where the machine lets no X server run.
#include "tarrow/manager/setup/computeruse/DesktopSession.h"
#include "tarrow/manager/testing/ManagerTestSupport.h"
#include "tarrow/manager/testing/WidgetTestSupport.h"

#include <QProcess>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace tarrow::manager::setup {
namespace {

using testing::runUntil;

TEST(LinuxDesktopSession, WithoutADisplayNothingIsGrantedAndTheReasonIsGiven) {
  testing::ensureWidgetApplication();
  auto session = linuxDesktopSession({{"PATH", "/usr/bin:/bin"}});
  const PrivilegeReport report = session->privileges();
  EXPECT_FALSE(report.accessibility);
  EXPECT_FALSE(report.screenRecording);
  EXPECT_FALSE(report.desktopUsable);
  EXPECT_EQ(report.detail, QString::fromUtf8("DISPLAY 未设置，没有可连接的 X 服务器"));
  EXPECT_TRUE(session->settingsApplicationPids().empty());
  EXPECT_EQ(session->windowList(), std::nullopt);
  // The start's capture check: no preflight, and no capture to prove anything.
  DesktopScreenCapture check(*session);
  EXPECT_FALSE(check.preflight());
  std::optional<bool> captured;
  check.verifyScreenCapture([&](bool ok) { captured = ok; });
  EXPECT_EQ(captured, false);
}

class X11SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureWidgetApplication();
    ASSERT_EQ(::access("/usr/bin/Xvfb", X_OK), 0) << "Xvfb is missing: run scripts/install-deps";
    xvfb.setProgram(QStringLiteral("/usr/bin/Xvfb"));
    xvfb.setArguments({"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    xvfb.start();
    ASSERT_TRUE(xvfb.waitForStarted(30000)) << "Xvfb did not start";
    ASSERT_TRUE(runUntil([&] { return xvfb.canReadLine() || xvfb.state() == QProcess::NotRunning; }, 60000));
    const QByteArray number = xvfb.readLine().trimmed();
    if (number.isEmpty()) GTEST_SKIP() << "this machine does not let an X server run";
    display = ":" + number.toStdString();

    x = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x));
  }

  // The window manager adopts the windows already mapped when it starts: starting it
  // after the test's window leaves no race between its take-over and our map.
  void startWindowManager() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    windowManager.setProcessEnvironment(env);
    windowManager.start(QStringLiteral("openbox"), {});
    ASSERT_TRUE(windowManager.waitForStarted(30000)) << "openbox did not start";
  }


  void TearDown() override {
    if (x != nullptr) xcb_disconnect(x);
    for (QProcess* process : {&windowManager, &xvfb}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      process->waitForFinished(30000);
    }
  }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t value = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return value;
  }

  // A managed window of this process, with the window class of a settings program.
  void mapSettingsWindow(int width, int height) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    xcb_window_t window = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 100, 80, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char wmClass[] = "xfce4-settings-manager\0Xfce4-settings-manager";
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(x, window);
    xcb_flush(x);
  }

  // What the session and the window manager say, for a failure's message.
  std::string diagnosis(DesktopSession& session) {
    std::string text = "window manager " + std::string(windowManager.state() == QProcess::Running ? "running" : "ended");
    text += " (" + windowManager.readAllStandardError().toStdString() + ")";
    auto windows = session.windowList();
    text += windows ? ", " + std::to_string(windows->size()) + " windows:" : ", no window list";
    if (windows)
      for (const auto& w : *windows) text += " pid " + std::to_string(w.pid);
    return text;
  }

  testing::TempDir home;
  QProcess xvfb, windowManager;
  std::string display;
  xcb_connection_t* x = nullptr;
};

TEST_F(X11SessionTest, GrantsBothAndFindsTheSettingsWindowInTheClientList) {
  auto session = linuxDesktopSession({{"DISPLAY", display}, {"PATH", "/usr/bin:/bin"}});
  const PrivilegeReport report = session->privileges();
  EXPECT_TRUE(report.accessibility);
  EXPECT_TRUE(report.screenRecording);
  EXPECT_TRUE(report.desktopUsable);
  EXPECT_TRUE(report.detail.contains(QString::fromStdString(display))) << report.detail.toStdString();
  DesktopScreenCapture check(*session);
  EXPECT_TRUE(check.preflight());
  std::optional<bool> captured;
  check.verifyScreenCapture([&](bool ok) { captured = ok; });
  EXPECT_EQ(captured, true) << "one pixel of a running X server must be capturable";

  mapSettingsWindow(640, 420);
  startWindowManager();
  const qint64 self = ::getpid();
  ASSERT_TRUE(runUntil(
      [&] {
        auto pids = session->settingsApplicationPids();
        return std::find(pids.begin(), pids.end(), self) != pids.end();
      },
      60000))
      << "the settings window's process never showed among the running applications; " << diagnosis(*session);
  std::optional<WindowInfo> found;
  ASSERT_TRUE(runUntil(
      [&] {
        auto windows = session->windowList();
        if (!windows) return false;
        for (const auto& window : *windows)
          if (window.pid == self) found = window;
        return found.has_value();
      },
      60000))
      << "the settings window never showed in the window list";
  EXPECT_EQ(found->layer, 0);
  // The frame holds the window and the window manager's decorations.
  EXPECT_GE(found->bounds.width(), 640);
  EXPECT_GE(found->bounds.height(), 420);
}

}  // namespace
}  // namespace tarrow::manager::setup
