#include "tarrow/deskwarden/DesktopChoice.h"

#include "tarrow/desktop/UnavailableDesktop.h"
#include "tarrow/desktop/X11Desktop.h"

namespace tarrow::deskwarden {

namespace {

std::string value(const std::map<std::string, std::string>& environment, const char* name) {
  auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

}  // namespace

std::unique_ptr<desktop::DesktopBackend> DesktopChoice::choose(desktop::MainLoop& mainLoop,
                                                               const std::map<std::string, std::string>& environment) {
  std::string display = value(environment, "DISPLAY");
  bool wayland = !value(environment, "WAYLAND_DISPLAY").empty() || value(environment, "XDG_SESSION_TYPE") == "wayland";
  std::string reason;
  if (display.empty()) {
    reason = "DISPLAY 未设置，没有可连接的 X 服务器";
  } else {
    try {
      return std::make_unique<desktop::X11Desktop>(mainLoop, display);
    } catch (const desktop::X11Unavailable& error) {
      reason = error.what();
    }
  }
  // A Wayland compositor offers no common way to capture the screen, post
  // input or hear the user's keys from outside: without X access there is
  // nothing to act on yet.
  if (wayland) reason = "Wayland 会话暂不支持（" + reason + "）";
  return std::make_unique<desktop::UnavailableDesktop>(reason);
}

}  // namespace tarrow::deskwarden
