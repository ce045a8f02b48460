// Shared helpers of the installer tests: the Qt application, temporary folders, files
// and waiting on the event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace tarrow::manager::testing {

namespace fs = std::filesystem;

// A QCoreApplication, created once for the whole run.
void ensureApplication();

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

void writeFile(const fs::path& file, const std::string& text);
std::string readFile(const fs::path& file);
bool exists(const fs::path& path);  // without following a final symbolic link

// Runs the event loop until `condition` holds or `timeoutMs` passes.
bool runUntil(const std::function<bool()>& condition, int timeoutMs = 20000);
// Runs `operation` with a completion callback and waits for it.
bool runOperation(const std::function<void(std::function<void()>)>& operation, int timeoutMs = 20000);

// The development services root of the source tree.
fs::path sourceServicesRoot();

}  // namespace tarrow::manager::testing
