/*
 * Tests the terminal sandbox settings: the fixed table of risk items, how load reads each stored
 * key on its own and falls back to the default for that key alone, and how allowedRules and save
 * turn the chosen items back into rules and stored values. Load and save go through a UserDefaults
 * file placed in a fresh temporary home, so no test sees another's stored values.
 */
#include "TerminalTestSupport.h"
#include "tarrow/manager/TerminalSandboxSettings.h"

#include <gtest/gtest.h>

namespace tarrow::manager {
namespace {

using terminal_testing::TempDir;

// Checks the table as a whole: 18 items, unique ids, only git-config allowed by default, every
// rule shaped prefix:name, and a wildcard rule (suffix ":*") only under one of the listed groups.
TEST(TerminalRiskItem, TableKeepsItsInvariants) {
  const auto& items = TerminalRiskItem::all();
  ASSERT_EQ(items.size(), 18u);
  std::set<std::string> ids;
  // Groups that may carry a prefix-wide wildcard rule; "npm:*" passes because "npm" is listed
  // here, while "fs:*" would fail.
  const std::set<std::string> wildcardGroups = {"aws", "gcp", "azure", "flyio", "mysql", "psql", "redis",
                                                "kubernetes", "kubernetes-strict", "helm", "terraform", "npm",
                                                "heroku", "vercel", "github", "docker", "netlify", "mongodb",
                                                "database"};
  for (const auto& item : items) {
    EXPECT_TRUE(ids.insert(item.id).second) << item.id;
    EXPECT_EQ(item.allowedByDefault, item.id == "git-config");
    for (const auto& rule : item.rules) {
      // The shell-depth rule must not be reachable through any item.
      EXPECT_NE(rule, "terminal:literal-shell-depth");
      auto colon = rule.find(':');
      ASSERT_NE(colon, std::string::npos) << rule;
      // substr(colon) keeps the colon, so "aws:*" yields ":*" here and "aws" as the prefix checked
      // below.
      if (rule.substr(colon) == ":*") {
        EXPECT_TRUE(wildcardGroups.count(rule.substr(0, colon))) << rule;
      }
    }
  }
  // git-config maps to no rule at all, which is why allowing it alone leaves allowedRules empty in
  // the next test.
  EXPECT_TRUE(TerminalRiskItem::find("git-config")->rules.empty());
  // Raw group names must match exactly; "Git" is not one of them, so it maps to nullopt.
  EXPECT_EQ(riskGroupFromRaw("文件"), TerminalRiskItem::Group::files);
  EXPECT_EQ(riskGroupFromRaw("Git"), std::nullopt);
}

// Each case stores only some keys; load must keep the default for any key whose value is missing
// or of the wrong kind without disturbing the other keys.
TEST(TerminalSandboxSettings, LoadFallsBackPerKey) {
  struct Case {
    const char* name;
    nlohmann::json stored;  // key -> value
    std::set<std::string> allowed;
    TerminalHomeMode mode;
    bool ssh;
    bool brew;
  };
  // The first case shows the defaults: git-config allowed, shared home, SSH agent on, brew off.
  // The risk-item map is taken whole or not at all: one non-boolean value such as "cloud": "yes"
  // resets every item, while unknown ids are ignored. The home mode must be exactly
  // "perWorkspace". Brew accepts 1 and "YES" as on and reads "no" as off, while the SSH flag
  // stored as "no" keeps its default of on.
  const std::vector<Case> cases = {
      {"nothing stored", nlohmann::json::object(), {"git-config"}, TerminalHomeMode::shared, true, false},
      {"rm only", {{"qel-tarrow.terminal-risk-items", {{"rm", true}, {"git-config", false}, {"unknown", true}}}},
       {"rm"}, TerminalHomeMode::shared, true, false},
      {"one string value resets every item",
       {{"qel-tarrow.terminal-risk-items", {{"rm", true}, {"git-config", false}, {"cloud", "yes"}}}},
       {"git-config"}, TerminalHomeMode::shared, true, false},
      {"per workspace", {{"qel-tarrow.terminal-home-mode", "perWorkspace"}}, {"git-config"},
       TerminalHomeMode::perWorkspace, true, false},
      {"policy spelling is not the stored form", {{"qel-tarrow.terminal-home-mode", "per_workspace"}}, {"git-config"},
       TerminalHomeMode::shared, true, false},
      {"other letter case", {{"qel-tarrow.terminal-home-mode", "PerWorkspace"}}, {"git-config"}, TerminalHomeMode::shared,
       true, false},
      {"ssh agent stored as a string", {{"qel-tarrow.terminal-ssh-agent", "no"}}, {"git-config"}, TerminalHomeMode::shared,
       true, false},
      {"ssh off, brew on", {{"qel-tarrow.terminal-ssh-agent", false}, {"qel-tarrow.terminal-brew-install", true}},
       {"git-config"}, TerminalHomeMode::shared, false, true},
      {"brew as the number 1", {{"qel-tarrow.terminal-brew-install", 1}}, {"git-config"}, TerminalHomeMode::shared, true,
       true},
      {"brew as the text YES", {{"qel-tarrow.terminal-brew-install", "YES"}}, {"git-config"}, TerminalHomeMode::shared,
       true, true},
      {"brew as the text no", {{"qel-tarrow.terminal-brew-install", "no"}}, {"git-config"}, TerminalHomeMode::shared,
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new temporary home for each case, so values stored by one case never reach the next.
    TempDir home;
    UserDefaults defaults(UserDefaults::standardLocation(home.path()));
    for (const auto& [key, value] : c.stored.items()) defaults.setValue(key, value);
    auto settings = TerminalSandboxSettings::load(defaults);
    EXPECT_EQ(settings.allowedItems, c.allowed);
    EXPECT_EQ(settings.homeMode, c.mode);
    EXPECT_EQ(settings.allowsSSHAgent, c.ssh);
    EXPECT_EQ(settings.allowsBrewInstall, c.brew);
  }
}

TEST(TerminalSandboxSettings, AllowedRulesAndSave) {
  TerminalSandboxSettings settings;
  EXPECT_TRUE(settings.allowedRules().empty());
  settings.allowedItems = {"git-config"};
  EXPECT_TRUE(settings.allowedRules().empty());
  settings.allowedItems = {"rm"};
  // rm expands to its four rules in table order.
  EXPECT_EQ(settings.allowedRules(),
            (std::vector<std::string>{"terminal:rm-recursive-or-force", "terminal:literal-rm-recursive-or-force",
                                      "fs:recursively_delete", "fs:move_to_dev_null"}));
  // With every item allowed the rules come to 47, beginning with rm's first rule and ending with
  // "npm:*".
  for (const auto& item : TerminalRiskItem::all()) settings.allowedItems.insert(item.id);
  auto all = settings.allowedRules();
  ASSERT_EQ(all.size(), 47u);
  EXPECT_EQ(all.front(), "terminal:rm-recursive-or-force");
  EXPECT_EQ(all.back(), "npm:*");

  TempDir home;
  UserDefaults defaults(UserDefaults::standardLocation(home.path()));
  // The stored map holds an id that is not in the table; load ignores it, so save writes exactly
  // the 18 known ids, each as true or false.
  defaults.setValue(terminal_keys::riskItems, {{"rm", true}, {"retired-item", true}});
  auto loaded = TerminalSandboxSettings::load(defaults);
  loaded.homeMode = TerminalHomeMode::perWorkspace;
  loaded.save(defaults);
  auto stored = *defaults.value(terminal_keys::riskItems);
  EXPECT_EQ(stored.size(), 18u);
  EXPECT_FALSE(stored.contains("retired-item"));
  EXPECT_EQ(stored["rm"], true);
  // git-config is absent from the stored map, so load gives it its default of allowed and save
  // writes true; cloud, also absent, keeps its default and is saved as false.
  EXPECT_EQ(stored["git-config"], true);
  EXPECT_EQ(stored["cloud"], false);
  EXPECT_EQ(*defaults.value(terminal_keys::homeMode), "perWorkspace");
  EXPECT_EQ(*defaults.value(terminal_keys::sshAgent), true);
  EXPECT_EQ(*defaults.value(terminal_keys::brewInstall), false);
  // Reading the same file through a new UserDefaults gives equal settings, so save and load
  // round-trip.
  EXPECT_EQ(TerminalSandboxSettings::load(UserDefaults(defaults.file())), loaded);
}

}  // namespace
}  // namespace tarrow::manager
