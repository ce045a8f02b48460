// The privilege report: whether Accessibility and Screen Recording are
// granted, this process's id and executable, the desktop backend (which one,
// what it reached or what is missing, whether it can act), and the
// responsible process when the system knows one. Freshly computed on every
// call; thread-safe. On X11 both privileges hold while the server is there.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tarrow/desktop/Desktop.h"

namespace tarrow::deskwarden {

struct Permissions {
  Permissions() = delete;

  struct ProcessInfo {
    int pid = 0;
    std::string path;
  };

  static std::optional<std::string> executablePath(int pid);
  // Linux keeps no record of which program a privilege grant belongs to, so
  // there is no responsible process to report.
  static std::optional<ProcessInfo> responsibleProcess();
  static nlohmann::json report(desktop::DesktopBackend& desktop);
};

}  // namespace tarrow::deskwarden
