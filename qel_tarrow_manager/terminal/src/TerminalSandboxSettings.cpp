/*
 * Defines the fixed catalogue of terminal risk items and converts the user's sandbox choices to
 * and from stored values. load builds a TerminalSandboxSettings from UserDefaults. A missing or
 * malformed value falls back to a default instead of failing. save writes one Boolean for every
 * catalogue item, then the home mode, SSH agent and Homebrew flags. allowedRules flattens the rule
 * strings of the allowed items. Every item loop walks TerminalRiskItem::all(), so the catalogue's
 * order fixes the order of the returned rules.
 */
#include "tarrow/manager/TerminalSandboxSettings.h"

#include <map>

namespace tarrow::manager {

using Group = TerminalRiskItem::Group;

// Only perWorkspace has its own text; every other mode becomes "shared". load compares against the
// perWorkspace text to read the mode back.
const char* rawValue(TerminalHomeMode mode) {
  return mode == TerminalHomeMode::perWorkspace ? "perWorkspace" : "shared";
}

const char* rawValue(Group group) {
  switch (group) {
    case Group::files: return "文件";
    case Group::git: return "git";
    case Group::other: return "其他";
  }
  // Reached only for a value outside the three enumerators. riskGroupFromRaw can never map this
  // empty text back to a group.
  return "";
}

// Tries the three groups in order and returns the first whose text equals raw exactly, case
// included. Unknown text gives nullopt.
std::optional<Group> riskGroupFromRaw(const std::string& raw) {
  for (Group group : {Group::files, Group::git, Group::other}) {
    if (raw == rawValue(group)) return group;
  }
  return std::nullopt;
}

const std::vector<TerminalRiskItem>& TerminalRiskItem::all() {
  // Built once, on the first call, and returned by reference, so the pointers that find hands out
  // stay valid. Each entry holds an id, a group, two display texts, the rule patterns it unlocks,
  // and whether it is allowed when nothing is stored. Only git-config starts allowed, and it has
  // no rules, so it changes allowedItems but adds nothing to allowedRules.
  static const std::vector<TerminalRiskItem> items = {
      {"rm", Group::files, "递归或强制删除", "rm -r、rm -f",
       {"terminal:rm-recursive-or-force", "terminal:literal-rm-recursive-or-force", "fs:recursively_delete",
        "fs:move_to_dev_null"},
       false},
      {"find-delete", Group::files, "批量查找删除", "find -delete",
       {"terminal:find-delete", "terminal:literal-find-delete", "fs:delete_find_files"}, false},
      {"recursive-permissions", Group::files, "递归修改权限或属主", "chmod -R、chown -R",
       {"fs:recursively_chmod", "fs:recursively_chown"}, false},
      {"destroy-content", Group::files, "不可恢复地清空文件", "shred、truncate -s 0", {"fs:shred", "fs:truncate_zero"},
       false},
      {"rsync-delete", Group::files, "同步时删除目标文件", "rsync --delete", {"fs:rsync_delete"}, false},
      {"git-config", Group::git, "修改仓库配置",
       "写入 .git/config；git init、添加远程、设置上游分支需要。.git/hooks 始终不可写", {}, true},
      {"git-reset-hard", Group::git, "丢弃本地修改", "git reset --hard",
       {"terminal:git-reset-hard", "terminal:literal-git-reset-hard"}, false},
      {"git-discard", Group::git, "丢弃或删除工作区文件", "git checkout -- .、git restore .、git checkout -f、git rm .",
       {"git:force_checkout", "git:checkout_discard_all", "git:restore_discard_all", "git:delete_all"}, false},
      {"git-clean", Group::git, "删除未跟踪文件", "git clean -fd", {"git:clean_force"}, false},
      {"git-force-push", Group::git, "强制推送", "git push --force", {"git:force_push"}, false},
      {"git-remote-delete", Group::git, "删除或覆盖远程分支", "git push --delete、git push --mirror",
       {"git:push_delete_branch", "git:push_mirror"}, false},
      {"git-branch-delete", Group::git, "强制删除本地分支", "git branch -D", {"git:force_delete_branch"}, false},
      {"git-stash-clear", Group::git, "清空暂存", "git stash clear", {"git:stash_clear"}, false},
      {"git-history", Group::git, "改写历史或清理对象", "filter-branch、reflog expire、gc --prune、update-ref -d",
       {"git:filter_branch", "git:reflog_expire", "git:gc_prune", "git:delete_ref"}, false},
      {"cloud", Group::other, "云服务", "AWS、Azure、GCP、Fly.io、Heroku、Netlify、Vercel、GitHub CLI 的删除类操作",
       {"aws:*", "azure:*", "gcp:*", "flyio:*", "heroku:*", "netlify:*", "vercel:*", "github:*"}, false},
      {"database", Group::other, "数据库", "删除库表、清空数据（MySQL、PostgreSQL、MongoDB、Redis 等）",
       {"database:*", "mongodb:*", "mysql:*", "psql:*", "redis:*"}, false},
      {"containers", Group::other, "容器与基础设施", "Docker、Kubernetes、Helm、Terraform 的删除类操作",
       {"docker:*", "kubernetes:*", "kubernetes-strict:*", "helm:*", "terraform:*"}, false},
      {"publish", Group::other, "包发布", "npm unpublish、npm deprecate", {"npm:*"}, false},
  };
  return items;
}

// Linear search by exact id. Returns a pointer into the static catalogue, or nullptr for an
// unknown id.
const TerminalRiskItem* TerminalRiskItem::find(const std::string& id) {
  for (const auto& item : all()) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

namespace {

// The lenient Boolean reading of a stored value: a Boolean as it is, a number when it
// is not zero, a text when (after blanks, a sign and leading zeros) it begins with
// Y, T or a digit 1 to 9 in either case; anything else is false.
bool looseBool(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Any non-zero number counts, so 0.5 is true.
  if (value.is_number()) return value.get<double>() != 0;
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  // Letters are checked before a sign is skipped, so "+yes" reads as false.
  if (i < text.size() && (text[i] == 'Y' || text[i] == 'y' || text[i] == 'T' || text[i] == 't')) return true;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  // Example: " -007" skips the blank, the minus and two zeros, reaches 7 and returns true. "0",
  // "-0" and "" run off the end and return false.
  return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

}  // namespace

TerminalSandboxSettings TerminalSandboxSettings::load(const UserDefaults& defaults) {
  TerminalSandboxSettings settings;
  std::map<std::string, bool> stored;
  // Only a JSON object is read. Any other type leaves stored empty, so every item takes its
  // default.
  if (auto value = defaults.value(terminal_keys::riskItems); value && value->is_object()) {
    for (const auto& [id, allowed] : value->items()) {
      if (!allowed.is_boolean()) {
        stored.clear();  // one odd value discards the whole dictionary
        break;
      }
      stored[id] = allowed.get<bool>();
    }
  }
  // Stored ids that are not in the catalogue are ignored, and items missing from the dictionary
  // take allowedByDefault. Example: stored {"rm": true} yields allowedItems {rm, git-config}.
  for (const auto& item : TerminalRiskItem::all()) {
    auto it = stored.find(item.id);
    bool allowed = it == stored.end() ? item.allowedByDefault : it->second;
    if (allowed) settings.allowedItems.insert(item.id);
  }
  auto mode = defaults.value(terminal_keys::homeMode);
  // Only the exact text perWorkspace selects per-workspace homes. Any other text, another type or
  // no value means shared.
  settings.homeMode = mode && mode->is_string() && mode->get<std::string>() == "perWorkspace"
                          ? TerminalHomeMode::perWorkspace
                          : TerminalHomeMode::shared;
  auto ssh = defaults.value(terminal_keys::sshAgent);
  // The SSH agent is off only when a stored Boolean false exists. A missing value or a non-Boolean
  // leaves it on.
  settings.allowsSSHAgent = ssh && ssh->is_boolean() ? ssh->get<bool>() : true;
  auto brew = defaults.value(terminal_keys::brewInstall);
  // Off by default, but unlike the other flags this one takes the lenient reading, so a stored
  // "yes" or 1 turns it on.
  settings.allowsBrewInstall = brew && looseBool(*brew);
  return settings;
}

void TerminalSandboxSettings::save(UserDefaults& defaults) const {
  nlohmann::json items = nlohmann::json::object();
  // The dictionary is rebuilt from the catalogue, so ids in allowedItems that the catalogue lacks
  // are not written. A later load then reads back exactly these choices.
  for (const auto& item : TerminalRiskItem::all()) items[item.id] = allowedItems.count(item.id) != 0;
  defaults.setValueQuietly(terminal_keys::riskItems, items);
  defaults.setValueQuietly(terminal_keys::homeMode, rawValue(homeMode));
  defaults.setValueQuietly(terminal_keys::sshAgent, allowsSSHAgent);
  defaults.setValueQuietly(terminal_keys::brewInstall, allowsBrewInstall);
}

// Rules come out in catalogue order, and in each item's own order within it. No duplicates are
// removed.
std::vector<std::string> TerminalSandboxSettings::allowedRules() const {
  std::vector<std::string> rules;
  for (const auto& item : TerminalRiskItem::all()) {
    if (allowedItems.count(item.id) == 0) continue;
    rules.insert(rules.end(), item.rules.begin(), item.rules.end());
  }
  return rules;
}

}  // namespace tarrow::manager
