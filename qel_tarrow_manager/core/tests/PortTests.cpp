/*
 * Tests of the per-service gateway port store and of ServerRuntime::applyPort. storedGatewayPort
 * reads the service's entry from the object under kGatewayPortsKey in UserDefaults; when that
 * entry is missing, not a number, zero or too large, it falls back to the base URL's port or the
 * scheme's default. saveGatewayPort merges one entry into that object and persists it.
 * UserDefaults keeps JSON types across a reload and sets an unparsable file aside. applyPort
 * parses user text, applies per-service ranges, and on success stores the port and clears the
 * setup marks.
 */
#include "TestSupport.h"
#include "tarrow/manager/GatewayPorts.h"
#include "tarrow/manager/ServerRuntime.h"

#include <gtest/gtest.h>

namespace tarrow::manager {
namespace {

using testing::TempDir;

// A managed-process definition with a one-element argv; the id, api and base URL are what the port
// tests vary.
ServerDefinition definitionOf(const std::string& id, const std::string& api, const std::string& base) {
  ServerDefinition definition;
  definition.id = id;
  definition.api = api;
  definition.runtime = "managed-process";
  definition.baseURL = QUrl(QString::fromStdString(base));
  definition.start.argv = {"x"};
  return definition;
}

TEST(GatewayPorts, StoredPortFallsBackToTheBaseAddress) {
  struct Case {
    const char* name;
    nlohmann::json stored;  // null: nothing stored
    std::string base;
    qint64 expected;
  };
  // The expected values trace the fallback. The string "18800", 70000, 0 and an entry under
  // another id are all rejected, which leaves 18769 from the base URL. With no port in the URL the
  // scheme default applies: 80 for http and 443 for https.
  const std::vector<Case> cases = {
      {"stored number", {{"blender", 18800}}, "http://127.0.0.1:18769/", 18800},
      {"stored string ignored", {{"blender", "18800"}}, "http://127.0.0.1:18769/", 18769},
      {"out of range ignored", {{"blender", 70000}}, "http://127.0.0.1:18769/", 18769},
      {"zero ignored", {{"blender", 0}}, "http://127.0.0.1:18769/", 18769},
      {"other id", {{"houdini", 18800}}, "http://127.0.0.1:18769/", 18769},
      {"nothing stored, http without port", nullptr, "http://127.0.0.1/", 80},
      {"nothing stored, https without port", nullptr, "https://127.0.0.1/", 443},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, so no stored entry carries over from one case into the next.
    TempDir home;
    UserDefaults defaults(UserDefaults::standardLocation(home.path()));
    if (!c.stored.is_null()) defaults.setValue(kGatewayPortsKey, c.stored);
    EXPECT_EQ(storedGatewayPort(definitionOf("blender", "exec-tarrow-v1", c.base), defaults), c.expected);
  }
}

TEST(GatewayPorts, SavingKeepsOtherEntriesAndSurvivesReload) {
  TempDir home;
  auto file = UserDefaults::standardLocation(home.path());
  {
    UserDefaults defaults(file);
    // An entry for an id that no service uses must survive the merge.
    defaults.setValue(kGatewayPortsKey, {{"gone-service", 1234}});
    EXPECT_TRUE(saveGatewayPort(18800, "houdini", defaults));
    // Port 0 and an empty id are both refused with false and change nothing, as the reloaded
    // object below shows.
    EXPECT_FALSE(saveGatewayPort(0, "houdini", defaults));
    EXPECT_FALSE(saveGatewayPort(18801, "", defaults));
  }
  UserDefaults reloaded(file);
  EXPECT_EQ(*reloaded.value(kGatewayPortsKey), (nlohmann::json{{"gone-service", 1234}, {"houdini", 18800}}));
  // The defaults file is written readable and writable by the owner only.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(UserDefaults, KeepsTypesAndDoesNotLoseAnUnreadableFile) {
  TempDir home;
  auto file = UserDefaults::standardLocation(home.path());
  // Unparsable contents: the object starts empty, and after the writes the old text is found in a
  // file named with .invalid appended rather than lost.
  testing::writeFile(file, "not json");
  UserDefaults defaults(file);
  EXPECT_FALSE(defaults.value("k"));
  defaults.setValue("k", "18800");
  defaults.setValue("n", 18800);
  UserDefaults reloaded(file);
  // The string stays a string and the integer stays an integer after a reload; neither is coerced
  // into the other.
  EXPECT_TRUE(reloaded.value("k")->is_string());
  EXPECT_TRUE(reloaded.value("n")->is_number_integer());
  EXPECT_EQ(testing::readFile(file.string() + ".invalid"), "not json");
}

TEST(ServerRuntime, ApplyPortRules) {
  testing::ensureApplication();
  struct Case {
    const char* name;
    std::string id;
    std::string api;
    QString text;
    bool accepted;
    const char* message;
  };
  // Parsing trims surrounding blanks and a line break and accepts a leading plus. It rejects
  // trailing letters, exponents, empty text, 0, negatives, 65536 and values past 64 bits. The
  // blender id narrows the range to 1024–65534 and the terminal-exec-v1 api to 1024–65535, while
  // houdini accepts anything in 1–65535, even 80.
  const std::vector<Case> cases = {
      {"blanks and line break", "houdini", "exec-tarrow-v1", "  18800\n", true, nullptr},
      {"leading plus", "houdini", "exec-tarrow-v1", "+18800", true, nullptr},
      {"trailing letter", "houdini", "exec-tarrow-v1", "18800a", false, "请输入 1–65535 的端口"},
      {"exponent", "houdini", "exec-tarrow-v1", "1e4", false, "请输入 1–65535 的端口"},
      {"empty", "houdini", "exec-tarrow-v1", "", false, "请输入 1–65535 的端口"},
      {"zero", "houdini", "exec-tarrow-v1", "0", false, "请输入 1–65535 的端口"},
      {"too large", "houdini", "exec-tarrow-v1", "65536", false, "请输入 1–65535 的端口"},
      {"negative", "houdini", "exec-tarrow-v1", "-5", false, "请输入 1–65535 的端口"},
      {"beyond 64 bits", "houdini", "exec-tarrow-v1", "99999999999999999999", false, "请输入 1–65535 的端口"},
      {"low port elsewhere", "houdini", "exec-tarrow-v1", "80", true, nullptr},
      {"blender 1023", "blender", "exec-tarrow-v1", "1023", false, "Blender 网关端口需为 1024–65534"},
      {"blender 65535", "blender", "exec-tarrow-v1", "65535", false, "Blender 网关端口需为 1024–65534"},
      {"blender 1024", "blender", "exec-tarrow-v1", "1024", true, nullptr},
      {"blender 65534", "blender", "exec-tarrow-v1", "65534", true, nullptr},
      {"terminal 1023", "terminal", "terminal-exec-v1", "1023", false, "沙箱命令行端口需为 1024–65535"},
      {"terminal 65535", "terminal", "terminal-exec-v1", "65535", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    auto context = testing::makeContext(home.path(), home / "Tarrow.app");
    ServerRuntime runtime(definitionOf(c.id, c.api, "http://127.0.0.1:18765/"), 18765, context);
    // Set before applying, so that each branch can check whether an accepted port clears the mark
    // and a refused one keeps it.
    runtime.setHostSetupConfirmed(true);
    EXPECT_EQ(runtime.applyPort(c.text), c.accepted);
    if (c.accepted) {
      EXPECT_FALSE(runtime.portValidationMessage());
      EXPECT_FALSE(runtime.hostSetupConfirmed());
      // An accepted port is both the runtime's port and the entry read back through
      // storedGatewayPort.
      EXPECT_EQ(storedGatewayPort(runtime.definition(), *context->defaults), runtime.port());
    } else {
      EXPECT_EQ(runtime.portValidationMessage(), QString::fromUtf8(c.message));
      EXPECT_EQ(runtime.port(), 18765);
      EXPECT_TRUE(runtime.hostSetupConfirmed());
      // A refused port stores nothing at all under the key.
      EXPECT_FALSE(context->defaults->value(kGatewayPortsKey));
    }
  }
}

TEST(ServerRuntime, ApplyingTheSamePortKeepsTheSetupMarks) {
  testing::ensureApplication();
  TempDir home;
  auto context = testing::makeContext(home.path(), home / "Tarrow.app");
  ServerRuntime runtime(definitionOf("houdini", "exec-tarrow-v1", "http://127.0.0.1:18765/"), 18765, context);
  // Leaves a validation message from the unparsable "x", so that the later success can be seen to
  // clear it.
  runtime.applyPort("x");
  runtime.setHostSetupConfirmed(true);
  runtime.setSkillPromptCopied(true);
  EXPECT_TRUE(runtime.applyPort("18765"));
  EXPECT_FALSE(runtime.portValidationMessage());
  EXPECT_TRUE(runtime.hostSetupConfirmed());
  EXPECT_TRUE(runtime.skillPromptCopied());
  // Even an unchanged port is written to the store.
  EXPECT_EQ((*context->defaults->value(kGatewayPortsKey))["houdini"], 18765);
}

}  // namespace
}  // namespace tarrow::manager
