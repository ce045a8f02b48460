#include "tarrow/manager/ManagerContext.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

extern char** environ;

namespace tarrow::manager {

std::filesystem::path ManagerContext::policiesFolder() const {
  return homeFolder / "Library" / "Application Support" / "qel-tarrow" / "terminal" / "policies";
}

std::filesystem::path ManagerContext::toolHomesFolder() const {
  return homeFolder / "Library" / "Application Support" / "qel-tarrow" / "terminal" / "homes";
}

std::map<std::string, std::string> ManagerContext::processEnvironment() {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    environment.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

std::shared_ptr<ManagerContext> ManagerContext::system() {
  auto context = std::make_shared<ManagerContext>();
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    if (const passwd* entry = ::getpwuid(::getuid())) home = entry->pw_dir;
  }
  context->homeFolder = home != nullptr ? home : "/";
  context->environment = processEnvironment();
  context->bundle = AppBundle::ofRunningExecutable();
  context->defaults = std::make_shared<UserDefaults>(UserDefaults::standardLocation(context->homeFolder));
  context->pasteboard = std::make_shared<SystemPasteboard>();
  context->screenCapture = std::make_shared<NoDesktopScreenCapture>();
  return context;
}

}  // namespace tarrow::manager
