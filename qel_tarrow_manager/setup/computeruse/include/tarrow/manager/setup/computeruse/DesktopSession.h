// What the permission views ask of the desktop session the manager runs in: the two
// privileges Deskwarden works with, the system's prompts for them, the processes of
// the desktop's settings application, the on-screen window list and the screens.
//
// Frames: screens use the bottom-left origin of the primary screen (y upwards), as
// the drag helper's placement does; the window list reports bounds with the top-left
// origin (y downwards), as window systems list them.
//
// `systemDesktopSession()` is the running manager's: on Linux the privileges come
// from the desktop layer (granted while an X server serves the session, missing
// without one, with the reason), the window list and the settings processes from
// the X server's client list, the screens from Qt. Tests inject their own.
//
// Main thread only.
#pragma once

#include "tarrow/manager/platform/ScreenCapture.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarrow::manager::setup {

struct PrivilegeReport {
  bool accessibility = false;
  bool screenRecording = false;
  // False when no desktop serves the session; `detail` then says what is missing.
  bool desktopUsable = false;
  QString detail;
  bool operator==(const PrivilegeReport&) const = default;
};

// One on-screen window, front to back in the list.
struct WindowInfo {
  qint64 pid = 0;
  qint64 layer = 0;  // 0: an ordinary application window
  QRectF bounds;     // top-left origin
  bool operator==(const WindowInfo&) const = default;
};

struct ScreenFrames {
  QRectF frame;         // bottom-left origin
  QRectF visibleFrame;  // without panels and docks
  bool operator==(const ScreenFrames&) const = default;
};

class DesktopSession {
 public:
  virtual ~DesktopSession() = default;

  virtual PrivilegeReport privileges() = 0;
  // The system's own prompts; they report nothing (the next poll shows the outcome).
  // `done` runs on the main thread once the screen-capture request was answered.
  virtual void promptAccessibility() = 0;
  virtual void requestScreenCapture(std::function<void()> done) = 0;
  // Proof that capture works for this process: one 1 x 1 image of the first display
  // that may be captured. False without a display or when the capture fails.
  virtual bool captureOnePixel() = 0;

  // Processes of the desktop's settings application, in the system's order.
  virtual std::vector<qint64> settingsApplicationPids() = 0;
  // The on-screen windows, front to back; none when the list cannot be read.
  virtual std::optional<std::vector<WindowInfo>> windowList() = 0;
  // Screens in the system's order, the primary first; and the one that has the focus.
  virtual std::vector<ScreenFrames> screens() = 0;
  virtual std::optional<ScreenFrames> mainScreen() = 0;
  // Where the primary screen's top-left corner lies in the window system's own
  // coordinates (top-left origin of the whole desktop): the window list is relative
  // to it, and a window placed on the desktop adds it back.
  virtual QPointF primaryTopLeft() = 0;
};

// The running manager's session, created on first use and kept for its life.
DesktopSession& systemDesktopSession();

// A Linux session for the desktop that `environment` names (DISPLAY): the system
// session is this one for the process environment.
std::unique_ptr<DesktopSession> linuxDesktopSession(std::map<std::string, std::string> environment);

// The screen-capture check of the computer-use start, on a desktop session: the
// preflight is the session's Screen Recording privilege, the proof its one-pixel
// capture.
class DesktopScreenCapture final : public ScreenCaptureAccess {
 public:
  explicit DesktopScreenCapture(DesktopSession& session) : session_(session) {}
  bool preflight() override { return session_.privileges().screenRecording; }
  void verifyScreenCapture(std::function<void(bool)> done) override { done(session_.captureOnePixel()); }

 private:
  DesktopSession& session_;
};

// A session whose every answer a test sets.
class ScriptedDesktopSession final : public DesktopSession {
 public:
  PrivilegeReport report;
  std::vector<qint64> settingsPids;
  std::optional<std::vector<WindowInfo>> windows = std::vector<WindowInfo>{};
  std::vector<ScreenFrames> screenList;
  std::optional<ScreenFrames> main;
  bool captureWorks = false;
  int accessibilityPrompts = 0;
  int screenCaptureRequests = 0;
  // Every call in order: "privileges", "promptAccessibility", "requestScreenCapture".
  std::vector<QString> calls;

  PrivilegeReport privileges() override {
    calls.push_back(QStringLiteral("privileges"));
    return report;
  }
  void promptAccessibility() override {
    calls.push_back(QStringLiteral("promptAccessibility"));
    ++accessibilityPrompts;
  }
  void requestScreenCapture(std::function<void()> done) override {
    calls.push_back(QStringLiteral("requestScreenCapture"));
    ++screenCaptureRequests;
    if (done) done();
  }
  bool captureOnePixel() override { return captureWorks; }
  std::vector<qint64> settingsApplicationPids() override { return settingsPids; }
  std::optional<std::vector<WindowInfo>> windowList() override { return windows; }
  std::vector<ScreenFrames> screens() override { return screenList; }
  std::optional<ScreenFrames> mainScreen() override { return main; }
  QPointF primaryTopLeft() override { return topLeft; }
  QPointF topLeft;
};

}  // namespace tarrow::manager::setup
