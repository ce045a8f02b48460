#include "InstallerTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>
#include <sstream>
#include <stdlib.h>

namespace tarrow::manager::testing {

void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "tarrow_manager_installers_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives for the whole test run
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tarrow-inst-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  path_ = fs::canonical(made);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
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

bool runUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

bool runOperation(const std::function<void(std::function<void()>)>& operation, int timeoutMs) {
  auto finished = std::make_shared<bool>(false);
  operation([finished] { *finished = true; });
  return runUntil([finished] { return *finished; }, timeoutMs);
}

fs::path sourceServicesRoot() { return fs::path(TARROW_SOURCE_DIR_FOR_TESTS) / "resources" / "tarrows"; }

}  // namespace tarrow::manager::testing
