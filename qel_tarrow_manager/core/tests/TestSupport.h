// Shared helpers of the manager tests: the Qt application, temporary folders, a
// fake application bundle, free ports and waiting on the event loop.
#pragma once

#include "tarrow/manager/ManagerContext.h"

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tarrow::manager::testing {

namespace fs = std::filesystem;

// A QGuiApplication on the offscreen platform, created once.
void ensureApplication();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void writeFile(const fs::path& file, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write);
std::string readFile(const fs::path& file);

// A port on 127.0.0.1 that nothing listens on right now.
int freePort();

// Runs the event loop until `condition` holds or `timeoutMs` passes; answers the condition.
bool runUntil(const std::function<bool()>& condition, int timeoutMs = 20000);
// Runs `operation` with a completion callback and waits for it.
bool runOperation(const std::function<void(std::function<void()>)>& operation, int timeoutMs = 20000);

// A bundle in `root`: Contents/MacOS (empty) and Contents/Resources/tarrows with a
// catalog, and a terminal runtime folder whose files are stand-ins.
struct FakeBundle {
  fs::path bundleFolder;
  fs::path servicesRoot;
  fs::path terminalRuntime;
};
FakeBundle makeFakeBundle(const fs::path& root, const std::string& catalogJson);

std::shared_ptr<ManagerContext> makeContext(const fs::path& home, const fs::path& bundleFolder);

// A catalog entry for the fake gateway with the given id, api and port.
std::string fakeEntry(const std::string& id, const std::string& api, int port,
                      const std::vector<std::string>& extraArgs = {}, const std::string& pluginKind = "");
std::string catalogOf(const std::vector<std::string>& entries);

}  // namespace tarrow::manager::testing
