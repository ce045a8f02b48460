#include "X11DesktopImpl.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DisabledAccessibility.h"

namespace tarrow::desktop {

namespace {

// After our panels leave the screen, the windows beneath get their
// background from the server at once and repaint their content themselves;
// give them this long before the picture is taken.
constexpr auto kRepaintSettle = std::chrono::milliseconds(25);

bool hasExtension(xcb_connection_t* c, const char* name) {
  auto reply = xreply(xcb_query_extension_reply(c, xcb_query_extension(c, std::strlen(name), name), nullptr));
  return reply && reply->present;
}

xcb_screen_t* screenOf(xcb_connection_t* c, int number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
    if (i == number) return it.data;
  }
  return nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto reply = xreply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                     std::uint32_t limit = 4096) {
  auto reply = xreply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, limit), nullptr));
  if (!reply || reply->format != 32) return {};
  auto* data = static_cast<std::uint32_t*>(xcb_get_property_value(reply.get()));
  int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<std::uint32_t>(data, data + count);
}

std::string bytesProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  auto reply = xreply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ANY, 0, 1024), nullptr));
  if (!reply || reply->format != 8) return {};
  auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The pixels of a ZPixmap image of 32 bits per pixel, B G R x in memory,
// as an opaque raster.
Raster rasterFrom(const std::uint8_t* data, int width, int height) {
  Raster raster(width, height, PixelFormat::bgra8);
  std::size_t row = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = raster.mutableData() + static_cast<std::size_t>(y) * raster.stride();
    std::memcpy(out, data + y * row, row);
    for (int x = 0; x < width; ++x) out[x * 4 + 3] = 255;
  }
  return raster;
}

// Draws the pointer into a picture of the monitor at (left, top): the server
// leaves it out of every image it gives, and a screenshot shows it.
void drawCursor(xcb_connection_t* c, Raster& picture, int left, int top) {
  auto cursor = xreply(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
  if (!cursor) return;
  const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
  int originX = cursor->x - cursor->xhot - left, originY = cursor->y - cursor->yhot - top;
  for (int y = 0; y < cursor->height; ++y) {
    int py = originY + y;
    if (py < 0 || py >= picture.height()) continue;
    for (int x = 0; x < cursor->width; ++x) {
      int px = originX + x;
      if (px < 0 || px >= picture.width()) continue;
      // Premultiplied ARGB over the opaque picture.
      std::uint32_t p = pixels[y * cursor->width + x];
      std::uint32_t alpha = p >> 24;
      if (alpha == 0) continue;
      std::uint8_t* out = picture.mutableData() + static_cast<std::size_t>(py) * picture.stride() + px * 4;
      for (int channel = 0; channel < 3; ++channel) {
        std::uint32_t source = (p >> (8 * channel)) & 0xff;
        out[channel] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, source + out[channel] * (255 - alpha) / 255));
      }
    }
  }
}

Raster scaled(const Raster& source, int width, int height) {
  if (source.width() == width && source.height() == height) return source;
  Raster target(width, height, PixelFormat::bgra8);
  cairo_surface_t* from = cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(source.data()),
                                                              CAIRO_FORMAT_ARGB32, source.width(), source.height(),
                                                              source.stride());
  cairo_surface_t* to = cairo_image_surface_create_for_data(target.mutableData(), CAIRO_FORMAT_ARGB32, width, height,
                                                            target.stride());
  cairo_t* cr = cairo_create(to);
  cairo_scale(cr, static_cast<double>(width) / source.width(), static_cast<double>(height) / source.height());
  cairo_set_source_surface(cr, from, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(to);
  cairo_surface_destroy(to);
  cairo_surface_destroy(from);
  return target;
}

}  // namespace

X11Desktop::X11Desktop(MainLoop& mainLoop, const std::string& displayName) : impl_(std::make_unique<Impl>(mainLoop)) {
  Impl& d = *impl_;
  d.displayName = displayName;
  d.accessibility = std::make_unique<DisabledAccessibility>();
  int mainScreen = 0, requestScreen = 0;
  d.main = xcb_connect(displayName.c_str(), &mainScreen);
  if (xcb_connection_has_error(d.main)) {
    xcb_disconnect(d.main);
    d.main = nullptr;
    throw X11Unavailable("无法连接 X 服务器 " + displayName);
  }
  d.request = xcb_connect(displayName.c_str(), &requestScreen);
  if (xcb_connection_has_error(d.request)) {
    xcb_disconnect(d.request);
    d.request = nullptr;
    xcb_disconnect(d.main);
    d.main = nullptr;
    throw X11Unavailable("无法连接 X 服务器 " + displayName);
  }
  auto fail = [&](const std::string& reason) {
    xcb_disconnect(d.request);
    xcb_disconnect(d.main);
    d.request = d.main = nullptr;
    throw X11Unavailable(reason);
  };
  d.mainScreen = screenOf(d.main, mainScreen);
  d.requestScreen = screenOf(d.request, requestScreen);
  if (!d.mainScreen || !d.requestScreen) fail("X 服务器 " + displayName + " 没有这个屏幕");

  for (const char* name : {"RANDR", "XTEST", "XInputExtension", "SHAPE"}) {
    if (!hasExtension(d.main, name)) fail("X 服务器 " + displayName + " 缺少扩展 " + name);
  }
  auto randr = xreply(xcb_randr_query_version_reply(d.main, xcb_randr_query_version(d.main, 1, 5), nullptr));
  if (!randr || randr->major_version < 1 || (randr->major_version == 1 && randr->minor_version < 5)) {
    fail("X 服务器 " + displayName + " 的扩展 RANDR 低于 1.5（没有显示器列表）");
  }
  for (xcb_connection_t* c : {d.main, d.request}) {
    auto xi = xreply(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!xi || xi->major_version < 2 || (xi->major_version == 2 && xi->minor_version < 2)) {
      fail("X 服务器 " + displayName + " 的扩展 XInputExtension 低于 2.2");
    }
    auto test = xreply(xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr));
    if (!test) fail("X 服务器 " + displayName + " 缺少扩展 XTEST");
  }
  d.xinputOpcode = xcb_get_extension_data(d.main, &xcb_input_id)->major_opcode;
  d.randrEventBase = xcb_get_extension_data(d.main, &xcb_randr_id)->first_event;
  if (hasExtension(d.main, "XFIXES")) {
    auto fixes = xreply(xcb_xfixes_query_version_reply(d.main, xcb_xfixes_query_version(d.main, 4, 0), nullptr));
    d.cursorImages = fixes && fixes->major_version >= 1;
  }
  if (hasExtension(d.main, "MIT-SHM")) {
    auto shm = xreply(xcb_shm_query_version_reply(d.main, xcb_shm_query_version(d.main), nullptr));
    d.shm = shm != nullptr;
  }
  const xcb_setup_t* setup = xcb_get_setup(d.main);
  std::string vendor(xcb_setup_vendor(setup), static_cast<std::size_t>(xcb_setup_vendor_length(setup)));
  d.serverDescription = "X11 " + displayName + "（" + vendor + "）";

  // Screen changes come to the main connection; so do the panels' events.
  d.updateOrigin();
  xcb_randr_select_input(d.main, d.mainScreen->root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
  std::uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(d.main, d.mainScreen->root, XCB_CW_EVENT_MASK, &rootEvents);
  xcb_flush(d.main);
  d.watch = mainLoop.watchReadable(xcb_get_file_descriptor(d.main), [&d] { d.drain(); });
}

X11Desktop::~X11Desktop() {
  Impl& d = *impl_;
  d.stopSessionBus();
  if (d.watch) d.watch->cancel();
  if (d.restoreTimer) d.restoreTimer->cancel();
  if (d.tap) removeTap(d.tap->id);
  for (auto& [id, panel] : d.panels) {
    if (panel.animation) panel.animation->cancel();
    xcb_destroy_window(d.main, panel.window);
  }
  d.panels.clear();
  {
    // Put back every keysym lent to a spare keycode.
    std::lock_guard lock(d.requestMutex);
    for (const auto& [keycode, lent] : d.borrowed) {
      xcb_keysym_t none[2] = {0, 0};
      xcb_change_keyboard_mapping(d.request, 1, keycode, 2, none);
    }
    d.borrowed.clear();
    auto cookie = xcb_get_input_focus(d.request);
    std::free(xcb_get_input_focus_reply(d.request, cookie, nullptr));
  }
  xcb_flush(d.main);
  xcb_disconnect(d.request);
  xcb_disconnect(d.main);
}

void X11Desktop::onConnectionLost(std::function<void()> callback) { impl_->onLost = std::move(callback); }

BackendInfo X11Desktop::info() {
  if (impl_->lostFlag) return {"x11", "X 服务器 " + impl_->displayName + " 的连接已断开", false};
  return {"x11", impl_->serverDescription, true};
}

// ---- The main connection's events ----

void X11Desktop::Impl::drain() {
  if (lost) return;
  while (xcb_generic_event_t* event = xcb_poll_for_event(main)) {
    std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
      handleGeneric(event);
    } else if (type == randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
      updateOrigin();
      notify(SystemNotification::screenParametersChanged);
    } else if (type == XCB_MAPPING_NOTIFY) {
      escapeKeycode = 0;  // found again when needed
    } else {
      handlePanelEvent(event);
    }
    std::free(event);
    if (lost) return;
  }
  if (xcb_connection_has_error(main)) connectionLost();
}

void X11Desktop::Impl::scheduleDrain() {
  if (drainScheduled || lost) return;
  drainScheduled = true;
  mainLoop.post([this] {
    drainScheduled = false;
    drain();
  });
}

void X11Desktop::Impl::connectionLost() {
  if (lost) return;
  lost = true;
  lostFlag = true;
  if (watch) watch->cancel();
  tap.reset();
  for (auto& [id, panel] : panels) {
    if (panel.animation) panel.animation->cancel();
    panel.shown = false;
  }
  if (onLost) onLost();
}

void X11Desktop::Impl::updateOrigin() {
  auto list = monitors(main, mainScreen);
  for (const auto& m : list) {
    if (m.primary || &m == &list.front()) {
      originX = m.x;
      originY = m.y;
      if (m.primary) break;
    }
  }
}

void X11Desktop::Impl::notify(SystemNotification notification) {
  auto copy = observers;
  for (auto& observer : copy) observer(notification);
}

void X11Desktop::observe(std::function<void(SystemNotification)> observer) {
  Impl& d = *impl_;
  d.observers.push_back(std::move(observer));
  if (d.observers.size() == 1) d.startSessionBus();
}

// ---- Request connection ----

bool X11Desktop::Impl::requestAlive() {
  if (xcb_connection_has_error(request)) {
    if (!lostFlag.exchange(true)) mainLoop.post([this] { connectionLost(); });
    return false;
  }
  return !lostFlag;
}

void X11Desktop::Impl::discardRequestEvents() {
  // Nothing is selected on this connection, but every client gets keyboard
  // mapping notices; they must not pile up, and they mean the map changed.
  while (xcb_generic_event_t* event = xcb_poll_for_event(request)) {
    if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY) keymap.reset();
    std::free(event);
  }
}

std::vector<X11Monitor> X11Desktop::Impl::monitors(xcb_connection_t* c, xcb_screen_t* screen) {
  std::vector<X11Monitor> list;
  auto reply = xreply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr));
  if (reply) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
      const auto* m = it.data;
      if (m->width == 0 || m->height == 0) continue;
      list.push_back({m->name, m->primary != 0, m->x, m->y, m->width, m->height});
    }
  }
  if (c == main) scheduleDrain();
  if (list.empty() && !xcb_connection_has_error(c)) {
    // A server without monitors still has its screen.
    list.push_back({1, true, 0, 0, screen->width_in_pixels, screen->height_in_pixels});
  }
  return list;
}

namespace {

const X11Monitor* mainOf(const std::vector<X11Monitor>& list) {
  for (const auto& m : list) {
    if (m.primary) return &m;
  }
  return list.empty() ? nullptr : &list.front();
}

}  // namespace

std::vector<DisplayDescription> X11Desktop::displays() {
  Impl& d = *impl_;
  std::lock_guard lock(d.requestMutex);
  if (!d.requestAlive()) return {};
  d.discardRequestEvents();
  auto list = d.monitors(d.request, d.requestScreen);
  const X11Monitor* primary = mainOf(list);
  std::vector<DisplayDescription> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& m = list[i];
    DisplayDescription description;
    description.id = m.name;
    description.bounds = {static_cast<double>(m.x - primary->x), static_cast<double>(m.y - primary->y),
                          static_cast<double>(m.width), static_cast<double>(m.height)};
    // Two monitors showing the same part of the screen: the later mirrors.
    for (std::size_t j = 0; j < i; ++j) {
      if (list[j].x == m.x && list[j].y == m.y && list[j].width == m.width && list[j].height == m.height) {
        description.mirrors = list[j].name;
        break;
      }
    }
    out.push_back(description);
  }
  return out;
}

DisplayId X11Desktop::mainDisplay() {
  Impl& d = *impl_;
  std::lock_guard lock(d.requestMutex);
  if (!d.requestAlive()) return 0;
  auto list = d.monitors(d.request, d.requestScreen);
  const X11Monitor* primary = mainOf(list);
  return primary ? primary->name : 0;
}

std::vector<DisplayId> X11Desktop::shareableDisplays() {
  std::vector<DisplayId> ids;
  for (const auto& description : displays()) ids.push_back(description.id);
  return ids;
}

Raster X11Desktop::capture(DisplayId display, int width, int height) {
  Impl& d = *impl_;
  if (width < 1 || height < 1) throw CaptureError("the requested size is empty");
  // The picture is taken on the main loop's connection, where the panels
  // live: they leave the screen for it and come back right after.
  Raster full = d.mainLoop.call([&d, display]() -> Raster {
    if (d.lost) throw CaptureError("the X server is gone");
    auto list = d.monitors(d.main, d.mainScreen);
    auto it = std::find_if(list.begin(), list.end(), [&](const X11Monitor& m) { return m.name == display; });
    if (it == list.end()) throw CaptureError("the display is gone");
    X11Monitor m = *it;
    auto hidden = d.hidePanelsForCapture();
    if (!hidden.empty()) std::this_thread::sleep_for(kRepaintSettle);
    std::optional<Raster> picture;
    std::size_t bytes = static_cast<std::size_t>(m.width) * m.height * 4;
    if (d.shm) {
      int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
      void* address = id >= 0 ? ::shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
      if (address != reinterpret_cast<void*>(-1)) {
        xcb_shm_seg_t segment = xcb_generate_id(d.main);
        auto attach = xcb_shm_attach_checked(d.main, segment, static_cast<std::uint32_t>(id), 0);
        if (auto* error = xcb_request_check(d.main, attach)) {
          std::free(error);
          d.shm = false;  // a server that cannot share memory with us: GetImage from now on
        } else {
          auto reply = xreply(xcb_shm_get_image_reply(
              d.main,
              xcb_shm_get_image(d.main, d.mainScreen->root, static_cast<std::int16_t>(m.x),
                                static_cast<std::int16_t>(m.y), static_cast<std::uint16_t>(m.width),
                                static_cast<std::uint16_t>(m.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
              nullptr));
          if (reply && reply->depth >= 24 && reply->size >= bytes) {
            picture = rasterFrom(static_cast<const std::uint8_t*>(address), m.width, m.height);
          }
          xcb_shm_detach(d.main, segment);
        }
        ::shmdt(address);
      }
      if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
    }
    if (!picture) {
      auto reply = xreply(xcb_get_image_reply(
          d.main,
          xcb_get_image(d.main, XCB_IMAGE_FORMAT_Z_PIXMAP, d.mainScreen->root, static_cast<std::int16_t>(m.x),
                        static_cast<std::int16_t>(m.y), static_cast<std::uint16_t>(m.width),
                        static_cast<std::uint16_t>(m.height), ~0u),
          nullptr));
      if (reply && reply->depth >= 24 &&
          static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) >= bytes) {
        picture = rasterFrom(xcb_get_image_data(reply.get()), m.width, m.height);
      }
    }
    d.restorePanels(hidden);
    d.scheduleDrain();
    if (picture && d.cursorImages) drawCursor(d.main, *picture, m.x, m.y);
    if (!picture) {
      if (xcb_connection_has_error(d.main)) d.connectionLost();
      throw CaptureError("the X server gave no picture of the display");
    }
    return *picture;
  });
  return scaled(full, width, height);
}

std::optional<Point> X11Desktop::pointerLocation() {
  Impl& d = *impl_;
  std::lock_guard lock(d.requestMutex);
  if (!d.requestAlive()) return std::nullopt;
  auto reply = xreply(
      xcb_query_pointer_reply(d.request, xcb_query_pointer(d.request, d.requestScreen->root), nullptr));
  if (!reply || !reply->same_screen) return std::nullopt;
  auto list = d.monitors(d.request, d.requestScreen);
  const X11Monitor* primary = mainOf(list);
  if (!primary) return std::nullopt;
  return Point{static_cast<double>(reply->root_x - primary->x), static_cast<double>(reply->root_y - primary->y)};
}

// ---- Applications ----

namespace {

std::optional<std::string> processName(std::int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  if (!in) return std::nullopt;
  std::string name;
  std::getline(in, name);
  return trimmed(name);
}

}  // namespace

std::vector<RunningApplication> X11Desktop::runningApplications() {
  Impl& d = *impl_;
  std::lock_guard lock(d.requestMutex);
  if (!d.requestAlive()) return {};
  xcb_connection_t* c = d.request;
  xcb_window_t root = d.requestScreen->root;
  xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST"), wmPid = atom(c, "_NET_WM_PID"),
             activeWindow = atom(c, "_NET_ACTIVE_WINDOW");
  auto active = cardinals(c, root, activeWindow, XCB_ATOM_WINDOW, 1);
  std::vector<RunningApplication> apps;
  for (std::uint32_t window : cardinals(c, root, clientList, XCB_ATOM_WINDOW)) {
    auto pids = cardinals(c, window, wmPid, XCB_ATOM_CARDINAL, 1);
    if (pids.empty()) continue;
    auto pid = static_cast<std::int32_t>(pids.front());
    // The window's process must be one of this machine's.
    auto comm = processName(pid);
    if (!comm) continue;
    bool isActive = !active.empty() && active.front() == window;
    auto known = std::find_if(apps.begin(), apps.end(), [&](const RunningApplication& a) { return a.pid == pid; });
    if (known != apps.end()) {
      known->active = known->active || isActive;
      continue;
    }
    // WM_CLASS holds the instance name and the class name, each ended by a NUL.
    std::string wmClass = bytesProperty(c, window, XCB_ATOM_WM_CLASS);
    std::string instance = wmClass.substr(0, wmClass.find('\0'));
    std::string className;
    if (auto nul = wmClass.find('\0'); nul != std::string::npos) {
      className = wmClass.substr(nul + 1);
      className = className.substr(0, className.find('\0'));
    }
    RunningApplication app;
    app.pid = pid;
    app.name = className.empty() ? *comm : className;
    if (!instance.empty()) app.bundleID = instance;
    app.policy = RunningApplication::ActivationPolicy::regular;
    app.active = isActive;
    apps.push_back(app);
  }
  return apps;
}

std::optional<RunningApplication> X11Desktop::frontmostApplication() {
  for (auto& app : runningApplications()) {
    if (app.active) return app;
  }
  return std::nullopt;
}

// On X11 nothing stands between a client and the screen or the input: both
// privileges hold while the server is there.
bool X11Desktop::accessibilityTrusted() { return !impl_->lostFlag; }
bool X11Desktop::screenCaptureGranted() { return !impl_->lostFlag; }

Accessibility& X11Desktop::accessibility() { return *impl_->accessibility; }

}  // namespace tarrow::desktop
