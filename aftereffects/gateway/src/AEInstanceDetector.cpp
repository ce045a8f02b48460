/*
 * Counts the After Effects main processes of the current user from a fresh list of running
 * processes. `snapshot` gives each process its executable, the bundle folder it was started from
 * and the executable that bundle declares. `classify` keeps only live processes whose bundle is
 * named "Adobe After Effects … .app" and is not a Render Engine. It confirms a process when its
 * resolved executable equals the bundle's declared one. A matching process whose pid or paths are
 * unknown makes the answer uncertain. `detect` chains the two and keeps no state.
 */
#include "tarrow/framewarden/AEInstanceDetector.h"

#include <climits>
#include <cstdlib>
#include <set>
#include <unistd.h>

#include "tarrow/framewarden/MailboxFiles.h"
#include "tarrow/posix/BundleInfo.h"
#include "tarrow/posix/ProcessList.h"

namespace tarrow::framewarden {

std::string_view toString(AEInstances instances) {
  switch (instances) {
    case AEInstances::none: return "none";
    case AEInstances::one: return "one";
    case AEInstances::multiple: return "multiple";
    case AEInstances::unknown: return "unknown";
  }
  // Reached only for a value outside the four enumerators, which is then reported as "unknown".
  return "unknown";
}

namespace {

constexpr std::string_view kBundlePrefix = "Adobe After Effects ";
constexpr std::string_view kBundleSuffix = ".app";
constexpr std::string_view kRenderEngine = "Render Engine";

// Trailing slashes are dropped except for a lone "/". So "/A/Adobe After Effects X.app/" gives
// "Adobe After Effects X.app", and a path with no slash is returned whole.
std::string lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Removes "." and ".." components and repeated slashes (no file system access).
std::string standardise(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  // The `<=` lets the last part, up to `size()`, be read. `at` then passes `size()` and ends the
  // loop.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    // A ".." above the top is dropped: "/../a" gives "/a". The result is always absolute, so
    // "a/./b//c" gives "/a/b/c".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (auto part : parts) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

// The path with symbolic links resolved where it exists; left as it is where not.
std::string resolved(std::string_view path) {
  std::string standard = standardise(path);
  char buffer[PATH_MAX];
  // `realpath` fails for a path that does not exist. The standardised text is then compared as it
  // is.
  if (::realpath(standard.c_str(), buffer) != nullptr) return buffer;
  return standard;
}

bool isAfterEffectsBundleName(std::string_view name) {
  // The shortest accepted name is "Adobe After Effects .app" (20 + 4 = 24 characters).
  return name.size() >= kBundlePrefix.size() + kBundleSuffix.size() && name.starts_with(kBundlePrefix) &&
         name.ends_with(kBundleSuffix);
}

}  // namespace

AEInstances AEInstanceDetector::classify(const std::vector<ProcessSnapshot>& snapshots) {
  std::set<pid_t> confirmed;
  bool uncertain = false;
  for (const ProcessSnapshot& s : snapshots) {
    if (s.isTerminated || !s.bundleURL) continue;
    std::string name = lastComponent(*s.bundleURL);
    if (!isAfterEffectsBundleName(name)) continue;
    // Render Engine bundles carry the same prefix and suffix but are not counted.
    if (name.find(kRenderEngine) != std::string::npos) continue;
    // A matching bundle that cannot be checked can be neither confirmed nor ruled out.
    if (s.pid < 1 || !s.executableURL || !s.bundleExecutableURL) {
      uncertain = true;
      continue;
    }
    // A set keyed by pid, so repeated snapshots of one process count once.
    if (resolved(*s.executableURL) == resolved(*s.bundleExecutableURL)) confirmed.insert(s.pid);
  }
  // Order matters. Two confirmed give `multiple` even beside an uncertain one, while one confirmed
  // plus an uncertain one give `unknown`.
  if (confirmed.size() >= 2) return AEInstances::multiple;
  if (uncertain) return AEInstances::unknown;
  if (confirmed.size() == 1) return AEInstances::one;
  return AEInstances::none;
}

std::vector<AEInstanceDetector::ProcessSnapshot> AEInstanceDetector::snapshot(const std::string& procRoot) {
  std::vector<ProcessSnapshot> out;
  const uid_t user = MailboxFiles::currentUser();
  for (const posix::ProcessEntry& process : posix::listProcesses(procRoot)) {
    if (process.uid != user) continue;  // the user's own applications only
    ProcessSnapshot s;
    s.pid = process.pid;
    s.executableURL = process.executablePath;
    // The bundle is where the program was started from: argv[0] keeps a path
    // through a symbolic link that the kernel's executable path has resolved.
    if (process.argv0) s.bundleURL = posix::bundlePathOfExecutable(*process.argv0);
    // Falls back to the kernel's executable path when argv[0] yields no bundle.
    if (!s.bundleURL && process.executablePath) s.bundleURL = posix::bundlePathOfExecutable(*process.executablePath);
    if (s.bundleURL) s.bundleExecutableURL = posix::bundleExecutablePath(*s.bundleURL);
    s.isTerminated = process.isTerminated;
    out.push_back(std::move(s));
  }
  return out;
}

AEInstances AEInstanceDetector::detect() { return classify(snapshot()); }

}  // namespace tarrow::framewarden
