/*
 * Tests the catalog loader against catalog.json texts written into temporary folders. It checks
 * which service entries are kept and in what order, and which single message is returned when the
 * whole file is refused. One table of cases drives a shared loop. Separate tests cover a missing
 * file, lenient plugin and portArgument fields, and root resolution from QEL_TARROWS_ROOT. Others
 * cover the URL and kind helpers of a definition and the catalog shipped in the source tree.
 */
#include "TestSupport.h"
#include "tarrow/manager/CatalogLoader.h"

#include <gtest/gtest.h>

namespace tarrow::manager {
namespace {

using testing::TempDir;
using testing::writeFile;

// Builds one server entry as JSON text; the defaults give a kept entry. argv is spliced in raw, so
// callers pass JSON text such as "[]" or "\"x\"" to get wrong shapes. extra is appended after
// start's closing brace, so it must begin with a comma. Nothing is escaped, so arguments must not
// contain quotes.
std::string entry(const std::string& id, const std::string& api = "exec-tarrow-v1",
                  const std::string& runtime = "managed-process", const std::string& base = "http://127.0.0.1:18765/",
                  const std::string& argv = "[\"Nodewarden\"]", const std::string& extra = "") {
  return "{\"id\":\"" + id + "\",\"displayName\":\"D\",\"api\":\"" + api + "\",\"runtime\":\"" + runtime +
         "\",\"baseURL\":\"" + base + "\",\"start\":{\"argv\":" + argv + "}" + extra + "}";
}

struct CatalogCase {
  const char* name;
  std::string json;
  // Expected ids in catalog order; every refused case expects none, because a refusal drops all
  // definitions.
  std::vector<std::string> keptIds;
  std::string message;  // empty: success; ending "…" means a prefix
};

// Refusal is all or nothing: one decode error or one invalid kept entry clears every definition.
// Entries with an unsupported api or runtime are dropped before validation, so their empty id or
// ftp URL goes unnoticed. They must still decode, though: a missing displayName fails the whole
// read. When several entries are invalid, the first in file order names the message, so b wins
// over the later empty id.
TEST(CatalogLoader, DecodesKeepsAndRefusesAsAWhole) {
  const std::vector<CatalogCase> cases = {
      {"three kept in order",
       "{\"servers\":[" + entry("houdini") + "," + entry("blender") + "," + entry("terminal", "terminal-exec-v1") + "]}",
       {"houdini", "blender", "terminal"}, ""},
      {"unsupported runtime skipped even when invalid",
       "{\"servers\":[" + entry("", "exec-tarrow-v1", "launchd", "ftp://x/") + "," + entry("a") + "]}", {"a"}, ""},
      {"unsupported api skipped", "{\"servers\":[" + entry("x", "other-v1") + "," + entry("a") + "]}", {"a"}, ""},
      {"skipped entry without displayName still breaks decoding",
       "{\"servers\":[{\"id\":\"x\",\"api\":\"other\",\"runtime\":\"r\",\"baseURL\":\"http://h/\",\"start\":{\"argv\":[]}}," +
           entry("a") + "]}",
       {}, "无法读取 catalog.json：…"},
      {"not JSON", "{", {}, "无法读取 catalog.json：…"},
      {"argv of the wrong type", "{\"servers\":[" + entry("a", "exec-tarrow-v1", "managed-process", "http://h/", "\"x\"") + "]}",
       {}, "无法读取 catalog.json：…"},
      {"baseURL that is no URL", "{\"servers\":[" + entry("a", "exec-tarrow-v1", "managed-process", "http://a b/") + "]}",
       {}, "无法读取 catalog.json：…"},
      {"duplicate ids", "{\"servers\":[" + entry("blender") + "," + entry("blender") + "]}", {},
       "catalog.json 无效：服务 id 重复：blender"},
      {"empty id", "{\"servers\":[" + entry("a") + "," + entry("") + "]}", {}, "catalog.json 无效：服务 <无 id> 的字段无效"},
      {"ftp scheme", "{\"servers\":[" + entry("a", "exec-tarrow-v1", "managed-process", "ftp://127.0.0.1/") + "]}", {},
       "catalog.json 无效：服务 a 的字段无效"},
      {"scheme in capitals", "{\"servers\":[" + entry("a", "exec-tarrow-v1", "managed-process", "HTTP://127.0.0.1/") + "]}", {},
       "catalog.json 无效：服务 a 的字段无效"},
      {"no host", "{\"servers\":[" + entry("a", "exec-tarrow-v1", "managed-process", "http://:18765") + "]}", {},
       "catalog.json 无效：服务 a 的字段无效"},
      {"empty command", "{\"servers\":[" + entry("a", "exec-tarrow-v1", "managed-process", "http://h/", "[]") + "]}", {},
       "catalog.json 无效：服务 a 的字段无效"},
      {"empty executable", "{\"servers\":[" + entry("a", "exec-tarrow-v1", "managed-process", "http://h/", "[\"\"]") + "]}",
       {}, "catalog.json 无效：服务 a 的字段无效"},
      {"first invalid entry names the message",
       "{\"servers\":[" + entry("ok") + "," + entry("b", "exec-tarrow-v1", "managed-process", "ftp://h/") + "," +
           entry("", "exec-tarrow-v1") + "]}",
       {}, "catalog.json 无效：服务 b 的字段无效"},
      {"empty list", "{\"servers\":[]}", {}, "catalog.json 无效：没有可管理的服务"},
  };
  // Each case gets its own TempDir, so no catalog.json is left over from the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    writeFile(root / "catalog.json", c.json);
    auto result = CatalogLoader::load(root.path());
    std::vector<std::string> ids;
    for (const auto& definition : result.definitions) ids.push_back(definition.id);
    EXPECT_EQ(ids, c.keptIds);
    if (c.message.empty()) {
      EXPECT_FALSE(result.configurationMessage.has_value());
      // On success the root handed back is exactly the folder that was loaded.
      EXPECT_EQ(result.rootURL, root.path());
    } else {
      ASSERT_TRUE(result.configurationMessage.has_value());
      // A refused catalog leaves no root, not just no definitions.
      EXPECT_FALSE(result.rootURL.has_value());
      std::string expected = c.message;
      // The ellipsis is three bytes in UTF-8, so a message ending in it is at least four bytes
      // long and its last three bytes are compared. The stripped prefix must start the actual
      // message, and the actual message must be longer, so some detail has to follow the prefix.
      if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "…") == 0) {
        expected.resize(expected.size() - 3);
        EXPECT_EQ(result.configurationMessage->rfind(expected, 0), 0u) << *result.configurationMessage;
        EXPECT_GT(result.configurationMessage->size(), expected.size());
      } else {
        EXPECT_EQ(*result.configurationMessage, expected);
      }
    }
  }
}

// Without catalog.json the loader reports the same unreadable prefix that parse failures use.
TEST(CatalogLoader, MissingFileIsUnreadable) {
  TempDir root;
  auto result = CatalogLoader::load(root.path());
  ASSERT_TRUE(result.configurationMessage);
  EXPECT_EQ(result.configurationMessage->rfind("无法读取 catalog.json：", 0), 0u);
}

// A plugin of the wrong type (array or string) is dropped rather than refusing the catalog. An
// object whose kind has the wrong type keeps the plugin with kind absent. {} keeps a plugin with
// both fields absent. A null portArgument reads as absent. All five entries survive.
TEST(CatalogLoader, PluginAndPortArgumentAreLenient) {
  TempDir root;
  writeFile(root / "catalog.json",
            "{\"servers\":[" + entry("a", "exec-tarrow-v1", "managed-process", "http://h/", "[\"x\"]", ",\"plugin\":[1]") +
                "," + entry("b", "exec-tarrow-v1", "managed-process", "http://h/", "[\"x\"]", ",\"plugin\":\"s\"") + "," +
                entry("c", "exec-tarrow-v1", "managed-process", "http://h/", "[\"x\"]",
                      ",\"plugin\":{\"kind\":5,\"payload\":\"p/q\"}") +
                "," + entry("d", "exec-tarrow-v1", "managed-process", "http://h/", "[\"x\"]", ",\"plugin\":{}") + "," +
                "{\"id\":\"e\",\"displayName\":\"E\",\"api\":\"exec-tarrow-v1\",\"runtime\":\"managed-process\","
                "\"baseURL\":\"http://h/\",\"start\":{\"argv\":[\"x\"],\"portArgument\":null}}]}");
  auto result = CatalogLoader::load(root.path());
  ASSERT_EQ(result.definitions.size(), 5u) << result.configurationMessage.value_or("");
  EXPECT_FALSE(result.definitions[0].plugin);
  EXPECT_FALSE(result.definitions[1].plugin);
  ASSERT_TRUE(result.definitions[2].plugin);
  EXPECT_FALSE(result.definitions[2].plugin->kind);
  EXPECT_EQ(result.definitions[2].plugin->payload, "p/q");
  ASSERT_TRUE(result.definitions[3].plugin);
  EXPECT_FALSE(result.definitions[3].plugin->kind);
  EXPECT_FALSE(result.definitions[3].plugin->payload);
  EXPECT_FALSE(result.definitions[4].start.portArgument);
}

// A set variable naming an existing directory wins over the candidate. One naming a file or a
// missing path gives EnvironmentInvalid with that path and never falls back to the candidate.
// Trailing slashes are dropped, and a relative value is made absolute from the current directory.
// An empty value counts as unset. A candidate that does not exist, or none at all, gives
// Unavailable.
TEST(TarrowsRoot, EnvironmentVariableWinsOrFailsWithoutFallback) {
  TempDir dir;
  fs::create_directories(dir / "resources-tarrows");
  fs::create_directories(dir / "env-root");
  writeFile(dir / "file", "x");
  auto candidate = std::optional(dir / "resources-tarrows");
  using namespace TarrowsRoot;
  EXPECT_EQ(resolve({{"QEL_TARROWS_ROOT", (dir / "env-root").string()}}, candidate), Outcome(Found{dir / "env-root"}));
  EXPECT_EQ(resolve({{"QEL_TARROWS_ROOT", (dir / "file").string()}}, candidate),
            Outcome(EnvironmentInvalid{(dir / "file").string()}));
  EXPECT_EQ(resolve({{"QEL_TARROWS_ROOT", (dir / "missing").string()}}, candidate),
            Outcome(EnvironmentInvalid{(dir / "missing").string()}));
  EXPECT_EQ(resolve({{"QEL_TARROWS_ROOT", (dir / "env-root").string() + "/"}}, candidate), Outcome(Found{dir / "env-root"}));
  EXPECT_EQ(resolve({{"QEL_TARROWS_ROOT", "relative-missing/"}}, candidate),
            Outcome(EnvironmentInvalid{(fs::current_path() / "relative-missing").string()}));
  EXPECT_EQ(resolve({{"QEL_TARROWS_ROOT", ""}}, candidate), Outcome(Found{*candidate}));
  EXPECT_EQ(resolve({}, dir / "nothing"), Outcome(Unavailable{}));
  EXPECT_EQ(resolve({}, std::nullopt), Outcome(Unavailable{}));

  // EnvironmentInvalid becomes a message carrying the path. Unavailable becomes a default Result
  // with no message at all.
  auto invalid = CatalogLoader::fromOutcome(EnvironmentInvalid{"/x/y"});
  EXPECT_EQ(invalid.configurationMessage, "QEL_TARROWS_ROOT 不是有效目录：/x/y");
  EXPECT_TRUE(invalid.definitions.empty());
  EXPECT_EQ(CatalogLoader::fromOutcome(Unavailable{}), CatalogLoader::Result{});
}

// gatewayURL replaces only the port and keeps the host and path. A base without a port gains one.
// hasPluginInstaller needs a recognised kind and a non-empty payload: a nullopt or empty payload,
// or an unknown kind, gives false. hasSetupTimeline holds for the aftereffects plugin kind and for
// api computer-use-v1, not for exec-tarrow-v1 without a plugin.
TEST(ServerDefinition, GatewayURLAndKinds) {
  ServerDefinition definition;
  definition.baseURL = QUrl("http://127.0.0.1:18765/api");
  EXPECT_EQ(definition.gatewayURL(18800).toString(), "http://127.0.0.1:18800/api");
  definition.baseURL = QUrl("http://127.0.0.1");
  EXPECT_EQ(definition.gatewayURL(18800).toString(), "http://127.0.0.1:18800");

  definition.id = "blender";
  EXPECT_TRUE(definition.isBlender());
  definition.id = "other";
  definition.plugin = PluginDefinition{"blender-addon-v1", std::nullopt};
  EXPECT_TRUE(definition.isBlender());
  EXPECT_FALSE(definition.hasPluginInstaller());
  definition.plugin = PluginDefinition{"houdini-package-v1", ""};
  EXPECT_FALSE(definition.hasPluginInstaller());
  EXPECT_FALSE(definition.isHoudiniPackage());
  definition.plugin = PluginDefinition{"other-kind", "p"};
  EXPECT_FALSE(definition.hasPluginInstaller());
  definition.plugin = PluginDefinition{"aftereffects-scriptui-v1", "p"};
  EXPECT_TRUE(definition.isAfterEffects());
  EXPECT_TRUE(definition.hasPluginInstaller());
  EXPECT_TRUE(definition.hasSetupTimeline());
  definition.plugin.reset();
  definition.api = "computer-use-v1";
  EXPECT_TRUE(definition.hasSetupTimeline());
  definition.api = "exec-tarrow-v1";
  EXPECT_FALSE(definition.hasSetupTimeline());
}

// Reads the real catalog under the source tree. Editing it means updating both expected lists: ids
// in file order and the ports taken from each baseURL.
TEST(ShippedCatalog, LoadsTheFiveServices) {
  auto result = CatalogLoader::load(fs::path(TARROW_SOURCE_DIR_FOR_TESTS) / "resources" / "tarrows");
  std::vector<std::string> ids;
  for (const auto& definition : result.definitions) ids.push_back(definition.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"houdini", "blender", "aftereffects", "computer-use", "terminal"}));
  std::vector<int> ports;
  for (const auto& definition : result.definitions) ports.push_back(definition.baseURL.port());
  EXPECT_EQ(ports, (std::vector<int>{18765, 18769, 18767, 18773, 18775}));
}

}  // namespace
}  // namespace tarrow::manager
