// Helpers shared by the manager's test suites: a temporary folder per test, small
// file helpers and waiting on the Qt event loop without sleeping.
// Not thread-safe: call from the test's main thread.
#pragma once

#include <QCoreApplication>
#include <filesystem>
#include <functional>
#include <string>

namespace tarrow::manager::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Writes `text` to `file`, creating its folders, and sets the file's mode.
void writeFile(const fs::path& file, const std::string& text,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write);
std::string readFile(const fs::path& file);
// Whether something is at `path`, without following a final symbolic link.
bool exists(const fs::path& path);

// The test run's application of the given kind on the offscreen platform, so that no
// display is needed; created on first use, it lives for the whole run.
template <class Application>
void ensureApplicationOf() {
  if (QCoreApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "tarrow_manager_tests";
  static char* argv[] = {name, nullptr};
  new Application(argc, argv);
}

// A QGuiApplication, so that the pasteboard works too.
void ensureApplication();

// Runs the event loop until `condition` holds or `timeoutMs` passes; answers the condition.
bool runUntil(const std::function<bool()>& condition, int timeoutMs = 30000);
// Runs `operation` with a completion callback and waits for it.
bool runOperation(const std::function<void(std::function<void()>)>& operation, int timeoutMs = 30000);

}  // namespace tarrow::manager::testing
