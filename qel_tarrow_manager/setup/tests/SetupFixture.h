// The guided-setup tests' fixture: services from a temporary catalog of stand-in
// gateways on free ports, a temporary home, injected privileges and a hand-driven
// clock for the privilege poll and the notices.
#pragma once

#include "TestSupport.h"
#include "tarrow/manager/kit/CardNotice.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/setup/ServiceSetupView.h"
#include "tarrow/manager/testing/WidgetTestSupport.h"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace tarrow::manager::setup {

// Converts a UTF-8 literal to a QString, so the Chinese texts in the tests compare against the
// widgets' strings exactly as they are written.
inline QString q(const char* text) { return QString::fromUtf8(text); }

// Each test calls load() before page() or environment(), because both read the manager that load()
// creates; the pages it makes stay owned by the fixture until TearDown or until a test clears
// them.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureWidgetApplication();
    // Turned on for every test and set back to nullopt in TearDown, so the override does not carry
    // over into other suites that share the process.
    kit::setReduceMotionOverride(true);
  }
  void TearDown() override {
    // The pages are destroyed before the gateways are killed, so no page is still around to react
    // to those processes ending.
    pages.clear();
    kit::setReduceMotionOverride(std::nullopt);
    // The manager is null when a test never called load(), and then there is nothing to kill.
    if (manager) testing::killRunningGateways(*manager);
  }

  void load(const std::vector<std::string>& entries) {
    // The order matters: the context needs the bundle folder, and the manager is built from a
    // context that is already settled and has its timings set. stopCheckMs becomes one twentieth
    // of kWaitMs.
    bundle = testing::makeFakeBundle(dir.path(), testing::catalogOf(entries));
    context = testing::makeContext(dir / "home", bundle.bundleFolder);
    testing::settleWhenServingOrEnded(*context);
    context->timings.stopCheckMs = testing::kWaitMs / 20;
    manager = std::make_unique<ServerManager>(context);
  }

  ServiceSetupEnvironment environment() {
    ServiceSetupEnvironment environment;
    environment.manager = manager.get();
    environment.clock = &clock;
    // Both privilege lambdas read the fixture's flags on every call, so a test can flip
    // accessibility or screenRecording after the page exists and the next poll sees the change.
    // Only the accessibility query is counted in privilegeChecks.
    environment.accessibilityTrusted = [this] {
      ++privilegeChecks;
      return accessibility;
    };
    environment.screenCapturePreflight = [this] { return screenRecording; };
    // The chooser is copied when the environment is built, so a test must set folderChooser before
    // calling page().
    environment.folderChooser = folderChooser;
    return environment;
  }

  // A page for the service; shown pages scan their host versions and poll privileges.
  ServiceSetupView* page(const std::string& id, bool show = true, bool wide = true,
                         std::optional<ServiceSetupStepID> initialStep = std::nullopt) {
    auto made = std::make_unique<ServiceSetupView>(environment(), manager->server(id), wide, initialStep);
    made->resize(900, 1000);
    if (show) {
      made->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(made.get())) << "the page was never shown";
    }
    // The returned pointer stays valid until pages is cleared.
    pages.push_back(std::move(made));
    return pages.back().get();
  }

  template <typename W = QWidget>
  static W* inStep(ServiceSetupView* page, ServiceSetupStepID step, const char* name) {
    ServiceTimelineStep* view = page->timelineStep(step);
    // A collapsed step has no content, so controls are only found inside the open step. When the
    // step or the child is missing, this returns nullptr.
    if (view == nullptr || view->content() == nullptr) return nullptr;
    return view->content()->findChild<W*>(QString::fromLatin1(name));
  }

  bool start(ServerRuntime* runtime) {
    // runOperation is handed both the completion callback and the kWaitMs limit, and the bool it
    // returns is passed straight back. Because of that, a start that finishes with an error still
    // counts as done.
    return testing::runOperation([&](auto done) { runtime->startGateway(manager.get(), done); }, testing::kWaitMs);
  }
  bool refresh(ServerRuntime* runtime) {
    return testing::runOperation([&](auto done) { runtime->refreshStatus(done); }, testing::kWaitMs);
  }
  bool waitFor(const std::function<bool()>& condition) { return testing::runUntil(condition, testing::kWaitMs); }

  testing::TempDir dir;
  testing::FakeBundle bundle;
  std::shared_ptr<ManagerContext> context;
  std::unique_ptr<ServerManager> manager;
  kit::ManualNoticeClock clock;
  bool accessibility = false;
  bool screenRecording = false;
  int privilegeChecks = 0;
  terminal::FolderChooser* folderChooser = nullptr;
  std::vector<std::unique_ptr<ServiceSetupView>> pages;
};

}  // namespace tarrow::manager::setup
