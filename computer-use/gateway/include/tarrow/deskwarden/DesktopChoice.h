// Which desktop session Deskwarden acts on: the X11 backend when DISPLAY
// names a reachable X server with the extensions it needs, else the
// unavailable backend carrying why (no display named, a server that cannot
// be reached, a missing extension, a Wayland session without X access).
// Called once at start-up, on the main thread, before the main loop runs.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tarrow/desktop/Desktop.h"
#include "tarrow/desktop/MainLoop.h"

namespace tarrow::deskwarden {

struct DesktopChoice {
  DesktopChoice() = delete;
  static std::unique_ptr<desktop::DesktopBackend> choose(desktop::MainLoop& mainLoop,
                                                         const std::map<std::string, std::string>& environment);
};

}  // namespace tarrow::deskwarden
