/*
 * Builds the shared context from the running system and derives two folders under the home
 * folder's Library/Application Support/qel-tarrow/terminal tree: one for sandbox policies and one
 * for per-tool homes.
 */
#include "tarrow/manager/ManagerContext.h"

#include "tarrow/posix/Environment.h"
#include "tarrow/posix/HomeFolder.h"

namespace tarrow::manager {

std::filesystem::path ManagerContext::policiesFolder() const {
  return homeFolder / "Library" / "Application Support" / "qel-tarrow" / "terminal" / "policies";
}

std::filesystem::path ManagerContext::toolHomesFolder() const {
  return homeFolder / "Library" / "Application Support" / "qel-tarrow" / "terminal" / "homes";
}

// homeFolder is filled first because the defaults store's standard location is derived from it.
// Screen capture uses the no-desktop implementation.
std::shared_ptr<ManagerContext> ManagerContext::system() {
  auto context = std::make_shared<ManagerContext>();
  context->homeFolder = posix::homeFolder();
  context->environment = posix::processEnvironment();
  context->bundle = AppBundle::ofRunningExecutable();
  context->defaults = std::make_shared<UserDefaults>(UserDefaults::standardLocation(context->homeFolder));
  context->pasteboard = std::make_shared<SystemPasteboard>();
  context->screenCapture = std::make_shared<NoDesktopScreenCapture>();
  return context;
}

}  // namespace tarrow::manager
