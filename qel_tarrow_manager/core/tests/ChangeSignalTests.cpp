// Every published property of the runtime and the service list has its own change
// signal: it fires when (and only when) that property's value changed, and
// changed() still follows every change for the views that watch the whole model.
#include "TestSupport.h"
#include "tarrow/manager/ManagerTexts.h"
#include "tarrow/manager/ServerManager.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QVariant>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace tarrow::manager {
namespace {

using testing::fakeEntry;
using testing::freePort;
using testing::runOperation;
using testing::TempDir;
using Names = std::set<std::string>;

// Watches every NOTIFY signal of an object's properties and its changed(). At each
// changed() it compares all property values with those at the previous one: the
// properties whose own signal fired in between must be exactly those whose value
// differs. Mismatches are kept as readable lines.
class NotifyLedger : public QObject {
  Q_OBJECT
 public:
  // Only properties declared from propertyOffset on are watched, so those inherited from QObject
  // are ignored. Properties without NOTIFY go to missingNotify. Those announced only by changed()
  // go to sharedNotify. Neither kind is connected to notified(). propertyBySignal_ lets notified()
  // map the emitting signal back to its property. The first snapshot is taken at construction, so
  // the first row compares against the state before it.
  explicit NotifyLedger(QObject* watched) : watched_(watched) {
    const QMetaObject* meta = watched->metaObject();
    QMetaMethod onNotify = metaObject()->method(metaObject()->indexOfSlot("notified()"));
    QMetaMethod onChanged = metaObject()->method(metaObject()->indexOfSlot("wholeChanged()"));
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
      QMetaProperty property = meta->property(i);
      if (!property.hasNotifySignal()) {
        missingNotify.insert(property.name());
        continue;
      }
      std::string name = property.name();
      propertyBySignal_[property.notifySignalIndex()] = name;
      if (property.notifySignal().name() == "changed") {
        sharedNotify.insert(name);
        continue;
      }
      connect(watched, property.notifySignal(), this, onNotify);
    }
    connect(watched, meta->method(meta->indexOfSignal("changed()")), this, onChanged);
    snapshot_ = values();
  }

  // The properties whose own signal fired since the last take, and how often
  // changed() fired.
  Names takeFired() { return std::exchange(fired_, {}); }
  // Returns the count since the last take and resets it to zero, as takeFired does with its names.
  int takeWholeChanges() { return std::exchange(wholeChanges_, 0); }

  Names missingNotify;
  Names sharedNotify;
  std::vector<std::string> mismatches;

 public slots:
  // senderSignalIndex names the signal that invoked this slot, and every connected signal was
  // registered in propertyBySignal_. pending_ is cleared at each changed(), but fired_ keeps
  // growing until takeFired. A row therefore sees all its signals even when changed() fired
  // several times within it.
  void notified() {
    const std::string& name = propertyBySignal_.at(senderSignalIndex());
    pending_.insert(name);
    fired_.insert(name);
  }
  // The names whose values differ from the last snapshot must equal the names whose signals fired
  // since then. Example: if port and portValidationMessage fired but only port's value moved, the
  // line reads "changed() after signals { port portValidationMessage } but values of { port }
  // differ".
  void wholeChanged() {
    ++wholeChanges_;
    auto now = values();
    Names differing;
    for (const auto& [name, value] : now) {
      if (!(snapshot_.at(name) == value)) differing.insert(name);
    }
    if (differing != pending_) {
      std::string line = "changed() after signals {";
      for (const auto& name : pending_) line += " " + name;
      line += " } but values of {";
      for (const auto& name : differing) line += " " + name;
      mismatches.push_back(line + " } differ");
    }
    // The snapshot moves on even after a mismatch, so one faulty step is reported once and not
    // again in every later row.
    pending_.clear();
    snapshot_ = std::move(now);
  }

 private:
  std::map<std::string, QVariant> values() const {
    std::map<std::string, QVariant> read;
    const QMetaObject* meta = watched_->metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
      read[meta->property(i).name()] = meta->property(i).read(watched_);
    return read;
  }

  QObject* watched_;
  std::map<int, std::string> propertyBySignal_;
  std::map<std::string, QVariant> snapshot_;
  Names pending_;
  Names fired_;
  int wholeChanges_ = 0;
};

class ChangeSignalTest : public ::testing::Test {
 protected:
  // Two fake services. houdini's fake gateway answers health with backend connected, control
  // paused and message M, so a start visibly changes backendState, controlState and healthMessage.
  // terminal listens on its own free port. Stop checks are shortened to a twentieth of kWaitMs so
  // the stop row finishes quickly.
  void SetUp() override {
    testing::ensureApplication();
    port = freePort();
    auto bundle = testing::makeFakeBundle(
        dir.path(), testing::catalogOf({fakeEntry("houdini", "exec-tarrow-v1", port,
                                                  {"--backend", "connected", "--control", "paused", "--message", "M"}),
                                        fakeEntry("terminal", "terminal-exec-v1", freePort())}));
    context = testing::makeContext(dir / "home", bundle.bundleFolder);
    testing::settleWhenServingOrEnded(*context);
    context->timings.stopCheckMs = testing::kWaitMs / 20;
    manager = std::make_unique<ServerManager>(context);
  }
  void TearDown() override {
    // Kills any gateway still running, so a row that failed mid-start leaves no process behind.
    if (manager) testing::killRunningGateways(*manager);
  }

  struct Row {
    const char* what;
    std::function<void()> action;
    Names fired;
  };

  // Runs the rows in order against one ledger: each row fires exactly its signals,
  // changed() follows whenever any fired, and every firing matched a change of value.
  void runRows(QObject* watched, const std::vector<Row>& rows) {
    // The ledger is built after the manager, so its snapshot holds the state in effect before the
    // first row.
    NotifyLedger ledger(watched);
    EXPECT_EQ(ledger.missingNotify, Names{}) << "properties without a change signal";
    EXPECT_EQ(ledger.sharedNotify, Names{}) << "properties announced only through changed()";
    for (const Row& row : rows) {
      row.action();
      EXPECT_EQ(ledger.takeFired(), row.fired) << row.what;
      int whole = ledger.takeWholeChanges();
      // changed() must follow whenever any own signal fired, and must never fire alone when none
      // did.
      EXPECT_EQ(whole > 0, !row.fired.empty()) << row.what << ": changed() fired " << whole << " times";
      // Mismatches are reported against the row that caused them and then cleared.
      for (const auto& mismatch : ledger.mismatches) ADD_FAILURE() << row.what << ": " << mismatch;
      ledger.mismatches.clear();
    }
  }

  TempDir dir;
  int port = 0;
  std::shared_ptr<ManagerContext> context;
  std::unique_ptr<ServerManager> manager;
};

// The rows share state and must stay in this order. Repeating a value fires nothing. An accepted
// port clears the refusal message and resets the earlier host-setup confirmation. Returning to the
// fake gateway's port fires only port, since the message and confirmation are already clear. The
// start then runs against the port where the fake gateway listens, and it clears the error set
// just before.
TEST_F(ChangeSignalTest, EachRuntimePropertyAnnouncesItsOwnChange) {
  ServerRuntime* houdini = manager->server("houdini");
  const int otherPort = freePort();
  auto start = [&] { ASSERT_TRUE(runOperation([&](auto done) { houdini->startGateway(manager.get(), done); })); };
  auto stop = [&] { ASSERT_TRUE(runOperation([&](auto done) { houdini->stopGateway(done); })); };
  runRows(houdini,
          {
              {"confirming the host setup", [&] { houdini->setHostSetupConfirmed(true); }, {"hostSetupConfirmed"}},
              {"confirming it again", [&] { houdini->setHostSetupConfirmed(true); }, {}},
              {"a refused port", [&] { houdini->applyPort(QStringLiteral("0")); }, {"portValidationMessage"}},
              {"the same refusal again", [&] { houdini->applyPort(QStringLiteral("0")); }, {}},
              {"an accepted port",
               [&] { houdini->applyPort(QString::number(otherPort)); },
               {"port", "portValidationMessage", "hostSetupConfirmed"}},
              {"the port it already has", [&] { houdini->applyPort(QString::number(otherPort)); }, {}},
              {"back to the gateway's port", [&] { houdini->applyPort(QString::number(port)); }, {"port"}},
              {"an error shown", [&] { houdini->setErrorMessage(QString::fromUtf8(texts::launchFailed)); },
               {"errorMessage"}},
              {"a start that clears it",
               start,
               {"errorMessage", "isLaunching", "hasProcess", "gatewayState", "backendState", "controlState",
                "healthMessage", "canStart", "canStop", "canChangeSettings"}},
              {"a port change refused while running", [&] { houdini->applyPort(QString::number(otherPort)); },
               {"portValidationMessage"}},
              {"a refresh that finds nothing new",
               [&] { ASSERT_TRUE(runOperation([&](auto done) { houdini->refreshStatus(done); })); },
               {}},
              {"a stop",
               stop,
               {"isStopping", "gatewayState", "backendState", "controlState", "hasProcess", "canStart", "canStop",
                "canChangeSettings"}},
              {"a prompt copied", [&] { manager->copySkillPrompt(houdini); }, {"skillPromptCopied"}},
          });
}

// canStart follows the workspace list: the first folder enables it and removing the last disables
// it. Adding a folder already present only sets terminalConfigurationMessage. Removing the last
// folder also clears that message.
TEST_F(ChangeSignalTest, TerminalSettingsAndFoldersAnnounceTheirOwnChanges) {
  ServerRuntime* terminal = manager->server("terminal");
  fs::path folder = dir / "project";
  fs::create_directories(folder);
  runRows(terminal,
          {
              {"a risk item allowed", [&] { terminal->setRiskItem("rm", true); }, {"terminalSettings"}},
              {"the same item again", [&] { terminal->setRiskItem("rm", true); }, {}},
              {"a first folder lets the gateway start",
               [&] { manager->addTerminalWorkspace(terminal, folder); },
               {"terminalWorkspacePaths", "canStart"}},
              {"the same folder refused", [&] { manager->addTerminalWorkspace(terminal, folder); },
               {"terminalConfigurationMessage"}},
              {"the last folder removed", [&] { terminal->removeWorkspace(folder.string()); },
               {"terminalWorkspacePaths", "canStart", "terminalConfigurationMessage"}},
              {"the homes measured",
               [&] { ASSERT_TRUE(runOperation([&](auto done) { terminal->refreshTerminalHomesSize(done); })); },
               {"terminalHomesSize"}},
          });
}

// Passing the same route object again fires nothing. A newly built route with the same id and kind
// does fire, and the ledger also sees its value as different, so routes with equal fields still
// differ. Reloading a good catalog replaces servers but keeps "terminal" selected. A broken
// catalog empties the list, sets configurationMessage and changes the selection.
TEST_F(ChangeSignalTest, EachServiceListPropertyAnnouncesItsOwnChange) {
  ServerRuntime* houdini = manager->server("houdini");
  PluginSheetRoute route{"houdini", PluginSheetKind::install};
  AfterEffectsInstallSheetRoute afterEffects{"houdini"};
  runRows(manager.get(),
          {
              {"another service selected", [&] { manager->setSelectedServerID("terminal"); }, {"selectedServerID"}},
              {"the same selection", [&] { manager->setSelectedServerID("terminal"); }, {}},
              {"a plug-in route", [&] { manager->setPluginSheetRoute(route); }, {"pluginSheetRoute"}},
              {"the same route", [&] { manager->setPluginSheetRoute(route); }, {}},
              {"a fresh route for the same request",
               [&] { manager->setPluginSheetRoute(PluginSheetRoute{"houdini", PluginSheetKind::install}); },
               {"pluginSheetRoute"}},
              {"an installer route", [&] { manager->setAfterEffectsInstallSheetRoute(afterEffects); },
               {"afterEffectsInstallSheetRoute"}},
              {"a prompt copied", [&] { manager->copySkillPrompt(houdini); }, {"skillCopyMessage"}},
              {"the notice dismissed", [&] { manager->setSkillCopyMessage(std::nullopt); }, {"skillCopyMessage"}},
              {"the catalog reloaded keeps the selection", [&] { manager->reloadCatalog(); }, {"servers"}},
              {"a catalog that went bad",
               [&] {
                 // Overwrites the catalog inside the fake bundle's resources folder, which the
                 // manager rereads on reloadCatalog.
                 testing::writeFile(context->bundle.resourcesFolder().value() / "tarrows" / "catalog.json", "{");
                 manager->reloadCatalog();
               },
               {"servers", "configurationMessage", "selectedServerID"}},
          });
}

}  // namespace
}  // namespace tarrow::manager

#include "ChangeSignalTests.moc"
