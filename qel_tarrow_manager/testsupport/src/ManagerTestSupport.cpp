/*
 * Implements the shared test helpers: TempDir makes and removes a unique folder, the file helpers
 * write and read whole files, and runUntil and runOperation spin the Qt event loop until a
 * condition holds or the time runs out.
 */
#include "tarrow/manager/testing/ManagerTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace tarrow::manager::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X's with a unique suffix and creates the folder; canonical then
  // resolves any link in the temporary folder's path so tests can compare against resolved paths.
  std::string pattern = (fs::temp_directory_path() / "tarrow-manager-test-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path_ = fs::canonical(made);
}

TempDir::~TempDir() {
  // Errors are ignored so the destructor never throws.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void writeFile(const fs::path& file, const std::string& text, fs::perms perms) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, perms);
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

void ensureApplication() { ensureApplicationOf<QGuiApplication>(); }

bool runUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    // Waits at most 20 ms for events, so the condition and the timeout are checked at least that
    // often.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

bool runOperation(const std::function<void(std::function<void()>)>& operation, int timeoutMs) {
  // The flag is shared so the callback still has valid state if it runs after runUntil has given
  // up.
  auto finished = std::make_shared<bool>(false);
  operation([finished] { *finished = true; });
  return runUntil([finished] { return *finished; }, timeoutMs);
}

}  // namespace tarrow::manager::testing
