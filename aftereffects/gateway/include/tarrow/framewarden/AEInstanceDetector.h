// Counts the After Effects main processes running at this moment.
//
// `classify` is a pure function of a process list; `detect` builds that list
// afresh on every call from the running processes of the current user (their
// bundle is the ".app" folder the executable was started from, and its
// declared executable comes from the bundle's Info.plist). Stateless;
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tarrow::framewarden {

enum class AEInstances { none, one, multiple, unknown };

std::string_view toString(AEInstances instances);

struct AEInstanceDetector {
  struct ProcessSnapshot {
    pid_t pid = 0;
    std::optional<std::string> bundleURL;            // path of the bundle folder
    std::optional<std::string> executableURL;        // the executable the process runs
    std::optional<std::string> bundleExecutableURL;  // the executable the bundle declares
    bool isTerminated = false;
  };

  static AEInstances classify(const std::vector<ProcessSnapshot>& snapshots);

  // Snapshots of the current user's running processes under `procRoot`.
  static std::vector<ProcessSnapshot> snapshot(const std::string& procRoot = "/proc");

  static AEInstances detect();
};

}  // namespace tarrow::framewarden
