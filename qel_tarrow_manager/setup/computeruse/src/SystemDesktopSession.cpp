// The running manager's desktop session on Linux.
//
// Privileges come from the desktop layer Deskwarden uses, so that the card and the
// gateway agree: an X server that serves the session grants both, a session without
// one grants neither and names what is missing. The layer's backend runs its own
// main loop on a thread this session owns, stops and joins.
//
// The window list is read here from the X server's client list on a connection of
// our own: the desktop layer lists applications but not their windows' frames.
#include "tarrow/manager/setup/computeruse/DesktopSession.h"

#include "tarrow/desktop/MainLoop.h"
#include "tarrow/desktop/UnavailableDesktop.h"
#include "tarrow/desktop/X11Desktop.h"
#include "tarrow/manager/ManagerContext.h"
#include "tarrow/manager/setup/computeruse/PermissionCommands.h"
#include "tarrow/posix/Environment.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <xcb/xcb.h>

namespace tarrow::manager::setup {

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* raw) {
  return Reply<T>(raw, &std::free);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto answer = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return answer ? answer->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> uint32Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type, std::uint32_t most = 4096) {
  if (property == XCB_ATOM_NONE) return {};
  auto answer = reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, most), nullptr));
  if (!answer || answer->format != 32) return {};
  auto* values = static_cast<std::uint32_t*>(xcb_get_property_value(answer.get()));
  int count = xcb_get_property_value_length(answer.get()) / 4;
  return std::vector<std::uint32_t>(values, values + count);
}

// The X server's managed windows, front to back, with their frames (decorations
// included) relative to the root window.
struct ClientWindow {
  qint64 pid = 0;
  qint64 layer = 0;
  QRectF bounds;
};

std::optional<std::vector<ClientWindow>> clientWindows(const std::string& display) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screenNumber);
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(c, &xcb_disconnect);
  if (xcb_connection_has_error(c)) return std::nullopt;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::nullopt;
  const xcb_window_t root = screens.data->root;
  const xcb_atom_t stacking = atom(c, "_NET_CLIENT_LIST_STACKING"), pidAtom = atom(c, "_NET_WM_PID"),
                   stateAtom = atom(c, "_NET_WM_STATE"), hidden = atom(c, "_NET_WM_STATE_HIDDEN"),
                   typeAtom = atom(c, "_NET_WM_WINDOW_TYPE"), normal = atom(c, "_NET_WM_WINDOW_TYPE_NORMAL"),
                   dialog = atom(c, "_NET_WM_WINDOW_TYPE_DIALOG"), extentsAtom = atom(c, "_NET_FRAME_EXTENTS");
  // Without a window manager that keeps the list there is no list to read.
  if (stacking == XCB_ATOM_NONE) return std::nullopt;
  std::vector<std::uint32_t> list = uint32Property(c, root, stacking, XCB_ATOM_WINDOW);
  std::vector<ClientWindow> windows;
  // The stacking list runs bottom to top; the front window comes first here.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const xcb_window_t window = *it;
    auto attributes = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    auto states = uint32Property(c, window, stateAtom, XCB_ATOM_ATOM);
    if (hidden != XCB_ATOM_NONE && std::find(states.begin(), states.end(), hidden) != states.end()) continue;
    auto geometry = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    auto place = reply(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
    if (!geometry || !place) continue;
    auto extents = uint32Property(c, window, extentsAtom, XCB_ATOM_CARDINAL, 4);
    qreal left = 0, right = 0, top = 0, bottom = 0;
    if (extents.size() == 4) {
      left = extents[0];
      right = extents[1];
      top = extents[2];
      bottom = extents[3];
    }
    ClientWindow entry;
    auto pids = uint32Property(c, window, pidAtom, XCB_ATOM_CARDINAL, 1);
    entry.pid = pids.empty() ? 0 : static_cast<qint64>(pids.front());
    auto types = uint32Property(c, window, typeAtom, XCB_ATOM_ATOM);
    // Ordinary windows stand on layer 0; docks, panels, menus and the like above it.
    const bool ordinary = types.empty() || types.front() == normal || types.front() == dialog;
    entry.layer = ordinary ? 0 : 1;
    entry.bounds = QRectF(place->dst_x - left, place->dst_y - top, geometry->width + left + right,
                          geometry->height + top + bottom);
    windows.push_back(std::move(entry));
  }
  return windows;
}

ScreenFrames framesOf(const QScreen& screen, const QRect& primary) {
  // Bottom-left origin at the primary screen's bottom-left corner.
  auto flip = [&](const QRect& r) {
    return QRectF(r.x() - primary.x(), primary.height() - (r.y() - primary.y() + r.height()), r.width(), r.height());
  };
  return {flip(screen.geometry()), flip(screen.availableGeometry())};
}

class LinuxDesktopSession final : public DesktopSession {
 public:
  explicit LinuxDesktopSession(std::map<std::string, std::string> environment)
      : environment_(std::move(environment)) {}
  ~LinuxDesktopSession() override { disconnect(); }

  PrivilegeReport privileges() override {
    desktop::DesktopBackend& backend = this->backend();
    PrivilegeReport report;
    desktop::BackendInfo info = backend.info();
    report.desktopUsable = info.usable;
    report.detail = QString::fromStdString(info.detail);
    report.accessibility = backend.accessibilityTrusted();
    report.screenRecording = backend.screenCaptureGranted();
    return report;
  }

  // X11 has no privilege prompts: a client of the server may read the screen and post
  // input. Asking for the displays is all a request can do.
  void promptAccessibility() override {}
  void requestScreenCapture(std::function<void()> done) override {
    backend().shareableDisplays();
    if (done) done();
  }

  bool captureOnePixel() override {
    desktop::DesktopBackend& backend = this->backend();
    std::vector<desktop::DisplayId> displays = backend.shareableDisplays();
    if (displays.empty()) return false;
    try {
      backend.capture(displays.front(), 1, 1);
      return true;
    } catch (const desktop::CaptureError&) {
      return false;
    }
  }

  std::vector<qint64> settingsApplicationPids() override {
    std::vector<qint64> pids;
    const QStringList& programs = desktopSettingsPrograms();
    for (const auto& app : backend().runningApplications()) {
      if (app.bundleID && programs.contains(QString::fromStdString(*app.bundleID))) pids.push_back(app.pid);
    }
    return pids;
  }

  std::optional<std::vector<WindowInfo>> windowList() override {
    const std::string display = value("DISPLAY");
    if (display.empty()) return std::nullopt;
    auto windows = clientWindows(display);
    if (!windows) return std::nullopt;
    const QPointF origin = primaryTopLeft();
    std::vector<WindowInfo> list;
    for (const auto& window : *windows) list.push_back({window.pid, window.layer, window.bounds.translated(-origin)});
    return list;
  }

  std::vector<ScreenFrames> screens() override {
    std::vector<ScreenFrames> list;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr || !desktopShown()) return list;
    list.push_back(framesOf(*primary, primary->geometry()));
    for (QScreen* screen : QGuiApplication::screens()) {
      if (screen != primary) list.push_back(framesOf(*screen, primary->geometry()));
    }
    return list;
  }

  std::optional<ScreenFrames> mainScreen() override {
    auto list = screens();
    if (list.empty()) return std::nullopt;
    return list.front();
  }

  QPointF primaryTopLeft() override {
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary != nullptr ? QPointF(primary->geometry().topLeft()) : QPointF();
  }

 private:
  std::string value(const char* name) const {
    auto it = environment_.find(name);
    return it == environment_.end() ? std::string() : it->second;
  }

  // Qt's screens stand for the desktop only when Qt itself shows on it.
  bool desktopShown() const { return QGuiApplication::platformName() == QLatin1String("xcb"); }

  desktop::DesktopBackend& backend() {
    // A server that went away may come back (a restarted session): try again then.
    if (backend_ && !backend_->info().usable && !value("DISPLAY").empty()) disconnect();
    if (!backend_) connect();
    return *backend_;
  }

  void connect() {
    loop_ = std::make_unique<desktop::MainLoop>();
    const std::string display = value("DISPLAY");
    std::string reason;
    if (display.empty()) {
      reason = "DISPLAY 未设置，没有可连接的 X 服务器";
    } else {
      try {
        backend_ = std::make_unique<desktop::X11Desktop>(*loop_, display);
      } catch (const desktop::X11Unavailable& error) {
        reason = error.what();
      }
    }
    if (!backend_) backend_ = std::make_unique<desktop::UnavailableDesktop>(reason);
    thread_ = std::thread([loop = loop_.get()] { loop->run(); });
  }

  void disconnect() {
    if (!loop_) return;
    loop_->stop();
    if (thread_.joinable()) thread_.join();
    backend_.reset();
    loop_.reset();
  }

  std::map<std::string, std::string> environment_;
  std::unique_ptr<desktop::MainLoop> loop_;
  std::unique_ptr<desktop::DesktopBackend> backend_;
  std::thread thread_;
};

}  // namespace

DesktopSession& systemDesktopSession() {
  static LinuxDesktopSession session(posix::processEnvironment());
  return session;
}

std::unique_ptr<DesktopSession> linuxDesktopSession(std::map<std::string, std::string> environment) {
  return std::make_unique<LinuxDesktopSession>(std::move(environment));
}

}  // namespace tarrow::manager::setup
